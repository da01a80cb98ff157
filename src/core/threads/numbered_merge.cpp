// The merge by number: each record of a piece adds its count where its
// number leads, or appends a record; a log-free undo, since every number
// in a piece is distinct.
#include "threads/numbered_merge.h"

#include <climits>
#include <cstring>

#include "alloc.h"

#ifdef CF_ALLOCATION_FAULTS
#include <atomic>
#endif

namespace cf {

#ifdef CF_ALLOCATION_FAULTS
namespace {
// Counts the calls of add since the last fail_merge; failing_merge names the one that is to fail.
std::atomic<long> merges{0};
std::atomic<long> failing_merge{0};
}  // namespace

void fail_merge(long n) {
    merges = 0;
    failing_merge = n;
}

// The count starts at 1, so a failing_merge of 0 matches no call, and 3 fails the third add alone:
// later calls have moved past it.
static bool merge_fails_now() { return merges.fetch_add(1) + 1 == failing_merge.load(); }
#else
static bool merge_fails_now() { return false; }
#endif

NumberedMerge::~NumberedMerge() {
    // given_ tells which copies now belong to the target's records, so it must outlive this call.
    words_.release_copies(given_, reach_);
    release(place_);
    release(given_);
    // An array without records is released rather than shrunk to 0 bytes. When capacity_ equals
    // the count, there is nothing to trim.
    if (target_->count == 0 && capacity_ > 0) {
        release(target_->words);
        target_->words = nullptr;
    } else if (capacity_ > static_cast<std::size_t>(target_->count)) {
        target_->words = static_cast<WordFrequency *>(
            shrink(target_->words, static_cast<std::size_t>(target_->count) * sizeof(WordFrequency)));
    }
}

Failure NumberedMerge::start() {
    // The array is taken to have room for just its records, so the first appended word makes it
    // grow.
    capacity_ = static_cast<std::size_t>(target_->count);
    const Failure started = words_.start();
    return started.failed() ? started : number_target();
}

Failure NumberedMerge::number_target() {
    char padded[kMaxWordBytes + kLoadSlack] = {};
    for (int r = 0; r < target_->count; ++r) {
        WordView word{};
        if (!pad_table_word(target_->words[r].word, padded, word)) {
            continue;  // longer than any token: no piece holds it
        }
        const std::uint32_t id = words_.number_kept(word, key_of(word), target_->words[r].word);
        if (id == SharedWords::kNone || !reach(id)) {
            return memory_failure();
        }
        // Equal words share a number, so a later duplicate finds the place set and the first
        // record goes on taking the counts.
        if (place_[id] < 0) {
            place_[id] = r;
        }
    }
    return kSuccess;
}

Failure NumberedMerge::renumber() {
    // The other count may have moved the array and trimmed it to its records, so the old capacity
    // no longer holds. given_ stays as it is: copies taken by earlier merges still belong to their
    // records.
    capacity_ = static_cast<std::size_t>(target_->count);
    for (std::size_t id = 0; id < reach_; ++id) {
        place_[id] = -1;
    }
    return number_target();
}

bool NumberedMerge::reach(std::uint32_t id) {
    if (id < reach_) {
        return true;
    }
    std::size_t size = reach_ < 1024 ? 1024 : 2 * reach_;
    // Doubling may fall short of a number far ahead: with reach_ 1024 and id 5000, 2048 is too
    // small and the size becomes 5001.
    if (size <= id) {
        size = std::size_t{id} + 1;
    }
    auto *place = static_cast<std::int32_t *>(reallocate(place_, size * sizeof(std::int32_t)));
    if (place == nullptr) {
        return false;
    }
    // Stored at once, since the old block is gone after a successful reallocation. Should given_
    // then fail to grow, reach_ still tells the smaller size, which both arrays cover.
    place_ = place;
    auto *given = static_cast<std::uint8_t *>(reallocate(given_, size));
    if (given == nullptr) {
        return false;
    }
    given_ = given;
    for (std::size_t i = reach_; i < size; ++i) {
        place_[i] = -1;
        given_[i] = 0;
    }
    reach_ = size;
    return true;
}

bool NumberedMerge::grow_records() {
    std::size_t capacity = capacity_ < 64 ? 64 : 2 * capacity_;
    // Records are counted in an int, so room past INT_MAX could not be used.
    if (capacity > INT_MAX) {
        capacity = INT_MAX;
    }
    auto *grown = static_cast<WordFrequency *>(reallocate(target_->words, capacity * sizeof(WordFrequency)));
    if (grown == nullptr) {
        return false;
    }
    target_->words = grown;
    capacity_ = capacity;
    return true;
}

Failure NumberedMerge::add(const NumberedPiece &piece) {
    const NumberedRecord *records = piece.records;
    const std::size_t count = piece.count;
    // Places, then the records they lead to, are fetched ahead: a large
    // table's are seldom in the cache.
    constexpr std::size_t kAhead = 16;
    // Records from this position on are this piece's own, which is how the undo tells appended
    // records from raised ones.
    const int before = target_->count;
    if (merge_fails_now()) {
        return memory_failure();
    }
    Failure failure = kSuccess;
    std::size_t i = 0;
    for (; i < count; ++i) {
        // The place is fetched 32 records ahead and the record 16 ahead, so that the place is
        // likely cached when it is read to find the record. Numbers at or past reach_ have no
        // place to look at yet.
        if (i + 2 * kAhead < count && records[i + 2 * kAhead].id < reach_) {
            __builtin_prefetch(&place_[records[i + 2 * kAhead].id]);
        }
        if (i + kAhead < count && records[i + kAhead].id < reach_ && place_[records[i + kAhead].id] >= 0) {
            __builtin_prefetch(&target_->words[place_[records[i + kAhead].id]]);
        }
        const NumberedRecord &record = records[i];
        if (!reach(record.id)) {
            failure = memory_failure();
            break;
        }
        const std::int32_t at = place_[record.id];
        if (at >= 0) {
            int &frequency = target_->words[at].frequency;
            // Compared by subtraction, as the sum itself could overflow.
            if (frequency > INT_MAX - record.count) {
                failure = overflow_failure();
                break;
            }
            frequency += record.count;
            continue;
        }
        if (i < piece.old_count) {
            // A word of the thread's earlier pieces, which came before this
            // one, has a record: had it none, the merge fails, and the piece
            // is counted again.
            failure = memory_failure();
            break;
        }
        if (target_->count == INT_MAX) {
            failure = overflow_failure();
            break;
        }
        if (static_cast<std::size_t>(target_->count) == capacity_ && !grow_records()) {
            failure = memory_failure();
            break;
        }
        // Only the records past old_count have an entry in piece.words, hence the shifted index:
        // with old_count 5, record 7 takes words[2]. The target's record owns the copy from here
        // on.
        target_->words[target_->count] =
            WordFrequency{const_cast<char *>(piece.words[i - piece.old_count]), record.count};
        place_[record.id] = target_->count++;
        given_[record.id] = 1;
    }
    if (failure.failed()) {
        // A piece's numbers are distinct: each record changed one place.
        for (std::size_t j = 0; j < i; ++j) {
            const std::uint32_t id = records[j].id;
            if (place_[id] >= before) {
                place_[id] = -1;
                given_[id] = 0;
            } else {
                target_->words[place_[id]].frequency -= records[j].count;
            }
        }
        // Drops the appended records; the array keeps its grown size, which capacity_ still tells.
        target_->count = before;
    }
    return failure;
}

}  // namespace cf

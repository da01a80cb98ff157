// The thread's table from piece to piece: the index counts each piece from
// 0, the words it meets take the shared copies where there are some, and
// the table is kept only while its words recur.
#include "threads/piece_tally.h"

#include <cstring>
#include <new>

#include "alloc.h"

namespace cf {

namespace {

// A table that holds many words that its last piece did not use, or one
// whose piece used most of its words only once or twice, gains nothing
// from being kept: it starts afresh.
constexpr std::size_t kRecurrence = 4;  // tokens per word of a piece, at least, to keep the table
constexpr std::size_t kSpread = 4;      // words held per word of the last piece, at most
constexpr std::size_t kMaxKept = std::size_t{1} << 20;

}  // namespace

PieceTally::~PieceTally() {
    drop();
    release(ids_);
    release(shared_);
    release(pending_);
}

void PieceTally::drop() {
    if (tally_ != nullptr) {
        tally_->~Tally();
        release(tally_);
        tally_ = nullptr;
    }
    const auto records = static_cast<std::size_t>(table_.count);
    const std::size_t flagged = records < capacity_ ? records : capacity_;
    for (std::size_t r = 0; r < flagged; ++r) {
        if (shared_[r] == SharedWords::kTakenCopy || shared_[r] == kLentCopy) {
            table_.words[r].word = nullptr;  // the shared words' to free
        }
    }
    if (flagged > 0) {
        std::memset(shared_, 0, flagged);
    }
    cleanup_frequency_counter(&table_);
    init_frequency_counter(&table_);
    numbered_ = 0;
}

const char *PieceTally::lend(void *self, WordView word, const WordKey &key, std::size_t record) {
    auto *tally = static_cast<PieceTally *>(self);
    const char *copy = nullptr;
    std::uint32_t id = 0;
    if (!tally->reserve(record + 1) || !tally->words_.find_shared(word, key, copy, id)) {
        return nullptr;
    }
    tally->ids_[record] = id;
    tally->shared_[record] = kLentCopy;
    return copy;
}

void PieceTally::prefetch(void *self, std::uint64_t hash) { static_cast<PieceTally *>(self)->words_.prefetch(hash); }

Tally *PieceTally::next(std::size_t expected_words) {
    if (tally_ == nullptr) {
        void *room = allocate(sizeof(Tally));
        if (room == nullptr) {
            return nullptr;
        }
        tally_ = new (room) Tally(&table_);
        tally_->index().among_threads();
        if (tally_->start(expected_words).failed()) {
            drop();
            return nullptr;
        }
        tally_->index().lend_from(&lender_);
    }
    // Most words new to the table are looked up among the shared ones:
    // worth bringing in ahead when most of them are.
    tally_->index().prefetch_lent(mostly_new_);
    return tally_;
}

bool PieceTally::reserve(std::size_t records) {
    if (records <= capacity_) {
        return true;
    }
    std::size_t room = capacity_ < 1024 ? 1024 : 2 * capacity_;
    room = room < records ? records : room;
    auto *ids = static_cast<std::uint32_t *>(reallocate(ids_, room * sizeof(std::uint32_t)));
    if (ids == nullptr) {
        return false;
    }
    ids_ = ids;
    auto *shared = static_cast<std::uint8_t *>(reallocate(shared_, room));
    if (shared == nullptr) {
        return false;
    }
    std::memset(shared + capacity_, 0, room - capacity_);
    shared_ = shared;
    capacity_ = room;
    return true;
}

bool PieceTally::number_new(std::size_t records, std::size_t first_out, NumberingScratch &scratch, NumberedPiece &out) {
    std::size_t r = numbered_;
    while (r < records) {
        std::size_t n = 0;
        for (; r < records && n < kChunk; ++r) {
            if (shared_[r] != kLentCopy) {
                if (pending_ == nullptr) {
                    pending_ = static_cast<Pending *>(allocate(sizeof(Pending)));
                    if (pending_ == nullptr) {
                        return false;
                    }
                }
                pending_->at[n] = static_cast<std::uint32_t>(r - numbered_);
                pending_->records[n] = table_.words[r];
                pending_->shared[n] = 0;
                ++n;
            }
        }
        if (n == 0) {
            continue;
        }
        const bool numbered =
            words_.number(pending_->records, n, pending_->out, pending_->words, pending_->shared, scratch);
        // What was numbered is told even after a failure, so that the drop
        // leaves the shared words what they took.
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t at = pending_->at[k];
            shared_[numbered_ + at] = pending_->shared[k];
            out.records[first_out + at] = pending_->out[k];
            out.words[at] = pending_->words[k];
        }
        if (!numbered) {
            return false;
        }
    }
    return true;
}

bool PieceTally::finish(bool failed, NumberingScratch &scratch, NumberedPiece &out) {
    out.count = 0;
    out.old_count = 0;
    // The records take the piece's counts; the index counts the next one
    // from 0.
    if (failed) {
        // The tally goes, and it may not count further.
        tally_->~Tally();
        release(tally_);
        tally_ = nullptr;
    } else {
        tally_->take_counts();
    }
    const auto records = static_cast<std::size_t>(table_.count);
    const std::size_t fresh = records - numbered_;
    if (!reserve(records) || !reserve_piece(out, records, fresh)) {
        return fail();
    }
    // What this piece added to the words of earlier ones.
    unsigned long long tokens = 0;
    std::size_t count = 0;
    for (std::size_t r = 0; r < numbered_; ++r) {
        const int added = table_.words[r].frequency;
        if (added != 0) {
            out.records[count++] = NumberedRecord{ids_[r], added};
            tokens += static_cast<unsigned long long>(added);
        }
    }
    // Then its new words, in order: those that took a shared copy have
    // their numbers; the others are numbered now.
    if (!number_new(records, count, scratch, out)) {
        return fail();
    }
    for (std::size_t r = numbered_; r < records; ++r) {
        NumberedRecord &added = out.records[count + (r - numbered_)];
        if (shared_[r] == kLentCopy) {
            added = NumberedRecord{ids_[r], table_.words[r].frequency};
            out.words[r - numbered_] = table_.words[r].word;
        } else if (shared_[r] == SharedWords::kOtherCopy) {
            // One copy of each word serves all threads.
            release(table_.words[r].word);
            table_.words[r].word = const_cast<char *>(out.words[r - numbered_]);
            shared_[r] = SharedWords::kTakenCopy;
        }
        ids_[r] = added.id;
        tokens += static_cast<unsigned long long>(added.count);
    }
    out.old_count = count;
    out.count = count + fresh;
    mostly_new_ = 2 * fresh > out.count;
    count = out.count;
    numbered_ = records;
    if (tally_ == nullptr || kRecurrence * count > tokens || records > kSpread * count || records > kMaxKept) {
        drop();
    }
    return true;
}

}  // namespace cf

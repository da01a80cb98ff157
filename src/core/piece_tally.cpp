// The thread's table from piece to piece: what each piece added is the
// change of its counts, and it is kept only while its words recur.
#include "piece_tally.h"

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
        if (shared_[r] == SharedWords::kTakenCopy) {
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

void PieceTally::disown_lent(SharedWords &words) {
    for (std::size_t r = numbered_; r < static_cast<std::size_t>(table_.count); ++r) {
        const char *word = table_.words[r].word;
        if ((r < capacity_ && shared_[r] == SharedWords::kTakenCopy) || word == nullptr) {
            continue;
        }
        const WordView view{word, std::strlen(word)};
        if (SharedWords::lend(&words, view, key_of(view)) == word) {
            table_.words[r].word = nullptr;
        }
    }
}

Tally *PieceTally::next(std::size_t expected_words) {
    if (tally_ != nullptr) {
        return tally_;
    }
    void *room = allocate(sizeof(Tally));
    if (room == nullptr) {
        return nullptr;
    }
    tally_ = new (room) Tally(&table_);
    if (tally_->start(expected_words).failed()) {
        drop();
    }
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

bool PieceTally::finish(bool failed, SharedWords &words, NumberingScratch &scratch, NumberedPiece &out) {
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
        return fail(words);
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
    // Then its new words, numbered.
    if (fresh > 0 &&
        !words.number(table_.words + numbered_, fresh, out.records + count, out.words, shared_ + numbered_, scratch)) {
        return fail(words);
    }
    for (std::size_t r = numbered_; r < records; ++r) {
        const NumberedRecord &added = out.records[count + (r - numbered_)];
        ids_[r] = added.id;
        tokens += static_cast<unsigned long long>(added.count);
        // One copy of each word serves all threads: where another thread's
        // copy is the shared one, this table takes it for its own.
        if (shared_[r] == SharedWords::kOtherCopy) {
            release(table_.words[r].word);
            table_.words[r].word = const_cast<char *>(out.words[r - numbered_]);
            shared_[r] = SharedWords::kTakenCopy;
        }
    }
    out.old_count = count;
    out.count = count + fresh;
    count = out.count;
    numbered_ = records;
    if (tally_ == nullptr || kRecurrence * count > tokens || records > kSpread * count || records > kMaxKept) {
        drop();
    } else {
        // A table that is kept takes the shared copies of the words that
        // it meets from now on, rather than copies of its own.
        lender_.context = &words;
        tally_->index().lend_from(&lender_);
    }
    return true;
}

}  // namespace cf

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
    release(known_);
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
        if (shared_[r] != 0) {
            table_.words[r].word = nullptr;
        }
    }
    if (flagged > 0) {
        std::memset(shared_, 0, flagged);
    }
    cleanup_frequency_counter(&table_);
    init_frequency_counter(&table_);
    numbered_ = 0;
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
    auto *known = static_cast<NumberedRecord *>(reallocate(known_, room * sizeof(NumberedRecord)));
    if (known == nullptr) {
        return false;
    }
    known_ = known;
    auto *shared = static_cast<std::uint8_t *>(reallocate(shared_, room));
    if (shared == nullptr) {
        return false;
    }
    std::memset(shared + capacity_, 0, room - capacity_);
    shared_ = shared;
    capacity_ = room;
    return true;
}

bool PieceTally::finish(bool failed, SharedWords &words, NumberingScratch &scratch, NumberedRecord *&out,
                        std::size_t &count, std::size_t &capacity) {
    count = 0;
    if (failed) {
        // The tally goes, and the records hold their counts.
        tally_->~Tally();
        release(tally_);
        tally_ = nullptr;
    } else {
        tally_->write_counts();
    }
    const auto records = static_cast<std::size_t>(table_.count);
    if (!reserve(records) || (records > numbered_ && !words.number(table_.words + numbered_, records - numbered_,
                                                                   known_ + numbered_, shared_ + numbered_, scratch))) {
        drop();
        return false;
    }
    if (records > capacity) {
        release(out);
        out = static_cast<NumberedRecord *>(allocate(records * sizeof(NumberedRecord)));
        capacity = out != nullptr ? records : 0;
        if (out == nullptr) {
            drop();
            return false;
        }
    }
    unsigned long long tokens = 0;
    for (std::size_t r = 0; r < numbered_; ++r) {
        const int now = table_.words[r].frequency;
        if (now != known_[r].count) {
            out[count++] = NumberedRecord{known_[r].word, known_[r].id, now - known_[r].count};
            tokens += static_cast<unsigned long long>(now - known_[r].count);
            known_[r].count = now;
        }
    }
    for (std::size_t r = numbered_; r < records; ++r) {
        out[count++] = known_[r];
        tokens += static_cast<unsigned long long>(known_[r].count);
    }
    numbered_ = records;
    if (tally_ == nullptr || kRecurrence * count > tokens || records > kSpread * count || records > kMaxKept) {
        drop();
    }
    return true;
}

}  // namespace cf

// A counting thread's table in a threaded count, kept from one piece to the
// next while its words recur, so that each piece need not index them anew;
// each piece is told as the counts that it added, by number.
#ifndef COMPT_FREQUENCE_PIECE_TALLY_H
#define COMPT_FREQUENCE_PIECE_TALLY_H

#include <cstddef>
#include <cstdint>

#include "compt_frequence.h"
#include "shared_words.h"
#include "tally.h"

namespace cf {

class PieceTally {
public:
    PieceTally() { init_frequency_counter(&table_); }
    ~PieceTally();
    PieceTally(const PieceTally &) = delete;
    PieceTally &operator=(const PieceTally &) = delete;

    // The tally to count the next piece into (one sized for
    // `expected_words` when a new one is needed); null for memory.
    Tally *next(std::size_t expected_words);

    // After the piece was counted into next()'s tally (`failed`: its count
    // failed, and it holds the tokens before the failure): the records to
    // which the piece added, with the counts it added, numbered by `words`,
    // into `out` (its room grown as needed). False when they could not all
    // be numbered (no memory); the tally then starts afresh.
    bool finish(bool failed, SharedWords &words, NumberingScratch &scratch, NumberedPiece &out);

private:
    // Drops the table (its copies that the shared words took stay theirs).
    void drop();
    // Before a drop that comes before the new records are numbered: the
    // ones that took a lent copy give it up.
    void disown_lent(SharedWords &words);
    bool fail(SharedWords &words) {
        disown_lent(words);
        drop();
        return false;
    }
    bool reserve(std::size_t records);

    FrequencyCounter table_;
    Tally *tally_ = nullptr;
    WordLender lender_{&SharedWords::lend, nullptr};
    std::uint32_t *ids_ = nullptr;    // per numbered record: its number
    std::uint8_t *shared_ = nullptr;  // per record: SharedWords::Copy, kTakenCopy when its copy is theirs
    std::size_t capacity_ = 0;        // records that ids_ and shared_ have room for
    std::size_t numbered_ = 0;        // records of the earlier pieces
};

}  // namespace cf

#endif

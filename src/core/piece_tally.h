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
    // into `out` (grown as needed, `capacity` its room): first those of
    // earlier pieces, then the new ones in the order they first occurred.
    // False when they could not all be numbered (no memory); the tally then
    // starts afresh.
    bool finish(bool failed, SharedWords &words, NumberingScratch &scratch, NumberedRecord *&out, std::size_t &count,
                std::size_t &capacity);

private:
    // Drops the table (its copies that the shared words took stay theirs).
    void drop();
    bool reserve(std::size_t records);

    FrequencyCounter table_;
    Tally *tally_ = nullptr;
    NumberedRecord *known_ = nullptr;  // per numbered record: number, shared copy, count after the last piece
    std::uint8_t *shared_ = nullptr;   // per record: the shared words took its copy; 0 past numbered_
    std::size_t capacity_ = 0;         // records that known_ and shared_ have room for
    std::size_t numbered_ = 0;         // records of the earlier pieces
};

}  // namespace cf

#endif

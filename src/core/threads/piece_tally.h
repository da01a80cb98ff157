// A counting thread's table in a threaded count, kept from one piece to the
// next while its words recur, so that each piece need not index them anew;
// each piece is told as the counts that it added, by number.
#ifndef COMPT_FREQUENCE_PIECE_TALLY_H
#define COMPT_FREQUENCE_PIECE_TALLY_H

#include <cstddef>
#include <cstdint>

#include "compt_frequence.h"
#include "table/tally.h"
#include "threads/shared_words.h"

namespace cf {

class PieceTally {
public:
    explicit PieceTally(SharedWords &words) : words_(words) { init_frequency_counter(&table_); }
    ~PieceTally();
    PieceTally(const PieceTally &) = delete;
    PieceTally &operator=(const PieceTally &) = delete;

    // The tally to count the next piece into (one sized for
    // `expected_words` when a new one is needed); null for memory. Its new
    // records take the shared copies of the words that have one, with
    // their numbers, rather than copies of their own.
    Tally *next(std::size_t expected_words);

    // After the piece was counted into next()'s tally (`failed`: its count
    // failed, and it holds the tokens before the failure): the records to
    // which the piece added, with the counts it added, numbered, into `out`
    // (its room grown as needed). False when they could not all be
    // numbered (no memory); the tally then starts afresh.
    bool finish(bool failed, NumberingScratch &scratch, NumberedPiece &out);

private:
    // What became of a record's copy of its word: SharedWords::Copy, or
    // kLentCopy for a record that took a shared copy, and its number, when
    // it was made.
    static constexpr std::uint8_t kLentCopy = 3;
    // WordLender's lend for record `record` of the table.
    static const char *lend(void *self, WordView word, const WordKey &key, std::size_t record);
    static void prefetch(void *self, std::uint64_t hash);

    // Drops the table (the copies that it shares stay the shared words').
    void drop();
    bool fail() {
        drop();
        return false;
    }
    bool reserve(std::size_t records);
    // Numbers the new records that took no shared copy, into out.records
    // from `first_out` on and out.words.
    bool number_new(std::size_t records, std::size_t first_out, NumberingScratch &scratch, NumberedPiece &out);

    SharedWords &words_;
    FrequencyCounter table_;
    Tally *tally_ = nullptr;
    WordLender lender_{&PieceTally::lend, &PieceTally::prefetch, this};
    bool mostly_new_ = true;          // most words of the last piece were new to the table
    std::uint32_t *ids_ = nullptr;    // per record: its number, once known
    std::uint8_t *shared_ = nullptr;  // per record: what became of its copy; 0 past the records
    std::size_t capacity_ = 0;        // records that ids_ and shared_ have room for
    std::size_t numbered_ = 0;        // records of the earlier pieces

    // The new records to number, a chunk at a time: each thread keeps one
    // chunk, so it is kept small (37 KiB).
    static constexpr std::size_t kChunk = 1024;
    struct Pending {
        std::uint32_t at[kChunk];  // the record's place among the new ones
        WordFrequency records[kChunk];
        NumberedRecord out[kChunk];
        const char *words[kChunk];
        std::uint8_t shared[kChunk];
    };
    Pending *pending_ = nullptr;
};

}  // namespace cf

#endif

// The merge of the threads' own tables into the caller's, by hash ranges:
// every word goes to one range, each range is merged on its own by one
// thread, and the words new to the caller's table are appended in the
// order in which they first occurred in the input.
#ifndef COMPT_FREQUENCE_RANGE_MERGE_H
#define COMPT_FREQUENCE_RANGE_MERGE_H

#include <cstddef>
#include <cstdint>

#include "compt_frequence.h"
#include "failure.h"

namespace cf {

struct RangeItem;

// A counting thread's table: its records, counted over the pieces that it
// counted, each word padded to whole 8-byte groups (as the word index pads
// them), in the order in which the words first occurred in those pieces.
// Piece `pieces[i]` (ascending) appended records [firsts[i], firsts[i + 1]),
// the last one to the end of the table.
struct OwnTable {
    FrequencyCounter *table;
    const std::uint32_t *pieces;
    const std::uint32_t *firsts;
    std::size_t piece_count;
    // The records by hash range, which sort_own_table makes.
    RangeItem *items;
    std::uint32_t *starts;
    // Told, when not null, once the merge reads the table no more (its new
    // words written to the target, though the merge may still fail on
    // another table's), on the thread that wrote them: so that the tables
    // go on all threads, and none outlives its use.
    void (*done)(void *context);
    void *context;
};

// Sorts the table's records by range, on the thread that calls, so that
// each thread sorts its own as soon as it is done counting; fails for
// memory. release_own_table frees what it made (and may be called after a
// failure, or when it was not called).
Failure sort_own_table(OwnTable &own);
void release_own_table(OwnTable &own);

// A word new to the target that found no memory for its copy: the piece
// where it first occurred, and the word (the tables' copy); piece_total
// and null when no copy failed.
struct FailedWord {
    std::size_t piece;
    const char *word;
};

// Adds the sorted tables' records to `target` on up to `threads` threads:
// counts summed, and the words that the target lacks appended in the order
// of their first occurrence, by piece number and then by record, as heap
// copies of their own; the tables keep theirs. `piece_total` is above every
// piece number. On a failure (memory, or a count past INT_MAX) the target
// is unchanged, and `failed_word` tells the first word whose copy failed,
// if any; the tables' counts are then good only for freeing. The merge
// takes the tables' items and starts: they are released whatever happens.
Failure merge_own_tables(FrequencyCounter *target, OwnTable *tables, std::size_t table_count, std::size_t piece_total,
                         unsigned threads, FailedWord *failed_word);

}  // namespace cf

#endif

// Adding the records of one table to another: counts summed, new words
// appended in the source's order, all or nothing.
#ifndef COMPT_FREQUENCE_MERGE_H
#define COMPT_FREQUENCE_MERGE_H

#include <cstddef>

#include "alloc.h"
#include "compt_frequence.h"
#include "failure.h"
#include "table/word_index.h"

namespace cf {

// Merges table after table into one target through one word index, which
// lives as long as the merger: the target's records hold their counts again
// only once the merger is gone.
class TableMerger {
public:
    explicit TableMerger(FrequencyCounter *target) : undo_{target}, index_(target), target_(target) {}
    ~TableMerger() { release(log_); }
    TableMerger(const TableMerger &) = delete;
    TableMerger &operator=(const TableMerger &) = delete;

    // Indexes the target's records; fails for memory, nothing changed.
    Failure start() { return index_.start(); }

    // Adds every record of `source` (which may be the target itself); new
    // records take copies of its words. On a failure (memory, or overflow
    // past INT_MAX) the target is as it was, and the merger must not be used
    // further.
    Failure add(const FrequencyCounter *source);

private:
    // Put back, once the index has written its counts, after a failed add:
    // the records that it appended go again. Declared before the index, so
    // that it acts after the index is gone.
    struct Undo {
        FrequencyCounter *target;
        int keep = -1;  // records to keep; -1 for nothing to undo
        ~Undo();
    };

    Failure add_long_word(const char *word, int n, std::size_t &entry);
    void take_back(const FrequencyCounter *source, const int *counts, std::size_t done);

    Undo undo_;
    WordIndex index_;
    FrequencyCounter *target_;
    std::size_t *log_ = nullptr;  // per source record: where its count went
    std::size_t log_capacity_ = 0;
};

// Adds every record of `source` to `target` as one merge; on a failure the
// target is unchanged. `source` may be `target`: every count then doubles.
Failure merge_tables(FrequencyCounter *target, const FrequencyCounter *source);

}  // namespace cf

#endif

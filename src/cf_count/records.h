// The lines that cf-count prints: the words of a table that pass its
// filters, in the order asked for, cut to the number of lines asked for.
#ifndef CF_COUNT_RECORDS_H
#define CF_COUNT_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "compt_frequence.h"
#include "word_table.h"

namespace cf_count {

enum class SortOrder { kCount, kWord, kFirst };

// A word to print; the bytes belong to the table it came from. `prefix`
// holds its first eight bytes read big-endian, zero-filled past its end,
// which order as the bytes do, since no word holds a NUL.
struct Record {
    const char *word;
    std::size_t len;
    std::uint64_t count;
    std::uint64_t prefix;
};

// Which words print: a count of at least `min_count` (and never 0), not a
// stop word, and not the empty word unless `keep_empty`.
struct Selection {
    std::uint64_t min_count = 1;
    bool keep_empty = false;
    const WordTable *stop_words = nullptr;  // null: none

    bool keeps(const char *word, std::size_t len, std::uint64_t count) const {
        return count != 0 && count >= min_count && (len != 0 || keep_empty) &&
               (stop_words == nullptr || !stop_words->contains(word, len));
    }
};

// The selected words of a table, in the table's order. A table of many
// records is read on up to `threads` threads (0: one for each online
// processor; fewer start when no more can), with the same result.
std::vector<Record> select_records(const FrequencyCounter &table, const Selection &selection, unsigned threads = 1);
std::vector<Record> select_records(const WordTable &table, const Selection &selection);

// Puts the first `max_lines` records in `order` (ties of counts in ascending
// byte order) and drops the rest; sorts only as much as those need. A whole
// table of many records is sorted on up to `threads` threads (0: one for
// each online processor), into the order that one thread gives; fewer
// start when no more can, and one when the scratch copy that the threads
// need cannot be had.
void order_records(std::vector<Record> &records, SortOrder order, long long max_lines, unsigned threads);

}  // namespace cf_count

#endif

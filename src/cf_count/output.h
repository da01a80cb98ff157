// cf-count's output: the selected records in the format asked for, or the
// totals of --summary, written through the library's line writer with every
// write checked.
#ifndef CF_COUNT_OUTPUT_H
#define CF_COUNT_OUTPUT_H

#include <cstdint>
#include <vector>

#include "formats.h"
#include "records.h"
#include "word_table.h"

namespace cf_count {

// Writes `records` in `format` to the file descriptor `fd`. Returns 0, or
// the errno of the write that failed.
int write_records(const std::vector<Record> &records, Format format, int fd);

// One line of --summary: an input (a null name for standard input read
// without being named), or the total.
struct SummaryLine {
    const char *name;
    TokenSum tokens;  // saved counts may claim more than 64 bits hold
    std::uint64_t words;
    std::uint64_t bytes;
};

// Writes the lines as "tokens words bytes name" (the name left out when
// null): in columns aligned on the right, each as wide as its largest
// number, or, with `tabs`, separated by one tab. Returns as write_records.
int write_summary(const std::vector<SummaryLine> &lines, bool tabs, int fd);

}  // namespace cf_count

#endif

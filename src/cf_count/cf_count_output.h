// cf-count's output: the lines of a sorted table, written through the
// library's line writer with every write checked.
#ifndef CF_COUNT_OUTPUT_H
#define CF_COUNT_OUTPUT_H

#include "compt_frequence.h"

namespace cf_count {

// Writes "word<separator>count\n" for the records of `table` whose count is
// above 0, in table order, at most `max_lines` of them, to the file
// descriptor `fd`. Returns 0, or the errno of the write that failed.
int write_lines(const FrequencyCounter &table, long long max_lines, char separator, int fd);

}  // namespace cf_count

#endif

// cf-count's output: the lines of a sorted table, written through one large
// buffer with every write checked.
#ifndef CF_COUNT_OUTPUT_H
#define CF_COUNT_OUTPUT_H

#include <cstdio>

#include "compt_frequence.h"

namespace cf_count {

// Writes "word<separator>count\n" for the records of `table` whose count is
// above 0, in table order, at most `max_lines` of them, then flushes
// `stream`. Returns 0, or the errno of the write that failed.
int write_lines(const FrequencyCounter &table, long long max_lines, char separator, std::FILE *stream);

}  // namespace cf_count

#endif

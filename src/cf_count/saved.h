// The reader of saved counts for --merge: the results that cf-count wrote,
// in any of its formats, or the batch program's results file.
#ifndef CF_COUNT_SAVED_H
#define CF_COUNT_SAVED_H

#include <cstdint>
#include <cstdio>

#include "word_table.h"

namespace cf_count {

// How reading one input went.
struct SavedRead {
    int system_error = 0;          // a read error's errno, 0 when none
    const char *reason = nullptr;  // why the input is malformed, null when it is not
    unsigned long long line = 0;   // the line the reason is about
    TokenSum tokens = 0;           // the sum of the counts read
    unsigned long long bytes = 0;  // the bytes read

    bool ok() const { return system_error == 0 && reason == nullptr; }
};

// Adds the counts of the rest of `stream` to `table`, in order of the lines,
// and to `total` too when it is not null.
// The format is told by the first line: "word,count" starts CSV, a "[" a
// JSON array and a "{" JSON lines (after any blanks and blank lines), unless
// the line ends with a digit, as lines of counts do; anything else is read
// as lines of a word,
// a blank or a tab, and a count. Each word holds at most 99 bytes and no
// whitespace or NUL; each count is a whole number, and the sum of a word's
// counts stays at most 2^63 - 1 (in `total` too). At the first fault the table holds the
// lines before it.
// `progress`, when not null, is called with `context` and the bytes read so
// far after each block read.
SavedRead read_saved_counts(std::FILE *stream, WordTable &table, WordTable *total = nullptr,
                            void (*progress)(void *context, unsigned long long bytes_read) = nullptr,
                            void *context = nullptr);

}  // namespace cf_count

#endif

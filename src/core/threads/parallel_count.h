// Counting on many threads: the input cut into pieces, the pieces counted
// into tables of their own by a pool of threads, and the tables merged into
// the caller's in input order, so that the result is the one-thread table.
#ifndef COMPT_FREQUENCE_PARALLEL_COUNT_H
#define COMPT_FREQUENCE_PARALLEL_COUNT_H

#include <cstddef>
#include <cstdio>

#include "compt_frequence.h"
#include "failure.h"
#include "interrupt.h"
#include "words/word_rule.h"

namespace cf {

// Threads are capped here, whatever is asked.
inline constexpr unsigned kMaxThreads = 1024;

// `requested` threads, or the online processors for 0, within 1 and
// kMaxThreads.
unsigned thread_count(unsigned requested);

// Adds the tokens of the files, one after another, to the table, on
// `threads` threads (see thread_count): regular files are cut into byte
// ranges, small files go to the threads whole, and other files (pipes, say)
// are read through by one thread, and so, with `decompress`, are
// compressed files (decoded as cf_count_file with decompression reads them;
// a compressed file alone is decoded by this thread while the others count
// its text). `progress`, when not null, is called one
// call at a time with the bytes read so far by all threads. After a failure
// the table holds exactly the tokens before the failing one, and a failure
// met while a file was counted has its position in `filenames` as `input`:
// the first file, in order, that fails, whatever the threads.
// Every thread reads words by `rule`. Once `interrupt`
// (asked after each read and before each piece) says to stop, the threads
// stop within a read and a piece, and the call fails with
// CF_ERROR_INTERRUPTED.
Failure count_files(FrequencyCounter *counter, const char *const *filenames, std::size_t file_count, unsigned threads,
                    cf_progress_fn progress, void *context, WordRule rule = WordRule::kBytes,
                    Interrupt *interrupt = nullptr, bool decompress = false);

// The same for the rest of an open stream: this thread reads it in pieces
// cut after whitespace, and `threads` others count them.
Failure count_stream_on_threads(FrequencyCounter *counter, std::FILE *file, const char *name, unsigned threads,
                                cf_progress_fn progress, void *context, WordRule rule = WordRule::kBytes,
                                bool decompress = false);

}  // namespace cf

#endif

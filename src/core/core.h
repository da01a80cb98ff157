// The one core behind both interfaces: counting, filtering and writing a
// table, each returning its failure instead of ending the process.
#ifndef COMPT_FREQUENCE_CORE_H
#define COMPT_FREQUENCE_CORE_H

#include <climits>
#include <cstddef>
#include <cstdio>

#include "compt_frequence.h"
#include "failure.h"
#include "interrupt.h"
#include "words/word_rule.h"

namespace cf {

// What the program's corpus reader adds to a count: a call after every
// `every`-th token, once that token and all before it are counted, and a
// limit on the number of tokens.
struct TokenHooks {
    bool count_cut_token = false;  // see StreamSource
    long long token_limit = LLONG_MAX;
    long long every = 0;  // 0: no calls
    void (*after)(void *context, long long tokens) = nullptr;
    void *context = nullptr;
    std::size_t expected_words = 0;  // sizes the word index ahead; 0: no guess
    // How text becomes words. A build without the rule fails with
    // CF_ERROR_UNSUPPORTED before reading.
    WordRule rule = WordRule::kBytes;
    Interrupt *interrupt = nullptr;  // asked after each read of a stream; null: none
    // Compressed input decoded, told by its magic bytes (see StreamSource).
    bool decompress = false;
};

// Adds every token of the rest of the stream to the table; `name` is the
// stream's in messages (null: standard input). After a failure the table
// holds the tokens before the failing one.
Failure count_stream(FrequencyCounter *counter, std::FILE *file, const char *name, cf_progress_fn progress,
                     void *context, const TokenHooks &hooks);

// The same for the file, which it opens and closes.
Failure count_file(FrequencyCounter *counter, const char *filename, const TokenHooks &hooks);

// The same for `length` bytes in memory.
// `interrupt`, when not null, is asked before each block is read, as a
// stream's reads ask it.
Failure count_text(FrequencyCounter *counter, const char *text, std::size_t length, WordRule rule = WordRule::kBytes,
                   Interrupt *interrupt = nullptr);

// The same three, into a tally that goes on counting after them (see
// tally.h).
class Tally;
Failure count_stream(Tally &tally, std::FILE *file, const char *name, cf_progress_fn progress, void *context,
                     const TokenHooks &hooks);
Failure count_text(Tally &tally, const char *text, std::size_t length, WordRule rule = WordRule::kBytes);

// Zeroes the count of every record whose word is a token of the file; on a
// failure no count has changed. The words are read by `rule`, as the
// counting functions read them.
Failure filter_stop_words(FrequencyCounter *counter, const char *filename, WordRule rule = WordRule::kBytes,
                          bool decompress = false);

// Writes "word count\n" for each record with a count above 0. With
// `hold_sigpipe`, a file that is a pipe without a reader fails with EPIPE
// rather than ending the process by SIGPIPE.
Failure write_results(const FrequencyCounter *counter, const char *filename, bool hold_sigpipe);

}  // namespace cf

#endif

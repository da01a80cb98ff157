// Counting word n-grams: the words of each input numbered, the empty word
// and the stop words left out, the n-grams of the orders asked for counted
// as sequences of word numbers and spelled out (words joined by one blank)
// when the table is handed over.
#ifndef COMPT_FREQUENCE_NGRAM_COUNT_H
#define COMPT_FREQUENCE_NGRAM_COUNT_H

#include <cstddef>
#include <cstdio>

#include "compt_frequence.h"
#include "failure.h"
#include "input/file_range.h"
#include "interrupt.h"
#include "words/word_rule.h"

namespace cf {

// What an n-gram count asks for: orders from `min` to `max` (1 to
// kMaxNgramOrder, min <= max), and the words left out of the sequence
// before the n-grams are formed (null: none).
struct NgramOrders {
    unsigned min = 1;
    unsigned max = 1;
    const FrequencyCounter *stop_words = nullptr;
};

// Whether a count takes the n-gram path: any orders but 1 to 1, or stop
// words to leave out.
inline bool ngrams_asked(const NgramOrders &orders) {
    return orders.min != 1 || orders.max != 1 || orders.stop_words != nullptr;
}

// Success, or the misuse of orders outside 1 to kMaxNgramOrder or min > max.
Failure check_orders(const NgramOrders &orders);

// As the core's count_stream, count_text, count_file_range and count_files
// (see core.h, file_range.h and threads/parallel_count.h), for n-grams.
// Each input is its own text: no n-gram spans two of them. A range counts
// the n-grams that start in it, reading on past its end as far as the last
// of them needs. After a failure the table holds the n-grams before some
// n-gram of the input order (by the position of the first word, then by
// order): exactly those before the failing one, or none of the call's when
// memory runs out while the tables of threads are merged or the keys are
// spelled out. With `decompress`, compressed input (see decompressor.h) is
// counted as its text: a compressed file as one piece.
Failure count_ngrams_stream(FrequencyCounter *counter, std::FILE *file, const char *name, cf_progress_fn progress,
                            void *context, WordRule rule, const NgramOrders &orders, Interrupt *interrupt,
                            bool decompress = false);
Failure count_ngrams_text(FrequencyCounter *counter, const char *text, std::size_t length, WordRule rule,
                          const NgramOrders &orders, Interrupt *interrupt);
Failure count_ngrams_range(FrequencyCounter *counter, const char *filename, unsigned long long offset,
                           unsigned long long length, ReadReport report, WordRule rule, const NgramOrders &orders);
Failure count_ngrams_files(FrequencyCounter *counter, const char *const *filenames, std::size_t file_count,
                           unsigned threads, cf_progress_fn progress, void *context, WordRule rule,
                           const NgramOrders &orders, Interrupt *interrupt, bool decompress = false);

}  // namespace cf

#endif

// Fuzz target: any bytes as a corpus and as a stop-word file. The fast
// readers (the program's and the embeddable ones) and the filter must leave
// the table that the plain path leaves:
// fscanf("%99s") tokens, normalize_word and record_word one at a time, and
// the literal record-by-record filter. The corpus is also read from a pipe
// in short pieces, as input that trickles comes.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compt_frequence.h"
#include "fuzz_support.h"

namespace {

template <class OnToken>
int reference_tokens(const std::string &path, OnToken &&on_token) {
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        std::abort();
    }
    char buffer[100];
    int tokens = 0;
    while (std::fscanf(file, "%99s", buffer) == 1) {
        ++tokens;
        on_token(buffer);
        if (std::fscanf(file, "%*[^ \t\n\v\f\r]") == EOF) {
            break;
        }
    }
    std::fclose(file);
    return tokens;
}

// The same hand-made start for both tables: a few words, one twice.
void prefill(FrequencyCounter *counter) {
    init_frequency_counter(counter);
    for (const char *word : {"the", "a", "the"}) {
        const int count = counter->count;
        record_word(counter, word);
        if (counter->count == count) {
            // record_word merged it: add the duplicate by hand, as callers may.
            counter->words = static_cast<WordFrequency *>(
                std::realloc(counter->words, static_cast<std::size_t>(count + 1) * sizeof(WordFrequency)));
            char *copy = static_cast<char *>(std::malloc(std::strlen(word) + 1));
            std::strcpy(copy, word);
            counter->words[count] = WordFrequency{copy, 7};
            counter->count = count + 1;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Progress lines are not what this target checks.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte says where the corpus ends and the stop words begin.
    const std::size_t corpus_size = (size - 1) * data[0] / 255;
    const std::string corpus = cf_fuzz::scratch_dir() + "/corpus.txt";
    const std::string stop = cf_fuzz::scratch_dir() + "/stop.txt";
    cf_fuzz::write_file(corpus, data + 1, corpus_size);
    cf_fuzz::write_file(stop, data + 1 + corpus_size, size - 1 - corpus_size);

    for (bool fresh : {true, false}) {
        FrequencyCounter expected;
        FrequencyCounter actual;
        FrequencyCounter ngrams;
        if (fresh) {
            init_frequency_counter(&expected);
            init_frequency_counter(&actual);
            init_frequency_counter(&ngrams);
        } else {
            prefill(&expected);
            prefill(&actual);
            prefill(&ngrams);
        }
        const int tokens = reference_tokens(corpus, [&](char *token) {
            normalize_word(token);
            record_word(&expected, token);
        });
        read_and_count_words(&actual, corpus.c_str());
        cf_fuzz::expect_same(actual, expected);
        if (count_words_in_file(corpus.c_str()) != tokens) {
            std::abort();
        }
        read_and_count_ngrams(&ngrams, corpus.c_str(), tokens);
        cf_fuzz::expect_same(ngrams, expected);
        // The embeddable readers: the file once, and the same bytes in memory.
        FrequencyCounter once;
        FrequencyCounter text;
        if (fresh) {
            init_frequency_counter(&once);
            init_frequency_counter(&text);
        } else {
            prefill(&once);
            prefill(&text);
        }
        if (cf_count_file(&once, corpus.c_str(), nullptr) != CF_OK ||
            cf_count_text(&text, reinterpret_cast<const char *>(data + 1), corpus_size, nullptr) != CF_OK) {
            std::abort();
        }
        cf_fuzz::expect_same(once, expected);
        cf_fuzz::expect_same(text, expected);
        cf_release(&once);
        cf_release(&text);
        FrequencyCounter trickled;
        if (fresh) {
            init_frequency_counter(&trickled);
        } else {
            prefill(&trickled);
        }
        {
            cf_fuzz::Trickle pipe(data + 1, corpus_size);
            if (cf_count_stream(&trickled, pipe.stream(), "pipe", &cf_fuzz::Trickle::report, &pipe, nullptr) != CF_OK) {
                std::abort();
            }
        }
        cf_fuzz::expect_same(trickled, expected);
        cf_release(&trickled);

        reference_tokens(stop, [&](const char *token) {
            for (int i = 0; i < expected.count; ++i) {
                if (std::strcmp(expected.words[i].word, token) == 0) {
                    expected.words[i].frequency = 0;
                }
            }
        });
        filter_stop_words(&actual, stop.c_str());
        cf_fuzz::expect_same(actual, expected);

        cleanup_frequency_counter(&expected);
        cleanup_frequency_counter(&actual);
        cleanup_frequency_counter(&ngrams);
    }
    return 0;
}

// The word-frequency module: word table, normalisation, corpus reader,
// stop-word filter, results writer and the interactive mode.
#include "compt_frequence.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "byte_class.h"
#include "fatal.h"
#include "token_reader.h"

using cf::fatal;

// Keeps a flat, growing array of records, each with a heap copy of a word and its count. Text
// reaches the table one token at a time: a token is normalised in place in its buffer, then
// recorded, and sorting, stop-word filtering and output work on the table that results. This
// function must run before the first word is recorded, because realloc and the search rely on both
// fields. Most failures end the process through fatal instead of being returned.
void init_frequency_counter(FrequencyCounter *counter) {
    counter->words = nullptr;
    counter->count = 0;
}

// Words are compared byte for byte, so callers normalise first. The search is linear: each token
// costs up to one comparison per distinct word. A word whose count was set to 0 is still found
// here, and counts up again from 0.
void record_word(FrequencyCounter *counter, const char *word) {
    for (int i = 0; i < counter->count; ++i) {
        WordFrequency &record = counter->words[i];
        if (std::strcmp(record.word, word) == 0) {
            // Tested before the increment, because signed overflow is undefined.
            if (record.frequency == INT_MAX) {
                fatal(cf::kOverflowError);
            }
            ++record.frequency;
            return;
        }
    }
    if (counter->count == INT_MAX) {
        fatal(cf::kOverflowError);
    }
    // The copy comes first, so the table never holds a record without its word.
    const std::size_t size = std::strlen(word) + 1;
    char *copy = static_cast<char *>(std::malloc(size));
    if (copy == nullptr) {
        fatal(cf::kAllocError);
    }
    std::memcpy(copy, word, size);
    const std::size_t records = static_cast<std::size_t>(counter->count) + 1;
    // With a null pointer realloc acts as malloc, so the first word needs no case of its own. The
    // records may move, so no pointer into words may be kept across a call.
    void *grown = std::realloc(counter->words, records * sizeof(WordFrequency));
    if (grown == nullptr) {
        fatal(cf::kAllocError);
    }
    counter->words = static_cast<WordFrequency *>(grown);
    counter->words[counter->count] = WordFrequency{copy, 1};
    counter->count += 1;
}

// Moving strlen(str) bytes from str + 1 takes the terminator along: for ",ab" the three bytes 'a',
// 'b' and NUL move down. The ranges overlap, hence memmove.
void deleteFirstChar(char *str) {
    if (str[0] != '\0') {
        std::memmove(str, str + 1, std::strlen(str));
    }
}

// Strips at most one leading and two trailing punctuation bytes, so "(Hi!?)" becomes "hi!": the
// opening bracket goes, then ")" and "?". A token of punctuation alone, such as "--", can end up
// empty, and callers record the empty string like any other word.
void normalize_word(char *word) {
    std::size_t len = 0;
    for (; word[len] != '\0'; ++len) {
        // The cast keeps bytes from 0x80 up from becoming negative table indexes; they pass
        // through unchanged.
        word[len] = static_cast<char>(cf::to_lower(static_cast<unsigned char>(word[len])));
    }
    if (len > 0 && cf::is_punct(static_cast<unsigned char>(word[0]))) {
        deleteFirstChar(word);
        --len;
    }
    for (int pass = 0; pass < 2 && len > 0 && cf::is_punct(static_cast<unsigned char>(word[len - 1])); ++pass) {
        word[--len] = '\0';
    }
}

// Higher counts come first, and equal counts follow byte order. Words in a table are distinct, so
// no two records compare equal and the result does not depend on qsort being stable.
int compare_word_frequency(const void *a, const void *b) {
    const auto *left = static_cast<const WordFrequency *>(a);
    const auto *right = static_cast<const WordFrequency *>(b);
    if (left->frequency != right->frequency) {
        // Both counts lie in [0, INT_MAX], so the difference cannot overflow.
        return right->frequency - left->frequency;
    }
    return std::strcmp(left->word, right->word);
}

void sort_words_by_frequency(FrequencyCounter *counter) {
    if (counter->count > 1) {
        std::qsort(counter->words, static_cast<std::size_t>(counter->count), sizeof(WordFrequency),
                   compare_word_frequency);
    }
}

// The fields keep their old values, so the counter must be initialised again before any further
// use.
void cleanup_frequency_counter(FrequencyCounter *counter) {
    if (counter->words == nullptr) {
        return;
    }
    for (int i = 0; i < counter->count; ++i) {
        std::free(counter->words[i].word);
    }
    std::free(counter->words);
}

// Returns -1 after printing the reason when the file cannot be opened or read, while a count above
// INT_MAX ends the process.
int count_words_in_file(const char *filename) {
    std::FILE *file = std::fopen(filename, "r");
    if (file == nullptr) {
        std::perror("Error opening file");
        return -1;
    }
    const long long words = cf::count_words_in_stream(file);
    if (words < 0) {
        // Printed before fclose, which may change errno.
        std::perror("Error reading file");
        std::fclose(file);
        return -1;
    }
    std::fclose(file);
    if (words > INT_MAX) {
        fatal(cf::kOverflowError);
    }
    return static_cast<int>(words);
}

namespace {

std::FILE *open_for_reading(const char *filename) {
    std::FILE *file = std::fopen(filename, "r");
    if (file == nullptr) {
        fatal(cf::kOpenError, filename);
    }
    return file;
}

// Calls on_token(token) with each token of the open file as a writable,
// NUL-terminated word buffer, then closes the file; fatal on a read error.
template <class OnToken>
void for_each_file_token(std::FILE *file, const char *filename, OnToken &&on_token) {
    // One buffer serves all tokens, so on_token must copy what it keeps, as record_word does. The
    // copy relies on len being at most kMaxWordBytes; the extra byte is for the terminator.
    char buffer[cf::kMaxWordBytes + 1];
    const bool read_ok = cf::for_each_token(file, [&](const char *bytes, std::size_t len) {
        std::memcpy(buffer, bytes, len);
        buffer[len] = '\0';
        on_token(buffer);
    });
    if (!read_ok) {
        fatal(cf::kReadError, filename);
    }
    std::fclose(file);
}

// Normalises and counts every token of the open file; after_each(k) follows
// the k-th token.
template <class AfterEach>
void count_file_words(FrequencyCounter *counter, std::FILE *file, const char *filename, AfterEach &&after_each) {
    int k = 0;
    for_each_file_token(file, filename, [&](char *token) {
        normalize_word(token);
        record_word(counter, token);
        if (k == INT_MAX) {
            fatal(cf::kOverflowError);
        }
        ++k;
        after_each(k);
    });
}

}  // namespace

// Reads the file twice, first for the total shown in the progress lines, then to count, so the
// name must stand for something that can be read again. A file of 250 tokens prints progress at
// 100 and 200.
void read_and_count_words(FrequencyCounter *counter, const char *filename) {
    const int total = count_words_in_file(filename);
    count_file_words(counter, open_for_reading(filename), filename, [total](int k) {
        if (k % 100 == 0) {
            std::printf("Progress: [%d/%d] \n", k, total);
        }
    });
}

void read_and_count_ngrams(FrequencyCounter *counter, const char *filename, int ngram_size) {
    const int total = count_words_in_file(filename);
    // Opened before the size check: for a missing file total is -1, which any size from 0 up
    // exceeds, and the open error must win over the n-gram message.
    std::FILE *file = open_for_reading(filename);
    if (ngram_size > total) {
        // This one message goes to standard output.
        std::fputs("Error: n-gram size exceeds word count\n", stdout);
        std::exit(EXIT_FAILURE);
    }
    count_file_words(counter, file, filename, [](int) {});
}

// A blank follows every string, the last included: "a" and "bc" give "a bc ". The result buffer
// therefore needs the sum of the lengths plus num_strings plus 1 bytes, here 6.
void concatenate_strings(const char *const strings[], int num_strings, char *result) {
    char *end = result;
    for (int i = 0; i < num_strings; ++i) {
        const std::size_t len = std::strlen(strings[i]);
        std::memcpy(end, strings[i], len);
        end += len;
        *end++ = ' ';
    }
    *end = '\0';
}

// Stop words are compared as read, without normalisation, so the file must list them in lower
// case. Matching records stay in the table with count 0, which the writers skip and sorting puts
// last.
void filter_stop_words(FrequencyCounter *counter, const char *filename) {
    for_each_file_token(open_for_reading(filename), filename, [&](const char *stop_word) {
        for (int i = 0; i < counter->count; ++i) {
            if (std::strcmp(counter->words[i].word, stop_word) == 0) {
                counter->words[i].frequency = 0;
            }
        }
    });
}

void write_results(const FrequencyCounter *counter, const char *filename) {
    std::FILE *file = std::fopen(filename, "w");
    if (file == nullptr) {
        fatal(cf::kOpenForWriteError, filename);
    }
    bool ok = true;
    for (int i = 0; i < counter->count && ok; ++i) {
        const WordFrequency &record = counter->words[i];
        if (record.frequency > 0) {
            ok = std::fprintf(file, "%s %d\n", record.word, record.frequency) >= 0;
        }
    }
    // fclose stands first so that it runs even after a failed write. It also flushes the buffer,
    // which is where a full disk may first show.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        fatal(cf::kWriteError, filename);
    }
}

// Handles one line per call: 0 means end of input, 1 that a line was counted and printed. Each
// call starts a fresh table, so counts do not carry over.
int mode_interactive(void) {
    // fgets stores at most 99 bytes; the rest of a longer line stays in stdin for the next read.
    char input[100];
    char *words[100];
    int word_count = 0;

    std::fputs("Enter a string: ", stdout);
    std::fflush(stdout);
    if (std::fgets(input, sizeof input, stdin) == nullptr) {
        if (std::ferror(stdin) != 0) {
            fatal(cf::kStdinError);
        }
        // End of input: end the prompt's line on a terminal only, and make
        // sure everything printed so far reached standard output.
        if (isatty(STDIN_FILENO) != 0) {
            std::fputc('\n', stdout);
        }
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            fatal(cf::kStdoutError);
        }
        return 0;
    }
    const std::size_t length = std::strlen(input);
    if (length > 0 && input[length - 1] == '\n') {
        input[length - 1] = '\0';
    }
    // Split on blanks alone, as strtok with " " would.
    for (char *p = input; *p != '\0' && word_count < 100;) {
        while (*p == ' ') {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        // The words are pointers into input, ended in place by overwriting the blank after each.
        words[word_count++] = p;
        while (*p != ' ' && *p != '\0') {
            ++p;
        }
        if (*p == ' ') {
            *p++ = '\0';
        }
    }

    FrequencyCounter counter;
    init_frequency_counter(&counter);
    for (int i = 0; i < word_count; ++i) {
        // Normalising only shortens a word, so it cannot run into the next one in input.
        normalize_word(words[i]);
        record_word(&counter, words[i]);
    }
    sort_words_by_frequency(&counter);
    for (int i = 0; i < counter.count; ++i) {
        if (counter.words[i].frequency > 0) {
            std::printf("%s %d\n", counter.words[i].word, counter.words[i].frequency);
        }
    }
    std::fflush(stdout);
    cleanup_frequency_counter(&counter);
    return 1;
}

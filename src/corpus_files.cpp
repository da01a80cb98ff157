// The file work of the word-frequency module: the counting pass, the corpus
// and n-gram readers, the stop-word filter, the results writer, and joining.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compt_frequence.h"
#include "fatal.h"
#include "hot_path.h"

using cf::fatal;

int count_words_in_file(const char *filename) {
    std::FILE *file = std::fopen(filename, "r");
    if (file == nullptr) {
        std::perror("Error opening file");
        return -1;
    }
    const long long words = cf::count_words_in_stream(file);
    if (words < 0) {
        std::perror("Error reading file");
        (void)std::fclose(file);
        return -1;
    }
    // Closing a file that was only read cannot lose anything.
    (void)std::fclose(file);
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

// Runs for_each_token over the open file and closes it; fatal on a read error.
template <class OnToken>
void read_tokens(std::FILE *file, const char *filename, OnToken &&on_token) {
    if (!cf::for_each_token(file, on_token)) {
        fatal(cf::kReadError, filename);
    }
    (void)std::fclose(file);
}

// Writes the decimal digits of `value` at `out`; returns their number.
std::size_t put_decimal(char *out, unsigned value) {
    char digits[10];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = digits[n - 1 - i];
    }
    return n;
}

// The "Progress: [k/total] " lines of the corpus reader.
class ProgressLines {
public:
    explicit ProgressLines(int total) {
        const char head[] = "Progress: [";
        std::memcpy(line_, head, sizeof head - 1);
        const int written = std::snprintf(tail_, sizeof tail_, "/%d] \n", total);
        tail_len_ = static_cast<std::size_t>(written);
    }
    void print(int k) {
        std::size_t len = sizeof "Progress: [" - 1;
        len += put_decimal(line_ + len, static_cast<unsigned>(k));
        std::memcpy(line_ + len, tail_, tail_len_);
        // A failed write stays flagged on stdout, checked at the end of input.
        (void)std::fwrite(line_, 1, len + tail_len_, stdout);
    }

private:
    char line_[48];
    char tail_[24];
    std::size_t tail_len_;
};

// Normalises and counts every token of the open file; after_each(index, k)
// runs after the k-th token has been handed to the index.
template <class AfterEach>
void count_file_words(FrequencyCounter *counter, std::FILE *file, const char *filename, AfterEach &&after_each) {
    cf::WordIndex index(counter);
    long long k = 0;
    read_tokens(file, filename, [&](const char *bytes, std::size_t len) {
        index.count_token(bytes, len);
        if (++k > INT_MAX) {
            fatal(cf::kOverflowError);
        }
        after_each(index, static_cast<int>(k));
    });
}

// Collects the results lines in large blocks before they go to the file.
class LineWriter {
public:
    explicit LineWriter(std::FILE *file) : file_(file) {}
    LineWriter(const LineWriter &) = delete;
    LineWriter &operator=(const LineWriter &) = delete;
    void count_line(const char *word, int frequency) {
        const std::size_t len = std::strlen(word);
        if (used_ + len + 16 > sizeof buffer_) {
            flush();
            if (len + 16 > sizeof buffer_) {
                ok_ = std::fwrite(word, 1, len, file_) == len && ok_;
                put_count(frequency);
                return;
            }
        }
        std::memcpy(buffer_ + used_, word, len);
        used_ += len;
        put_count(frequency);
    }
    // Writes what is left; false when any write failed.
    bool finish() {
        flush();
        return ok_;
    }

private:
    void put_count(int frequency) {
        buffer_[used_++] = ' ';
        used_ += put_decimal(buffer_ + used_, static_cast<unsigned>(frequency));
        buffer_[used_++] = '\n';
    }
    void flush() {
        ok_ = std::fwrite(buffer_, 1, used_, file_) == used_ && ok_;
        used_ = 0;
    }
    std::FILE *file_;
    char buffer_[1 << 16] = {};
    std::size_t used_ = 0;
    bool ok_ = true;
};

}  // namespace

void read_and_count_words(FrequencyCounter *counter, const char *filename) {
    const int total = count_words_in_file(filename);
    std::FILE *file = open_for_reading(filename);
    ProgressLines progress(total);
    count_file_words(counter, file, filename, [&](cf::WordIndex &index, int k) {
        if (k % 100 == 0) {
            // A progress line follows the counting of its token.
            index.flush();
            progress.print(k);
        }
    });
}

void read_and_count_ngrams(FrequencyCounter *counter, const char *filename, int ngram_size) {
    const int total = count_words_in_file(filename);
    std::FILE *file = open_for_reading(filename);
    if (ngram_size > total) {
        // This one message goes to standard output.
        (void)std::fputs("Error: n-gram size exceeds word count\n", stdout);
        std::exit(EXIT_FAILURE);
    }
    count_file_words(counter, file, filename, [](cf::WordIndex &, int) {});
}

void filter_stop_words(FrequencyCounter *counter, const char *filename) {
    // The stop words, exactly as read, in a table of their own; then one pass
    // over the table zeroes every record whose word is among them.
    FrequencyCounter stop_words;
    init_frequency_counter(&stop_words);
    {
        cf::WordIndex index(&stop_words);
        read_tokens(open_for_reading(filename), filename, [&](const char *bytes, std::size_t len) {
            index.count(cf::WordView{bytes, len});
        });
        char padded[cf::kMaxWordBytes + cf::kLoadSlack] = {};
        for (int i = 0; i < counter->count; ++i) {
            cf::WordView word{};
            if (cf::pad_table_word(counter->words[i].word, padded, word) && index.contains(word)) {
                counter->words[i].frequency = 0;
            }
        }
    }
    cleanup_frequency_counter(&stop_words);
}

void write_results(const FrequencyCounter *counter, const char *filename) {
    std::FILE *file = std::fopen(filename, "w");
    if (file == nullptr) {
        fatal(cf::kOpenForWriteError, filename);
    }
    LineWriter writer(file);
    for (int i = 0; i < counter->count; ++i) {
        const WordFrequency &record = counter->words[i];
        if (record.frequency > 0) {
            writer.count_line(record.word, record.frequency);
        }
    }
    const bool written = writer.finish();
    if (std::fclose(file) != 0 || !written) {
        fatal(cf::kWriteError, filename);
    }
}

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

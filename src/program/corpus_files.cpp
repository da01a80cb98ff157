// The program's file functions: the counting pass, the corpus and n-gram
// readers with their progress lines, the stop-word filter and the results
// writer. Each runs the core and ends the process on its failure.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compt_frequence.h"
#include "core.h"
#include "fatal.h"
#include "input/tokenizer.h"
#include "output/decimal.h"

using cf::fatal;

int count_words_in_file(const char *filename) {
    cf::need_pointer(filename, "filename");
    std::FILE *file = std::fopen(filename, "r");
    if (file == nullptr) {
        std::perror("Error opening file");
        return -1;
    }
    cf::StreamSource source(file);
    long long words = 0;
    const cf::ScanEnd end = cf::count_words(source, words);
    if (end == cf::ScanEnd::kReadError) {
        errno = source.error();
        std::perror("Error reading file");
        (void)std::fclose(file);
        return -1;
    }
    // Closing a file that was only read cannot lose anything.
    (void)std::fclose(file);
    if (end == cf::ScanEnd::kNoMemory) {
        fatal(cf::kAllocError);
    }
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

// The "Progress: [k/total] " lines of the corpus reader.
class ProgressLines {
public:
    explicit ProgressLines(int total) {
        const char head[] = "Progress: [";
        std::memcpy(line_, head, sizeof head - 1);
        const int written = std::snprintf(tail_, sizeof tail_, "/%d] \n", total);
        tail_len_ = static_cast<std::size_t>(written);
    }
    static void print(void *self, long long k) { static_cast<ProgressLines *>(self)->print(k); }
    void print(long long k) {
        std::size_t len = sizeof "Progress: [" - 1;
        len += cf::put_decimal(line_ + len, static_cast<unsigned long long>(k));
        std::memcpy(line_ + len, tail_, tail_len_);
        // A failed write stays flagged on stdout, checked in the dialogue.
        (void)std::fwrite(line_, 1, len + tail_len_, stdout);
    }

private:
    char line_[48];
    char tail_[24];
    std::size_t tail_len_;
};

// The program's readers take at most INT_MAX tokens, their running number
// being an int, and count the token that a read error cuts short.
cf::TokenHooks program_reader() {
    cf::TokenHooks hooks;
    hooks.count_cut_token = true;
    hooks.token_limit = INT_MAX;
    return hooks;
}

}  // namespace

void read_and_count_words(FrequencyCounter *counter, const char *filename) {
    cf::need_table(counter, "counter");
    cf::need_pointer(filename, "filename");
    ProgressLines progress(count_words_in_file(filename));
    cf::TokenHooks hooks = program_reader();
    hooks.every = 100;
    hooks.after = ProgressLines::print;
    hooks.context = &progress;
    cf::exit_on(cf::count_file(counter, filename, hooks));
}

void read_and_count_ngrams(FrequencyCounter *counter, const char *filename, int ngram_size) {
    cf::need_table(counter, "counter");
    cf::need_pointer(filename, "filename");
    const int total = count_words_in_file(filename);
    std::FILE *file = open_for_reading(filename);
    if (ngram_size > total) {
        // This one message goes to standard output.
        (void)std::fputs("Error: n-gram size exceeds word count\n", stdout);
        std::exit(EXIT_FAILURE);
    }
    cf::exit_on(cf::count_stream(counter, file, filename, nullptr, nullptr, program_reader()));
    (void)std::fclose(file);
}

void filter_stop_words(FrequencyCounter *counter, const char *filename) {
    cf::need_table(counter, "counter");
    cf::need_pointer(filename, "filename");
    cf::exit_on(cf::filter_stop_words(counter, filename));
}

void write_results(const FrequencyCounter *counter, const char *filename) {
    cf::need_table(counter, "counter");
    cf::need_pointer(filename, "filename");
    cf::exit_on(cf::write_results(counter, filename, false));
}

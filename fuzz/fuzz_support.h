// What the fuzz targets share: a scratch folder, whole-file helpers, a
// small model of word normalisation written apart from the module, the
// comparison of two tables, a text cut into byte ranges counted apart, and
// a pipe that feeds the corpus in short pieces.
#ifndef COMPT_FREQUENCE_FUZZ_SUPPORT_H
#define COMPT_FREQUENCE_FUZZ_SUPPORT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "compt_frequence.h"

namespace cf_fuzz {

// A folder of this process's own, made once.
inline const std::string &scratch_dir() {
    static const std::string dir = [] {
        char name[] = "/tmp/cf_fuzz.XXXXXX";
        if (mkdtemp(name) == nullptr) {
            std::abort();
        }
        return std::string(name);
    }();
    return dir;
}

inline void write_file(const std::string &path, const unsigned char *data, std::size_t size) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        std::abort();
    }
}

inline std::string read_file(const std::string &path) {
    std::string bytes;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::abort();
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.append(buffer, n);
    }
    std::fclose(file);
    return bytes;
}

inline bool model_punct(unsigned char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// ASCII capitals lowered, one leading and up to two trailing punctuation
// bytes dropped.
inline std::string model_normalize(std::string word) {
    std::transform(word.begin(), word.end(), word.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (!word.empty() && model_punct(static_cast<unsigned char>(word.front()))) {
        word.erase(0, 1);
    }
    for (int i = 0; i < 2 && !word.empty() && model_punct(static_cast<unsigned char>(word.back())); ++i) {
        word.pop_back();
    }
    return word;
}

// Two tables hold the same words, counts and order, or the target fails.
inline void expect_same(const FrequencyCounter &a, const FrequencyCounter &b) {
    if (a.count != b.count) {
        std::abort();
    }
    for (int i = 0; i < a.count; ++i) {
        if (std::strcmp(a.words[i].word, b.words[i].word) != 0 || a.words[i].frequency != b.words[i].frequency) {
            std::abort();
        }
    }
}

// A call of the library succeeds, or the target fails.
inline void check(cf_status status) {
    if (status != CF_OK) {
        std::abort();
    }
}

// A text and the byte offsets that cut it, rising from 0: the first byte of
// `data` says how many cut points follow (up to seven, fewer when the data
// is short), each a byte that places one in the text after them.
struct CutText {
    const std::uint8_t *text;
    std::size_t length;
    std::vector<unsigned long long> cuts;
};

inline CutText cut_text(const std::uint8_t *data, std::size_t size) {
    const std::size_t cut_bytes = data[0] % 8 < size - 1 ? data[0] % 8 : size - 1;
    CutText cut{data + 1 + cut_bytes, size - 1 - cut_bytes, {0}};
    for (std::size_t i = 0; i < cut_bytes; ++i) {
        const unsigned long long at = cut.length * data[1 + i] / 255;
        if (at > cut.cuts.back()) {
            cut.cuts.push_back(at);
        }
    }
    return cut;
}

// `file` counted range by range between the cut points, the last range to
// its end, each range merged into `merged` in turn.
inline void count_ranges(FrequencyCounter *merged, const std::string &file, const std::vector<unsigned long long> &cuts,
                         const cf_options *options) {
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const unsigned long long length = i + 1 < cuts.size() ? cuts[i + 1] - cuts[i] : ~0ULL;
        FrequencyCounter part;
        init_frequency_counter(&part);
        check(cf_count_file_range(&part, file.c_str(), cuts[i], length, options, nullptr));
        check(cf_merge(merged, &part, nullptr));
        cf_release(&part);
    }
}

// The corpus through a pipe, one piece of 1 to 70 bytes per read: the
// progress function writes the next piece once a read has taken the one
// before, so that the reads are short and end anywhere in a token.
class Trickle {
public:
    Trickle(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {
        int ends[2];
        if (pipe(ends) != 0) {
            std::abort();
        }
        write_end_ = ends[1];
        stream_ = fdopen(ends[0], "r");
        if (stream_ == nullptr) {
            std::abort();
        }
        feed();
    }
    ~Trickle() {
        if (write_end_ >= 0) {
            close(write_end_);
        }
        std::fclose(stream_);
    }
    Trickle(const Trickle &) = delete;
    Trickle &operator=(const Trickle &) = delete;
    std::FILE *stream() const { return stream_; }
    static void report(void *context, unsigned long long) { static_cast<Trickle *>(context)->feed(); }

private:
    void feed() {
        if (at_ == size_) {
            if (write_end_ >= 0) {
                close(write_end_);
                write_end_ = -1;
            }
            return;
        }
        const std::size_t piece = std::min<std::size_t>(1 + data_[at_] % 70, size_ - at_);
        if (write(write_end_, data_ + at_, piece) != static_cast<ssize_t>(piece)) {
            std::abort();
        }
        at_ += piece;
    }

    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
    int write_end_ = -1;
    std::FILE *stream_ = nullptr;
};

}  // namespace cf_fuzz

#endif

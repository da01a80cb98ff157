// What the fuzz targets share: a scratch folder, whole-file helpers, and a
// small model of word normalisation written apart from the module.
#ifndef COMPT_FREQUENCE_FUZZ_SUPPORT_H
#define COMPT_FREQUENCE_FUZZ_SUPPORT_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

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

}  // namespace cf_fuzz

#endif

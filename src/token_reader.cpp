// Block buffer and the block-wise word count of the counting pass.
#include "token_reader.h"

#include <cstdlib>

#include "fatal.h"

namespace cf {

Block::Block() : data_(static_cast<unsigned char *>(std::malloc(kBlockBytes + 1))) {
    if (data_ == nullptr) {
        fatal(kAllocError);
    }
}

Block::~Block() { std::free(data_); }

namespace {

// Branch-free whitespace test, so that the loop below vectorises.
inline unsigned space_bit(unsigned char c) {
    return static_cast<unsigned>(c == ' ') | static_cast<unsigned>(static_cast<unsigned char>(c - '\t') < 5);
}

// Words that start in b[0..n): each non-space byte after a space byte.
std::size_t count_word_starts(const unsigned char *b, std::size_t n, unsigned prev_space) {
    std::size_t starts = prev_space & (space_bit(b[0]) ^ 1U);
    for (std::size_t i = 1; i < n; ++i) {
        starts += space_bit(b[i - 1]) & (space_bit(b[i]) ^ 1U);
    }
    return starts;
}

}  // namespace

long long count_words_in_stream(std::FILE *file) {
    Block block;
    unsigned char *const buf = block.data();
    long long words = 0;
    unsigned prev_space = 1;
    std::size_t n;
    do {
        n = std::fread(buf, 1, kBlockBytes, file);
        if (n > 0) {
            words += static_cast<long long>(count_word_starts(buf, n, prev_space));
            prev_space = space_bit(buf[n - 1]);
        }
    } while (n == kBlockBytes);
    return std::ferror(file) != 0 ? -1 : words;
}

}  // namespace cf

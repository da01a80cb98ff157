// Block reader and tokenizer: splits a stream into whitespace-separated tokens
// read in large blocks, and counts words the same way for the counting pass.
#ifndef COMPT_FREQUENCE_TOKEN_READER_H
#define COMPT_FREQUENCE_TOKEN_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "byte_class.h"

namespace cf {

// A word holds at most this many bytes: readers work with 100-byte buffers.
inline constexpr std::size_t kMaxWordBytes = 99;
inline constexpr std::size_t kBlockBytes = std::size_t{1} << 17;

// One block of input with room for a sentinel byte after the data.
class Block {
public:
    Block();
    ~Block();
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    unsigned char *data() { return data_; }

private:
    unsigned char *data_;
};

// Calls on_token(bytes, length) for each token of `file`, in order. The bytes
// are the token's first 99 bytes, cut at its first NUL; the rest of a longer
// token is skipped, it is no new token. They are not NUL-terminated and stay
// valid only during the call. Returns false after a read error.
template <class OnToken>
bool for_each_token(std::FILE *file, OnToken &&on_token) {
    Block block;
    unsigned char *const buf = block.data();
    // A token that runs across the end of a block is gathered here.
    char carry[kMaxWordBytes];
    std::size_t carry_len = 0;
    bool carry_open = false;
    bool carry_full = false;  // 99 bytes kept or a NUL met: the rest is skipped
    auto gather = [&](const unsigned char *from, std::size_t n) {
        if (carry_full) {
            return;
        }
        const std::size_t room = kMaxWordBytes - carry_len;
        std::size_t take = n < room ? n : room;
        const void *nul = std::memchr(from, 0, take);
        if (nul != nullptr) {
            take = static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - from);
        }
        std::memcpy(carry + carry_len, from, take);
        carry_len += take;
        carry_full = nul != nullptr || carry_len == kMaxWordBytes;
    };

    std::size_t n;
    do {
        n = std::fread(buf, 1, kBlockBytes, file);
        const unsigned char *p = buf;
        const unsigned char *const end = buf + n;
        buf[n] = ' ';  // sentinel: every token scan stops at `end` at the latest
        if (carry_open) {
            const unsigned char *s = p;
            while (kBytes.cls[*p] != kSpace) {
                ++p;
            }
            gather(s, static_cast<std::size_t>(p - s));
            if (p == end && n == kBlockBytes) {
                continue;
            }
            on_token(static_cast<const char *>(carry), carry_len);
            carry_open = false;
        }
        for (;;) {
            while (p < end && kBytes.cls[*p] == kSpace) {
                ++p;
            }
            if (p == end) {
                break;
            }
            const unsigned char *s = p;
            unsigned seen = 0;
            for (unsigned c; (c = kBytes.cls[*p]) != kSpace; ++p) {
                seen |= c;
            }
            if (p == end && n == kBlockBytes) {
                carry_len = 0;
                carry_full = false;
                carry_open = true;
                gather(s, static_cast<std::size_t>(p - s));
                break;
            }
            std::size_t len = static_cast<std::size_t>(p - s);
            if (len > kMaxWordBytes) {
                len = kMaxWordBytes;
            }
            if ((seen & kNul) != 0) {
                const void *nul = std::memchr(s, 0, len);
                if (nul != nullptr) {
                    len = static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - s);
                }
            }
            on_token(reinterpret_cast<const char *>(s), len);
        }
    } while (n == kBlockBytes);
    if (carry_open) {
        on_token(static_cast<const char *>(carry), carry_len);
    }
    return std::ferror(file) == 0;
}

// Number of words (maximal runs of non-whitespace bytes) in the rest of
// `file`, or -1 after a read error. Not limited to the range of int.
long long count_words_in_stream(std::FILE *file);

}  // namespace cf

#endif

// Normalisation of the tokens that the tokenizer hands out, as
// normalize_word does it but without copying the token first: eight bytes
// at a time, and short tokens within one register.
#ifndef COMPT_FREQUENCE_NORMALIZE_TOKEN_H
#define COMPT_FREQUENCE_NORMALIZE_TOKEN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_class.h"
#include "input/tokenizer.h"

namespace cf {

// Lowers the ASCII capitals of eight bytes at once.
inline std::uint64_t lower8(std::uint64_t v) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    const std::uint64_t low7 = v & (0x7F * kOnes);
    const std::uint64_t above_z = low7 + (0x7F - 'Z') * kOnes;
    const std::uint64_t from_a = low7 + (0x80 - 'A') * kOnes;
    const std::uint64_t upper = (from_a ^ above_z) & ~v & (0x80 * kOnes);
    return v | (upper >> 2);
}

inline constexpr std::uint64_t kLowBytes[9] = {
    0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF, 0xFFFFFFFFFFFF, 0xFFFFFFFFFFFFFF, ~std::uint64_t{0},
};

// The low `n` bytes (0 to 8) of a 64-bit group set.
inline std::uint64_t low_bytes(std::size_t n) { return kLowBytes[n]; }

// A normalised word, without its terminator.
struct WordView {
    const char *bytes;
    std::size_t len;
};

// Normalises the token `bytes` (at most 99 bytes, followed by 8 readable
// bytes) into `out`, which has room for 99 bytes plus kLoadSlack.
inline WordView normalize_token(const char *bytes, std::size_t len, char *out) {
    for (std::size_t i = 0; i < len; i += 8) {
        const std::uint64_t v = lower8(load8(bytes + i));
        std::memcpy(out + i, &v, sizeof v);
    }
    std::size_t start = 0;
    if (len > 0 && is_punct(static_cast<unsigned char>(out[0]))) {
        start = 1;
    }
    for (int pass = 0; pass < 2 && len > start && is_punct(static_cast<unsigned char>(out[len - 1])); ++pass) {
        --len;
    }
    return WordView{out + start, len - start};
}

// A word of at most eight bytes held in a register, zero-filled.
struct ShortWord {
    std::uint64_t head;
    std::size_t len;
};

// Normalises a token of at most eight bytes (followed by 8 readable bytes).
// Lowering changes no punctuation, so the raw bytes tell what to strip: one
// leading byte, then up to two trailing ones of what is left.
inline ShortWord normalize_short_token(const char *bytes, std::size_t len) {
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    const std::size_t lead = static_cast<std::size_t>(len != 0) & is_punct(b[0]);
    const std::size_t rest = len - lead;
    const std::size_t trail1 = static_cast<std::size_t>(rest >= 1) & is_punct(b[len - (len != 0)]);
    const std::size_t trail2 = trail1 & static_cast<std::size_t>(rest >= 2) & is_punct(b[len >= 2 ? len - 2 : 0]);
    const std::size_t n = rest - trail1 - trail2;
    return ShortWord{lower8(load8(b + lead)) & low_bytes(n), n};
}

}  // namespace cf

#endif

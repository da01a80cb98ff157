// The decoding of one UTF-8 character, shared by the Unicode mode and the
// word-boundary rule: well-formed characters only, no overlong form, no
// surrogate, nothing past U+10FFFF.
#ifndef COMPT_FREQUENCE_UTF8_H
#define COMPT_FREQUENCE_UTF8_H

#include <cstddef>
#include <cstdint>

namespace cf {

// The length of the well-formed UTF-8 character at `p` (of `avail` bytes,
// at least 1) and its code point, or 0 for a byte that starts none.
inline std::size_t decode_utf8(const unsigned char *p, std::size_t avail, std::uint32_t &point) {
    const unsigned c = p[0];
    if (c < 0x80) {
        point = c;
        return 1;
    }
    std::size_t len = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;   // no overlong form
        high = c == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (avail < len || p[1] < low || p[1] > high) {
        return 0;
    }
    std::uint32_t value = c & (0x7FU >> len);
    for (std::size_t i = 1; i < len; ++i) {
        if (i > 1 && (p[i] & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (p[i] & 0x3FU);
    }
    point = value;
    return len;
}

}  // namespace cf

#endif

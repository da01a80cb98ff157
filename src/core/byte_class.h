// Fixed ASCII byte classes of normalisation: punctuation and lowering, by
// unsigned byte value and independent of the host's locale. (Whitespace is
// classified where the readers scan, a group of bytes at a time.)
#ifndef COMPT_FREQUENCE_BYTE_CLASS_H
#define COMPT_FREQUENCE_BYTE_CLASS_H

#include <cstdint>

namespace cf {

struct ByteTables {
    bool punct[256];  // the 32 printable ASCII bytes that are not alphanumeric
    std::uint8_t lower[256];
};

constexpr ByteTables make_byte_tables() {
    ByteTables t{};
    for (int c = 0; c < 256; ++c) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        t.punct[c] = c > ' ' && c < 0x7F && !alnum;
        t.lower[c] = static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return t;
}

inline constexpr ByteTables kBytes = make_byte_tables();

inline bool is_punct(unsigned char c) { return kBytes.punct[c]; }
inline unsigned char to_lower(unsigned char c) { return kBytes.lower[c]; }

}  // namespace cf

#endif

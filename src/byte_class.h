// Fixed ASCII byte classes shared by every reader: whitespace, punctuation and
// lowering, by unsigned byte value and independent of the host's locale.
#ifndef COMPT_FREQUENCE_BYTE_CLASS_H
#define COMPT_FREQUENCE_BYTE_CLASS_H

#include <cstdint>

namespace cf {

enum ByteClass : std::uint8_t {
    kTokenByte = 0,
    kSpace = 1,  // space, \t, \n, \v, \f, \r
    kPunct = 2,  // the 32 printable ASCII bytes that are not alphanumeric
    kNul = 4,    // ends the word it stands in
};

struct ByteTables {
    std::uint8_t cls[256];
    std::uint8_t lower[256];
};

constexpr ByteTables make_byte_tables() {
    ByteTables t{};
    for (int c = 0; c < 256; ++c) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        std::uint8_t cls = kTokenByte;
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            cls = kSpace;
        } else if (c > ' ' && c < 0x7F && !alnum) {
            cls = kPunct;
        } else if (c == 0) {
            cls = kNul;
        }
        t.cls[c] = cls;
        t.lower[c] = static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return t;
}

inline constexpr ByteTables kBytes = make_byte_tables();

inline bool is_space(unsigned char c) { return kBytes.cls[c] == kSpace; }
inline bool is_punct(unsigned char c) { return kBytes.cls[c] == kPunct; }
inline unsigned char to_lower(unsigned char c) { return kBytes.lower[c]; }

}  // namespace cf

#endif

// The White_Space characters beyond ASCII, found in the groups that the
// block scan classifies: each starts with 0xC2, 0xE1, 0xE2 or 0xE3, so a
// group of ASCII bytes alone costs one test.
#ifndef COMPT_FREQUENCE_UNICODE_SPACE_H
#define COMPT_FREQUENCE_UNICODE_SPACE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(CF_PORTABLE_SCAN)
#include <emmintrin.h>
#endif

namespace cf {

// Raw tokens are kept to this many bytes in the Unicode mode: folding and
// composition shrink a text at most threefold, so what is kept always
// yields more than a word's 99 bytes.
inline constexpr std::size_t kMaxUnicodeRawBytes = 396;

// The length of the White_Space character beyond ASCII at `p` (U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000),
// or 0. Reads p[1] and p[2] only when `avail` says they exist.
inline std::size_t unicode_space_length(const unsigned char *p, std::size_t avail) {
    switch (p[0]) {
        case 0xC2:
            return avail >= 2 && (p[1] == 0x85 || p[1] == 0xA0) ? 2 : 0;
        case 0xE1:
            return avail >= 3 && p[1] == 0x9A && p[2] == 0x80 ? 3 : 0;
        case 0xE2:
            if (avail < 3) {
                return 0;
            }
            if (p[1] == 0x80) {
                const unsigned char c = p[2];
                return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;
            }
            return p[1] == 0x81 && p[2] == 0x9F ? 3 : 0;
        case 0xE3:
            return avail >= 3 && p[1] == 0x80 && p[2] == 0x80 ? 3 : 0;
        default:
            return 0;
    }
}

// Bit i is set when byte i of the group at `p` may start such a character.
inline std::uint64_t space_lead_mask(const unsigned char *p) {
#if defined(__SSE2__) && !defined(CF_PORTABLE_SCAN)
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        if (_mm_movemask_epi8(v) == 0) {
            continue;
        }
        const __m128i c2 = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2)));
        // 0xE1, 0xE2 and 0xE3 become 0, 1 and 2.
        const __m128i from_e1 = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(0xE1)));
        const __m128i e = _mm_cmpeq_epi8(_mm_min_epu8(from_e1, _mm_set1_epi8(2)), from_e1);
        const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(c2, e)));
        mask |= static_cast<std::uint64_t>(bits) << (16 * i);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < 64; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, p + i, sizeof v);
        if ((v & 0x8080808080808080ULL) == 0) {
            continue;
        }
        for (std::size_t j = 0; j < 8; ++j) {
            const unsigned char c = p[i + j];
            if (c == 0xC2 || (c >= 0xE1 && c <= 0xE3)) {
                mask |= std::uint64_t{1} << (i + j);
            }
        }
    }
    return mask;
#endif
}

// Whether one of the `n` bytes at `buf` may begin such a character: a piece
// of ASCII text is scanned once, not a group at a time. Reads whole groups.
inline bool has_space_leads(const unsigned char *buf, std::size_t n) {
    for (std::size_t base = 0; base < n; base += 64) {
        std::uint64_t leads = space_lead_mask(buf + base);
        if (n - base < 64) {
            leads &= ~(~std::uint64_t{0} << (n - base));
        }
        if (leads != 0) {
            return true;
        }
    }
    return false;
}

// How many bytes past the end of a block the character that may start in
// its last two bytes needs (0 to 2), so that a reader can look ahead.
inline std::size_t space_lookahead(const unsigned char *buf, std::size_t n) {
    if (n >= 1) {
        const unsigned char last = buf[n - 1];
        if (last == 0xC2) {
            return 1;
        }
        if (last >= 0xE1 && last <= 0xE3) {
            return 2;
        }
    }
    if (n >= 2) {
        const unsigned char c = buf[n - 2];
        if (c >= 0xE1 && c <= 0xE3) {
            return 1;
        }
    }
    return 0;
}

// Adds to `space`, the whitespace bits of the group at `base` of a piece of
// `n` bytes, the bytes of the White_Space characters beyond ASCII: the bytes
// of the piece up to `limit` (its data and what was read ahead) may be read.
// `spill` carries in the bits of a character that began in the group before
// (or the piece before), and out those of one that runs into the next group
// (or the next piece, which begins with the bytes read ahead). As in
// group_space_mask, the bytes past the end of a piece take the class of its
// last byte.
inline std::uint64_t add_unicode_spaces(const unsigned char *buf, std::size_t base, std::size_t n, std::size_t limit,
                                        std::uint64_t space, std::uint64_t &spill) {
    const bool whole = n - base >= 64;  // the piece fills the group
    const std::size_t used = whole ? 64 : n - base;
    const std::uint64_t data = whole ? ~std::uint64_t{0} : ~(~std::uint64_t{0} << used);
    const std::uint64_t spilled = spill & data;
    spill = 0;
    std::uint64_t leads = space_lead_mask(buf + base) & data;
    if (leads == 0 && spilled == 0) {
        return space;
    }
    space |= spilled;
    while (leads != 0) {
        const unsigned i = static_cast<unsigned>(__builtin_ctzll(leads));
        leads &= leads - 1;
        const std::size_t at = base + i;
        const std::size_t len = unicode_space_length(buf + at, limit - at);
        if (len == 0) {
            continue;
        }
        const std::uint64_t bits = (std::uint64_t{1} << len) - 1;
        space |= (bits << i) & data;
        if (i + len > used) {
            spill = bits >> (used - i);
        }
    }
    if (!whole) {
        const std::uint64_t past_end = ~data;
        space = (space >> (used - 1) & 1) != 0 ? space | past_end : space & ~past_end;
    }
    return space;
}

}  // namespace cf

#endif

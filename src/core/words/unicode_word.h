// The Unicode mode's words: a raw token read as UTF-8, folded for
// canonical caseless matching, composed (NFC), cut to 99 bytes on a
// character boundary and stripped of punctuation and symbols. Built over
// utf8proc when the library has it (CF_HAVE_UTF8PROC).
#ifndef COMPT_FREQUENCE_UNICODE_WORD_H
#define COMPT_FREQUENCE_UNICODE_WORD_H

#include <cstddef>

#include "words/normalize_token.h"

namespace cf {

// Whether this build has the Unicode mode.
bool unicode_supported();

// The Unicode version of the tables, "15.0.0" say; null without the mode.
const char *unicode_version();

// Turns the raw token `bytes` (at most kMaxUnicodeRawBytes bytes, no NUL,
// followed by 8 readable bytes, as has_high_byte reads them) into its word
// in `out`, which has room for 99 bytes plus kLoadSlack; the word is
// followed by 8 readable bytes. Only in a build with the mode.
WordView normalize_unicode_token(const char *bytes, std::size_t len, char *out);

// As above, and sets `whole` when the word is all that folding and
// composition made of the token: nothing cut, no punctuation stripped.
WordView normalize_unicode_token(const char *bytes, std::size_t len, char *out, bool &whole);

// normalize_unicode_token for a token of characters below U+0800 that
// fold alone (most of Latin, Greek, Cyrillic, Hebrew, Arabic), made from a
// table of each character's word: false, with `out` to be thrown away, for
// any other token. Only in a build with the mode.
bool normalize_simple_token(const char *bytes, std::size_t len, char *out, WordView &word);

// normalize_unicode_token, or fold_word without `strip`, with every
// character through utf8proc, none from the table of simple characters:
// the reference that the table is held to in the tests.
WordView normalize_unicode_token_in_full(const char *bytes, std::size_t len, char *out, bool strip, bool &whole);

// The word of the word-boundary rule's raw word `bytes` (as for
// normalize_unicode_token): folded, composed and cut as the Unicode mode
// does it, nothing stripped. Only in a build with the mode.
WordView fold_word(const char *bytes, std::size_t len, char *out);

// Whether one of the `len` bytes at `bytes` is 0x80 or above; reads whole
// 8-byte groups, so the bytes must be followed by 8 readable bytes.
inline bool has_high_byte(const char *bytes, std::size_t len) {
    std::uint64_t high = 0;
    for (std::size_t i = 0; i < len; i += 8) {
        high |= load8(bytes + i) & low_bytes(len - i < 8 ? len - i : 8);
    }
    return (high & 0x8080808080808080ULL) != 0;
}

}  // namespace cf

#endif

// Where text may be cut into pieces that, counted one after another, give
// the table of the whole: after whitespace, which ends a token by the byte
// rule and in the Unicode mode (whose separators hold no ASCII byte), or
// after a line feed for the word boundaries, which never span lines. A
// reader that fills pieces (a stream's, the Python package's chunks) keeps
// the bytes after the last cut for the next piece.
#ifndef COMPT_FREQUENCE_PIECE_CUT_H
#define COMPT_FREQUENCE_PIECE_CUT_H

#include <cstddef>
#include <cstring>

#include "input/file_range.h"
#include "input/tokenizer.h"
#include "input/unicode_space.h"
#include "words/word_rule.h"

namespace cf {

// The bytes of a token that the tokenizer reads by `rule`: the rest of a
// longer token changes nothing, so a reader may skip it. The word
// boundaries have no such bound: their lines are kept whole.
inline std::size_t kept_token_bytes(WordRule rule) {
    return rule == WordRule::kUnicode ? kMaxUnicodeRawBytes : kMaxWordBytes;
}

// Where a piece of `len` bytes may end: after its last whitespace byte, in
// the Unicode mode after the last byte of its last whitespace character,
// with the word-boundary rule after its last line feed; 0 when it has none.
inline std::size_t last_cut(WordRule rule, const unsigned char *buf, std::size_t len) {
    if (rule == WordRule::kBoundaries) {
        const void *lf = len > 0 ? memrchr(buf, '\n', len) : nullptr;
        return lf != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char *>(lf) - buf) + 1 : 0;
    }
    for (std::size_t c = len; c > 0; --c) {
        if (is_space_byte(buf[c - 1])) {
            return c;
        }
        if (rule == WordRule::kUnicode && ((c >= 2 && unicode_space_length(buf + c - 2, 2) == 2) ||
                                           (c >= 3 && unicode_space_length(buf + c - 3, 3) == 3))) {
            return c;
        }
    }
    return 0;
}

// The first whitespace byte (or separator) of buf[from, end), or end, for
// the two whitespace rules. In the Unicode mode a separator's first bytes
// at the very end leave it undecided: `held` tells how many of them to keep
// for the next read.
inline std::size_t first_space(WordRule rule, const unsigned char *buf, std::size_t from, std::size_t end,
                               std::size_t &held) {
    held = 0;
    for (std::size_t k = from; k < end; ++k) {
        if (is_space_byte(buf[k]) || (rule == WordRule::kUnicode && unicode_space_length(buf + k, end - k) > 0)) {
            return k;
        }
    }
    if (rule == WordRule::kUnicode) {
        held = space_lookahead(buf + from, end - from) > 0 ? (end - from >= 2 && buf[end - 1] < 0xC0 ? 2 : 1) : 0;
    }
    return end;
}

}  // namespace cf

#endif

// The word-boundary rule: text cut at the word boundaries of UAX #29 by
// ICU's word break iterator, with its dictionaries for the scripts written
// without spaces. A word is a segment that ICU marks as one (a number,
// letters, kana or ideographs); the segments of spaces, punctuation and
// symbols are no words. Built over ICU when the library has it
// (CF_HAVE_ICU), and over the Unicode mode's folding.
#ifndef COMPT_FREQUENCE_BOUNDARY_WORDS_H
#define COMPT_FREQUENCE_BOUNDARY_WORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "alloc.h"
#include "input/tokenizer.h"
#include "input/unicode_space.h"
#include "words/word_rule.h"

namespace cf {

// Whether this build has the rule (ICU and the Unicode mode's library).
bool boundaries_supported();
// ICU's version ("72.1") and the Unicode version of its data ("15.0");
// null without the rule.
const char *icu_version();
const char *icu_unicode_version();

// A line is cut into stretches of at most this many bytes, as ICU's
// iterator takes a text of less than 2^31 units and the buffers for it stay
// bounded (test builds set a tiny one, to cut often).
#ifndef CF_BOUNDARY_STRETCH_BYTES
#define CF_BOUNDARY_STRETCH_BYTES (1 << 22)
#endif
inline constexpr std::size_t kStretchBytes = CF_BOUNDARY_STRETCH_BYTES;

// Where a line of more than kStretchBytes bytes at `p` is cut: after the
// last ASCII space or tab of its first kStretchBytes bytes that an ASCII
// byte other than a space follows, a boundary that no rule looks across;
// else before the last character that starts in them. Never 0.
std::size_t stretch_cut(const unsigned char *p);

// The words of one stretch of UTF-8 text, found by ICU. Each byte that is
// not well-formed UTF-8 is read as U+FFFD alone, so that it is a boundary
// and belongs to no word.
class BoundarySegmenter {
public:
    BoundarySegmenter() = default;
    ~BoundarySegmenter();
    BoundarySegmenter(const BoundarySegmenter &) = delete;
    BoundarySegmenter &operator=(const BoundarySegmenter &) = delete;

    // Opens ICU's iterator; false when it could not (no memory).
    bool start();
    // Hands the `len` bytes at `text` (at most kStretchBytes) to the
    // iterator; false when there was no memory for them.
    bool set_text(const unsigned char *text, std::size_t len);
    // The next word of the text: its offset and length in bytes; false
    // after the last one.
    bool next(std::size_t &start, std::size_t &len);

private:
    bool reserve(std::size_t units);

    // The words of ASCII text without '_', found without ICU (see next()).
    bool next_ascii(std::size_t &start, std::size_t &len);

    void *iterator_ = nullptr;             // ICU's UBreakIterator
    std::uint16_t *units_ = nullptr;       // the text in UTF-16
    std::uint32_t *offsets_ = nullptr;     // byte offset of each unit, and of the end
    std::size_t capacity_ = 0;             // units that the buffers hold
    bool ascii_ = false;                   // the text is ASCII: a unit's offset is its index
    std::int32_t at_ = 0;                  // the boundary that the next word would start at
    const unsigned char *text_ = nullptr;  // the text, when it takes next_ascii
    std::size_t len_ = 0;
    std::size_t pos_ = 0;  // where next_ascii looks on from
};

// Whether the `len` bytes at `p` are characters that folding and
// composition leave as they are, alone or side by side: kana (but the
// combining voiced marks), the unified ideographs of the first plane and
// its extension A, and Hangul syllables; all of three bytes in UTF-8.
inline bool folds_to_itself(const unsigned char *p, std::size_t len) {
    if (len % 3 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < len; i += 3) {
        if ((p[i] & 0xF0) != 0xE0 || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) {
            return false;
        }
        const unsigned point = (p[i] & 0x0FU) << 12 | (p[i + 1] & 0x3FU) << 6 | (p[i + 2] & 0x3FU);
        const bool kana = point >= 0x3041 && point <= 0x30FF && point != 0x3097 && point != 0x3098 && point != 0x3099 &&
                          point != 0x309A;
        const bool han = (point >= 0x3400 && point <= 0x4DBF) || (point >= 0x4E00 && point <= 0x9FFF);
        const bool hangul = point >= 0xAC00 && point <= 0xD7A3;
        if (!kana && !han && !hangul) {
            return false;
        }
    }
    return true;
}

// The raw bytes of a word that its word is made of: its first
// kMaxUnicodeRawBytes bytes, cut before a character that does not fit
// whole, as folding and composition shrink a text at most threefold.
inline std::size_t raw_word_length(const unsigned char *p, std::size_t len) {
    if (len <= kMaxUnicodeRawBytes) {
        return len;
    }
    std::size_t n = kMaxUnicodeRawBytes;
    while (n > kMaxUnicodeRawBytes - 3 && (p[n] & 0xC0) == 0x80) {
        --n;
    }
    return n;
}

// Calls on_word(bytes, length) for each word of `source`, in order, while
// it returns true. The text is read a line at a time (a line feed is a
// boundary in every script), a line longer than kStretchBytes in
// stretches (see stretch_cut). The bytes are a word's raw bytes (see
// raw_word_length), followed by at least 8 readable bytes and valid only
// during the call. After a read error the line that it cut short gives no
// word.
template <class Source, class OnWord>
ScanEnd for_each_boundary_word(Source &source, OnWord &&on_word) {
    Block block;
    unsigned char *const buf = block.data();
    BoundarySegmenter segmenter;
    // A build without ICU never gets here: its start() always fails.
    // cppcheck-suppress knownConditionTrueFalse
    if (buf == nullptr || !segmenter.start()) {
        return ScanEnd::kNoMemory;
    }
    // The start of a line that runs across the end of a block.
    unsigned char *held = nullptr;
    std::size_t held_len = 0;
    std::size_t held_room = 0;
    ScanEnd end = ScanEnd::kEndOfInput;
    // Hands out the words of `len` bytes, all of a line or its end.
    auto words_of = [&](const unsigned char *text, std::size_t len) {
        if (!segmenter.set_text(text, len)) {
            end = ScanEnd::kNoMemory;
            return false;
        }
        std::size_t start = 0;
        std::size_t n = 0;
        while (segmenter.next(start, n)) {
            if (!on_word(reinterpret_cast<const char *>(text + start), raw_word_length(text + start, n))) {
                end = ScanEnd::kStopped;
                return false;
            }
        }
        return true;
    };
    // The stretches of a line's `len` bytes at `text`; with `whole`, the
    // line ends there, else what follows the last stretch waits, and its
    // length is left in `len`.
    auto stretches_of = [&](unsigned char *text, std::size_t &len, bool whole) {
        std::size_t from = 0;
        while (len - from > kStretchBytes) {
            const std::size_t cut = stretch_cut(text + from);
            if (!words_of(text + from, cut)) {
                return false;
            }
            from += cut;
        }
        if (whole) {
            return words_of(text + from, len - from);
        }
        std::memmove(text, text + from, len - from);
        len -= from;
        return true;
    };
    auto hold = [&](const unsigned char *from, std::size_t n) {
        if (held_len + n > held_room) {
            std::size_t room = held_room != 0 ? held_room : 4096;
            while (room < held_len + n) {
                room *= 2;
            }
            void *grown = reallocate(held, room + kLoadSlack);
            if (grown == nullptr) {
                end = ScanEnd::kNoMemory;
                return false;
            }
            held = static_cast<unsigned char *>(grown);
            held_room = room;
        }
        std::memcpy(held + held_len, from, n);
        held_len += n;
        std::memset(held + held_len, 0, kLoadSlack);
        return true;
    };
    auto scan = [&]() {
        do {
            const std::size_t n = source.read(buf, source.read_size());
            for (std::size_t pos = 0; pos < n;) {
                const void *lf = std::memchr(buf + pos, '\n', n - pos);
                const std::size_t stop =
                    lf != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char *>(lf) - buf) : n;
                if (lf != nullptr && held_len == 0) {
                    std::size_t len = stop - pos;
                    if (!stretches_of(buf + pos, len, true)) {
                        return;
                    }
                } else {
                    if (!hold(buf + pos, stop - pos) || !stretches_of(held, held_len, lf != nullptr)) {
                        return;
                    }
                    if (lf != nullptr) {
                        held_len = 0;
                    }
                }
                pos = lf != nullptr ? stop + 1 : n;
            }
        } while (!source.ended());
        if (source.cut_short()) {
            end = ScanEnd::kReadError;
            return;
        }
        if (held_len > 0 && !stretches_of(held, held_len, true)) {
            return;
        }
        end = source.failed() ? ScanEnd::kReadError : ScanEnd::kEndOfInput;
    };
    scan();
    release(held);
    return end;
}

// The words of `source` by `kRule`: the tokens of for_each_token, or the
// words of for_each_boundary_word; the tokens are read into `kept` when
// given (see for_each_token).
template <WordRule kRule, class Source, class OnWord>
ScanEnd scan_words(Source &source, OnWord &&on_word, Block *kept = nullptr) {
    if constexpr (kRule == WordRule::kBoundaries) {
        (void)kept;
        return for_each_boundary_word(source, std::forward<OnWord>(on_word));
    } else {
        return for_each_token<kRule == WordRule::kUnicode>(source, std::forward<OnWord>(on_word), kept);
    }
}

}  // namespace cf

#endif

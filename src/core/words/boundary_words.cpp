// The word-boundary rule over ICU: a stretch of UTF-8 is turned into the
// UTF-16 that ICU's iterator reads, with the byte offset of each unit, and
// the iterator's segments of a word status are handed out as byte spans.
#include "words/boundary_words.h"

#include "words/unicode_word.h"
#include "words/utf8.h"
#include "words/word_rule.h"

#include <cstring>

#ifdef CF_HAVE_ICU
#include <unicode/ubrk.h>
#include <unicode/uversion.h>
#endif

namespace cf {

bool rule_supported(WordRule rule) {
    switch (rule) {
        case WordRule::kBytes:
            return true;
        case WordRule::kUnicode:
            return unicode_supported();
        case WordRule::kBoundaries:
            return boundaries_supported();
    }
    return false;
}

std::size_t stretch_cut(const unsigned char *p) {
    for (std::size_t c = kStretchBytes; c > 0; --c) {
        if ((p[c - 1] == ' ' || p[c - 1] == '\t') && p[c] < 0x80 && p[c] != ' ') {
            return c;
        }
    }
    std::size_t c = kStretchBytes;
    while (c > 1 && c > kStretchBytes - 3 && (p[c] & 0xC0) == 0x80) {
        --c;
    }
    return c;
}

#if defined(CF_HAVE_ICU) && defined(CF_HAVE_UTF8PROC)

namespace {

UBreakIterator *iterator_of(void *iterator) { return static_cast<UBreakIterator *>(iterator); }

}  // namespace

bool boundaries_supported() { return true; }

const char *icu_version() { return U_ICU_VERSION; }

const char *icu_unicode_version() { return U_UNICODE_VERSION; }

BoundarySegmenter::~BoundarySegmenter() {
    if (iterator_ != nullptr) {
        ubrk_close(iterator_of(iterator_));
    }
    release(units_);
    release(offsets_);
}

bool BoundarySegmenter::start() {
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: the rules of UAX #29 and ICU's dictionaries.
    UBreakIterator *iterator = ubrk_open(UBRK_WORD, "", nullptr, 0, &status);
    if (U_FAILURE(status)) {
        if (iterator != nullptr) {
            ubrk_close(iterator);
        }
        return false;
    }
    iterator_ = iterator;
    return true;
}

bool BoundarySegmenter::reserve(std::size_t units) {
    if (units <= capacity_) {
        return true;
    }
    std::size_t room = capacity_ != 0 ? capacity_ : 1024;
    while (room < units) {
        room *= 2;
    }
    auto *new_units = static_cast<std::uint16_t *>(allocate(room * sizeof *units_));
    auto *new_offsets = static_cast<std::uint32_t *>(allocate((room + 1) * sizeof *offsets_));
    if (new_units == nullptr || new_offsets == nullptr) {
        release(new_units);
        release(new_offsets);
        return false;
    }
    release(units_);
    release(offsets_);
    units_ = new_units;
    offsets_ = new_offsets;
    capacity_ = room;
    return true;
}

namespace {

// ICU's root rules take "@" for a letter.
bool is_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '@';
}
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool ascii_without_underscore(const unsigned char *text, std::size_t len) {
    std::uint64_t high = 0;
    for (std::size_t i = 0; i < len; ++i) {
        high |= text[i];
    }
    return high < 0x80 && std::memchr(text, '_', len) == nullptr;
}

}  // namespace

// In ASCII the rules of UAX #29 that join characters into a word are few:
// letters ("@" among them, as ICU's root rules have it) and digits join
// (WB5, WB8 to WB10); "." or "'" joins two letters (WB6, WB7; ICU's rules
// no longer take ":"); ".", "'", "," or ";" joins two digits (WB11, WB12);
// and "_" (WB13), which is left to ICU, as is the status of a segment of
// "_" alone. Every other boundary stands, and a segment is a word when it
// holds a letter or a digit. The tests hold this against ICU's iterator.
bool BoundarySegmenter::next_ascii(std::size_t &start, std::size_t &len) {
    const unsigned char *t = text_;
    std::size_t i = pos_;
    while (i < len_ && !is_alnum(t[i])) {
        ++i;
    }
    if (i == len_) {
        pos_ = i;
        return false;
    }
    start = i;
    for (++i; i < len_;) {
        if (is_alnum(t[i])) {
            ++i;
            continue;
        }
        const unsigned char mid = t[i];
        if (i + 1 < len_ && (mid == '.' || mid == '\'' || mid == ',' || mid == ';')) {
            const bool digits = is_digit(t[i - 1]) && is_digit(t[i + 1]);
            const bool letters =
                !is_digit(t[i - 1]) && is_alnum(t[i + 1]) && !is_digit(t[i + 1]) && (mid == '.' || mid == '\'');
            if (digits || letters) {
                i += 2;
                continue;
            }
        }
        break;
    }
    len = i - start;
    pos_ = i;
    return true;
}

bool BoundarySegmenter::set_text(const unsigned char *text, std::size_t len) {
    text_ = nullptr;
    if (ascii_without_underscore(text, len)) {
        text_ = text;
        len_ = len;
        pos_ = 0;
        return true;
    }
    // A byte becomes at most one unit; four bytes at most two.
    if (!reserve(len)) {
        return false;
    }
    std::size_t i = 0;
    while (i < len && text[i] < 0x80) {
        units_[i] = text[i];
        ++i;
    }
    ascii_ = i == len;
    std::size_t n = i;
    if (!ascii_) {
        for (std::size_t k = 0; k < i; ++k) {
            offsets_[k] = static_cast<std::uint32_t>(k);
        }
        while (i < len) {
            std::uint32_t point = text[i];
            std::size_t step = decode_utf8(text + i, len - i, point);
            if (step == 0) {
                point = 0xFFFD;  // a byte of no character: a boundary, in no word
                step = 1;
            }
            offsets_[n] = static_cast<std::uint32_t>(i);
            if (point >= 0x10000) {
                units_[n++] = static_cast<std::uint16_t>(0xD7C0 + (point >> 10));
                offsets_[n] = static_cast<std::uint32_t>(i);
                units_[n++] = static_cast<std::uint16_t>(0xDC00 | (point & 0x3FF));
            } else {
                units_[n++] = static_cast<std::uint16_t>(point);
            }
            i += step;
        }
        offsets_[n] = static_cast<std::uint32_t>(len);
    }
    UErrorCode status = U_ZERO_ERROR;
    static_assert(sizeof(UChar) == sizeof(std::uint16_t), "UTF-16 units");
    ubrk_setText(iterator_of(iterator_), reinterpret_cast<const UChar *>(units_), static_cast<std::int32_t>(n),
                 &status);
    if (U_FAILURE(status)) {
        return false;
    }
    at_ = ubrk_first(iterator_of(iterator_));
    return true;
}

bool BoundarySegmenter::next(std::size_t &start, std::size_t &len) {
    if (text_ != nullptr) {
        return next_ascii(start, len);
    }
    UBreakIterator *iterator = iterator_of(iterator_);
    for (std::int32_t end = ubrk_next(iterator); end != UBRK_DONE; end = ubrk_next(iterator)) {
        const std::int32_t from = at_;
        at_ = end;
        const std::int32_t status = ubrk_getRuleStatus(iterator);
        if (status >= UBRK_WORD_NONE && status < UBRK_WORD_NONE_LIMIT) {
            continue;  // spaces, punctuation, symbols
        }
        const auto a = static_cast<std::size_t>(from);
        const auto b = static_cast<std::size_t>(end);
        start = ascii_ ? a : offsets_[a];
        len = (ascii_ ? b : offsets_[b]) - start;
        return true;
    }
    return false;
}

#else

bool boundaries_supported() { return false; }

const char *icu_version() { return nullptr; }

const char *icu_unicode_version() { return nullptr; }

// Never used in a build without the rule, which refuses it first.
BoundarySegmenter::~BoundarySegmenter() = default;
bool BoundarySegmenter::start() { return false; }
bool BoundarySegmenter::reserve(std::size_t) { return false; }
bool BoundarySegmenter::set_text(const unsigned char *, std::size_t) { return false; }
bool BoundarySegmenter::next(std::size_t &, std::size_t &) { return false; }
bool BoundarySegmenter::next_ascii(std::size_t &, std::size_t &) { return false; }

#endif

}  // namespace cf

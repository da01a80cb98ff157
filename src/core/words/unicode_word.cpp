// The Unicode mode's words over utf8proc: each run of well-formed UTF-8 is
// decomposed (NFD), case folded in full, decomposed again and composed
// (NFC), which is canonical caseless matching; bytes that are not UTF-8 are
// kept as they are, between the runs.
#include "words/unicode_word.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "words/utf8.h"

#ifdef CF_HAVE_UTF8PROC
#include <pthread.h>
#include <utf8proc.h>
#endif

namespace cf {

#ifdef CF_HAVE_UTF8PROC

namespace {

// Room for the code points of one run: a token's 396 bytes decompose to at
// most 1.5 code points a byte, which folding makes at most three times as
// many.
constexpr std::size_t kMaxPoints = 2048;

int combining_class(std::int32_t point) { return utf8proc_get_property(point)->combining_class; }

// Puts each run of combining marks in canonical order (a stable sort by
// combining class).
void order(std::int32_t *points, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const std::int32_t point = points[i];
        const int cc = combining_class(point);
        if (cc == 0) {
            continue;
        }
        std::size_t j = i;
        while (j > 0 && combining_class(points[j - 1]) > cc) {
            points[j] = points[j - 1];
            --j;
        }
        points[j] = point;
    }
}

// Maps each of the `n` points through utf8proc's decomposition with
// `options` into `out`; returns how many it wrote, fewer than all when
// room ran out (a token no reader gives).
std::size_t map_points(const std::int32_t *in, std::size_t n, std::int32_t *out, utf8proc_option_t options) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        int boundclass = UTF8PROC_BOUNDCLASS_START;
        const utf8proc_ssize_t written = utf8proc_decompose_char(
            in[i], out + k, static_cast<utf8proc_ssize_t>(kMaxPoints - k), options, &boundclass);
        if (written < 0 || static_cast<std::size_t>(written) > kMaxPoints - k) {
            break;
        }
        k += static_cast<std::size_t>(written);
    }
    return k;
}

bool is_punctuation_or_symbol(std::int32_t point) {
    const utf8proc_category_t category = utf8proc_category(point);
    return category >= UTF8PROC_CATEGORY_PC && category <= UTF8PROC_CATEGORY_SO;
}

// The word being built: its bytes, where each character (or kept invalid
// byte) starts, and which ones are punctuation or symbols.
struct Word {
    char *out;
    std::size_t len = 0;
    std::size_t units = 0;
    bool full = false;  // the next character would pass 99 bytes
    std::uint16_t start[kMaxWordBytes + 1] = {};
    bool strippable[kMaxWordBytes] = {};

    void add(const unsigned char *bytes, std::size_t n, bool punct) {
        if (full || len + n > kMaxWordBytes) {
            full = true;
            return;
        }
        start[units] = static_cast<std::uint16_t>(len);
        strippable[units] = punct;
        ++units;
        std::memcpy(out + len, bytes, n);
        len += n;
    }
};

// Adds the word of one run of well-formed UTF-8.
void add_run(Word &word, const unsigned char *bytes, std::size_t len) {
    std::int32_t a[kMaxPoints];
    std::int32_t b[kMaxPoints];
    std::size_t n = 0;
    for (std::size_t i = 0; i < len && n < kMaxPoints;) {
        std::uint32_t point = 0;
        i += decode_utf8(bytes + i, len - i, point);
        a[n++] = static_cast<std::int32_t>(point);
    }
    const auto stable = static_cast<utf8proc_option_t>(UTF8PROC_STABLE);
    n = map_points(a, n, b, static_cast<utf8proc_option_t>(stable | UTF8PROC_DECOMPOSE));
    order(b, n);
    n = map_points(b, n, a, static_cast<utf8proc_option_t>(stable | UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD));
    order(a, n);
    const utf8proc_ssize_t composed = utf8proc_normalize_utf32(
        a, static_cast<utf8proc_ssize_t>(n), static_cast<utf8proc_option_t>(stable | UTF8PROC_COMPOSE));
    for (utf8proc_ssize_t i = 0; i < composed && !word.full; ++i) {
        utf8proc_uint8_t encoded[4];
        const utf8proc_ssize_t size = utf8proc_encode_char(a[i], encoded);
        word.add(encoded, static_cast<std::size_t>(size), is_punctuation_or_symbol(a[i]));
    }
}

// The characters below U+0800 (ASCII, Latin, Greek, Cyrillic, Armenian,
// Hebrew, Arabic...) that a token made of such characters alone turns into
// what each would alone: assigned, neither they nor the first character of
// their decomposition, folded or not, combining (class 0, which below
// U+0800 means that no composition takes them second: see the tests), so
// that each begins a stretch that its neighbours neither reorder nor
// compose with. Built from utf8proc at the first use, through add_run.
constexpr std::int32_t kSimpleLimit = 0x800;

struct SimpleCharacter {
    char bytes[6];       // its word's characters, as UTF-8
    std::uint8_t len;    // 0: not simple
    std::uint8_t punct;  // 1 when it gives one character, of punctuation or a symbol
};

bool starts_with_starter(const std::int32_t *points, std::size_t n) {
    return n > 0 && points[0] < kSimpleLimit && combining_class(points[0]) == 0;
}

SimpleCharacter simple_character(std::int32_t point) {
    SimpleCharacter simple{};
    if (utf8proc_category(point) == UTF8PROC_CATEGORY_CN) {
        return simple;
    }
    std::int32_t decomposed[kMaxPoints];
    std::int32_t folded[kMaxPoints];
    const auto stable = static_cast<utf8proc_option_t>(UTF8PROC_STABLE);
    const std::size_t n =
        map_points(&point, 1, decomposed, static_cast<utf8proc_option_t>(stable | UTF8PROC_DECOMPOSE));
    order(decomposed, n);
    const std::size_t m = map_points(decomposed, n, folded,
                                     static_cast<utf8proc_option_t>(stable | UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD));
    if (!starts_with_starter(decomposed, n) || !starts_with_starter(folded, m)) {
        return simple;
    }
    unsigned char encoded[4];
    const auto size = static_cast<std::size_t>(utf8proc_encode_char(point, encoded));
    char out[kMaxWordBytes + kLoadSlack];
    Word word;
    word.out = out;
    add_run(word, encoded, size);
    // Left to the full path: several characters of which one strips.
    const bool punct = std::find(word.strippable, word.strippable + word.units, true) != word.strippable + word.units;
    if (word.len > sizeof simple.bytes || (punct && word.units > 1)) {
        return simple;
    }
    std::memcpy(simple.bytes, out, word.len);
    simple.len = static_cast<std::uint8_t>(word.len);
    simple.punct = punct ? 1 : 0;
    return simple;
}

// What a character below U+0800 is to a token, by the table: not simple;
// or simple, and its own word, or another word, or punctuation or a symbol
// that strips. One bit each, so that a token's classes can be or-ed.
enum SimpleClass : std::uint8_t { kNotSimple = 0, kItself = 1, kChanges = 2, kStrips = 4 };

struct SimpleTable {
    SimpleCharacter of[kSimpleLimit];
    std::uint8_t class_of[kSimpleLimit];  // a SimpleClass, in a table small enough to stay in the cache
};

// Built once, whatever the threads; through pthread_once, as the library
// may be linked into C programs, without the C++ runtime's guards.
SimpleTable simple_characters;
pthread_once_t simple_characters_once = PTHREAD_ONCE_INIT;

void build_simple_characters() {
    for (std::int32_t point = 0; point < kSimpleLimit; ++point) {
        const SimpleCharacter simple = simple_character(point);
        simple_characters.of[point] = simple;
        unsigned char encoded[4];
        const auto size = static_cast<std::size_t>(utf8proc_encode_char(point, encoded));
        const bool itself = simple.len == size && std::memcmp(simple.bytes, encoded, size) == 0;
        simple_characters.class_of[point] = simple.len == 0     ? kNotSimple
                                            : simple.punct != 0 ? kStrips
                                            : itself            ? kItself
                                                                : kChanges;
    }
}

const SimpleTable &simple_table() {
    pthread_once(&simple_characters_once, build_simple_characters);
    return simple_characters;
}

// The classes of the characters of a token, or-ed (kItself alone: the
// token is its own word, but for the cut); kNotSimple when one is not
// simple, or is no character below U+0800.
unsigned simple_classes(const SimpleTable &table, const unsigned char *p, std::size_t len) {
    unsigned classes = kItself;
    for (std::size_t i = 0; i < len;) {
        const unsigned c = p[i];
        unsigned k = 0;
        if (c < 0x80) {
            k = table.class_of[c];
            ++i;
        } else if (c - 0xC2 <= 0xDF - 0xC2 && i + 1 < len && (p[i + 1] & 0xC0) == 0x80) {
            k = table.class_of[(c & 0x1F) << 6 | (p[i + 1] & 0x3FU)];
            i += 2;
        }
        if (k == kNotSimple) {
            return kNotSimple;
        }
        classes |= k;
    }
    return classes;
}

// The length of the UTF-8 character that starts with `lead`.
std::size_t character_length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// The word of a token of simple characters alone, character by character,
// as add_run and the stripping in unicode_word would make it; false, with
// `out` to be thrown away, for any other token.
bool fold_simple(const unsigned char *p, std::size_t len, char *out, bool strip, WordView &word, bool &whole) {
    const SimpleTable &table = simple_table();
    std::size_t n = 0;      // bytes written
    std::size_t units = 0;  // characters written, a character that is no punctuation counted once
    bool full = false;
    std::size_t lead = 0;  // the length of the first character when it strips, else 0
    // Where the last two characters written start, and whether each strips:
    // a character that strips is one character alone (see simple_character).
    std::size_t last_at = 0;
    std::size_t prev_at = 0;
    bool last_strips = false;
    bool prev_strips = false;
    for (std::size_t i = 0; i < len;) {
        std::int32_t point = p[i];
        if (point < 0x80) {
            ++i;
        } else if (point >= 0xC2 && point <= 0xDF && i + 1 < len && (p[i + 1] & 0xC0) == 0x80) {
            point = (point & 0x1F) << 6 | (p[i + 1] & 0x3F);
            i += 2;
        } else {
            return false;
        }
        const SimpleCharacter &simple = table.of[point];
        if (simple.len == 0) {
            return false;
        }
        // Past the cut, the rest is only checked: a character that is not
        // simple may change the one before it.
        if (full) {
            continue;
        }
        std::size_t fit = simple.len;
        if (n + fit > kMaxWordBytes) {
            // The cut falls in or before this character: as many of its
            // characters as fit, of which none strips (see simple_character).
            const auto *bytes = reinterpret_cast<const unsigned char *>(simple.bytes);
            fit = 0;
            while (fit < simple.len && n + fit + character_length(bytes[fit]) <= kMaxWordBytes) {
                fit += character_length(bytes[fit]);
            }
            full = true;
            if (fit == 0) {
                continue;
            }
        }
        const bool strips = simple.punct != 0;
        if (units == 0 && strips) {
            lead = fit;
        }
        prev_at = last_at;
        prev_strips = last_strips;
        last_at = n;
        last_strips = strips;
        std::memcpy(out + n, simple.bytes, sizeof simple.bytes);  // within the room's slack
        n += fit;
        ++units;
    }
    if (!strip) {
        whole = !full;
        word = WordView{out, n};
        return true;
    }
    const std::size_t first = lead != 0 ? 1 : 0;
    std::size_t end = n;
    if (units > first && last_strips) {
        end = last_at;
        if (units - 1 > first && prev_strips) {
            end = prev_at;
        }
    }
    whole = !full && lead == 0 && end == n;
    word = WordView{out + lead, end - lead};
    return true;
}

// A token of at most this many bytes of simple characters is never cut:
// a character of two bytes gives at most six.
constexpr std::size_t kShortSimpleBytes = kMaxWordBytes / 3;

// The class of the simple character at `p`, of one or two bytes.
unsigned class_at(const SimpleTable &table, const unsigned char *p) {
    return table.class_of[p[0] < 0x80 ? p[0] : (p[0] & 0x1FU) << 6 | (p[1] & 0x3FU)];
}

// simple_word for a token of at most kShortSimpleBytes bytes, in one
// pass: what strips is told by the raw characters at its ends, as each of
// them gives one character alone, and the characters between are folded.
bool short_simple_word(const SimpleTable &table, const unsigned char *p, std::size_t len, char *out, bool strip,
                       WordView &word, bool &whole) {
    std::size_t from = 0;
    std::size_t to = len;
    // The ends are read ahead of the pass below, which turns down a token
    // that is not well-formed.
    if (strip && len > 0) {
        if (class_at(table, p) == kStrips) {
            from = p[0] < 0x80 ? 1 : 2;
        }
        for (int pass = 0; pass < 2 && to > from; ++pass) {
            const bool two = (p[to - 1] & 0xC0) == 0x80;
            if (two && to < from + 2) {
                return false;
            }
            const std::size_t last = two ? to - 2 : to - 1;
            if (class_at(table, p + last) != kStrips) {
                break;
            }
            to = last;
        }
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < len;) {
        const unsigned c = p[i];
        unsigned point = c;
        std::size_t k = 1;
        if (c >= 0x80) {
            if (c - 0xC2 > 0xDF - 0xC2 || i + 1 >= len || (p[i + 1] & 0xC0) != 0x80) {
                return false;
            }
            point = (c & 0x1FU) << 6 | (p[i + 1] & 0x3FU);
            k = 2;
        }
        const unsigned kind = table.class_of[point];
        if (kind == kNotSimple) {
            return false;
        }
        if (i >= from && i < to) {
            if (kind == kItself) {
                out[n] = static_cast<char>(c);
                out[n + 1] = static_cast<char>(p[i + 1]);  // the token's slack, or its next byte
                n += k;
            } else {
                const SimpleCharacter &simple = table.of[point];
                std::memcpy(out + n, simple.bytes, sizeof simple.bytes);  // within the room's slack
                n += simple.len;
            }
        }
        i += k;
    }
    whole = from == 0 && to == len;
    word = WordView{out, n};
    return true;
}

// The word of a token of simple characters alone, from the table; false
// for any other token.
bool simple_word(const unsigned char *p, std::size_t len, char *out, bool strip, WordView &word, bool &whole) {
    const SimpleTable &table = simple_table();
    if (len <= kShortSimpleBytes) {
        return short_simple_word(table, p, len, out, strip, word, whole);
    }
    const unsigned classes = simple_classes(table, p, len);
    if (classes == kNotSimple) {
        return false;
    }
    if (classes == kItself) {
        // Its own word: cut at 99 bytes, before a character of two that
        // the cut would split.
        const std::size_t n = len <= kMaxWordBytes           ? len
                              : p[kMaxWordBytes - 1] >= 0xC0 ? kMaxWordBytes - 1
                                                             : kMaxWordBytes;
        for (std::size_t i = 0; i < n; i += 8) {
            std::memcpy(out + i, p + i, 8);  // whole groups, within the token's slack and the room's
        }
        whole = n == len;
        word = WordView{out, n};
        return true;
    }
    return fold_simple(p, len, out, strip, word, whole);
}

}  // namespace

bool unicode_supported() { return true; }

const char *unicode_version() { return utf8proc_unicode_version(); }

WordView normalize_unicode_token(const char *bytes, std::size_t len, char *out) {
    bool whole = false;
    return normalize_unicode_token(bytes, len, out, whole);
}

namespace {

// The word of a raw token, stripped of its punctuation and symbols at
// either end with `strip`; from the table of simple characters where it
// can with `by_table`.
WordView unicode_word(const char *bytes, std::size_t len, char *out, bool &whole, bool strip, bool by_table = true) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    WordView simple{};
    if (by_table && simple_word(p, len, out, strip, simple, whole)) {
        return simple;
    }
    Word word;
    word.out = out;
    for (std::size_t i = 0; i < len && !word.full;) {
        std::uint32_t point = 0;
        std::size_t run = i;
        for (std::size_t step; run < len && (step = decode_utf8(p + run, len - run, point)) != 0;) {
            run += step;
        }
        if (run > i) {
            add_run(word, p + i, run - i);
            i = run;
        } else {
            word.add(p + i, 1, false);  // not UTF-8: kept as it is
            ++i;
        }
    }
    word.start[word.units] = static_cast<std::uint16_t>(word.len);
    std::size_t first = 0;
    std::size_t last = word.units;
    if (!strip) {
        whole = !word.full;
        return WordView{out, word.len};
    }
    if (last > 0 && word.strippable[0]) {
        first = 1;
    }
    for (int pass = 0; pass < 2 && last > first && word.strippable[last - 1]; ++pass) {
        --last;
    }
    whole = !word.full && first == 0 && last == word.units;
    return WordView{out + word.start[first], static_cast<std::size_t>(word.start[last] - word.start[first])};
}

}  // namespace

WordView normalize_unicode_token(const char *bytes, std::size_t len, char *out, bool &whole) {
    return unicode_word(bytes, len, out, whole, true);
}

WordView fold_word(const char *bytes, std::size_t len, char *out) {
    bool whole = false;
    return unicode_word(bytes, len, out, whole, false);
}

WordView normalize_unicode_token_in_full(const char *bytes, std::size_t len, char *out, bool strip, bool &whole) {
    return unicode_word(bytes, len, out, whole, strip, false);
}

bool normalize_simple_token(const char *bytes, std::size_t len, char *out, WordView &word) {
    bool whole = false;
    return simple_word(reinterpret_cast<const unsigned char *>(bytes), len, out, true, word, whole);
}

#else

bool unicode_supported() { return false; }

const char *unicode_version() { return nullptr; }

// Never called in a build without the mode, which refuses it first.
WordView normalize_unicode_token(const char *bytes, std::size_t len, char *out) {
    return normalize_token(bytes, len < kMaxWordBytes ? len : kMaxWordBytes, out);
}

WordView normalize_unicode_token(const char *bytes, std::size_t len, char *out, bool &whole) {
    whole = false;
    return normalize_unicode_token(bytes, len, out);
}

WordView fold_word(const char *bytes, std::size_t len, char *out) { return normalize_unicode_token(bytes, len, out); }

bool normalize_simple_token(const char *, std::size_t, char *, WordView &) { return false; }

WordView normalize_unicode_token_in_full(const char *bytes, std::size_t len, char *out, bool /*strip*/, bool &whole) {
    return normalize_unicode_token(bytes, len, out, whole);
}

#endif

}  // namespace cf

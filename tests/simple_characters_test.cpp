// The Unicode mode's table of simple characters (below U+0800, each
// folding alone) against utf8proc: tokens made of them, with capitals,
// punctuation and symbols at either end, characters that fold to several,
// and some that the table does not hold, must get the words and the
// "whole" mark that normalising each character through utf8proc gives,
// stripped or not, short or cut at 99 bytes.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "words/unicode_word.h"

namespace {

using cf_test::utf8;

struct Word {
    std::string bytes;
    bool whole;
    bool operator==(const Word &other) const { return bytes == other.bytes && whole == other.whole; }
};

std::ostream &operator<<(std::ostream &out, const Word &word) {
    return out << '"' << word.bytes << '"' << (word.whole ? " whole" : "");
}

// The token in a buffer with the slack that readers give it.
std::string padded(const std::string &token) { return token + std::string(16, '\0'); }

Word by_table(const std::string &token, bool strip) {
    const std::string in = padded(token);
    char out[cf::kMaxWordBytes + cf::kLoadSlack];
    bool whole = false;
    const cf::WordView word = strip ? cf::normalize_unicode_token(in.data(), token.size(), out, whole)
                                    : cf::fold_word(in.data(), token.size(), out);
    return Word{std::string(word.bytes, word.len), strip && whole};
}

Word in_full(const std::string &token, bool strip) {
    const std::string in = padded(token);
    char out[cf::kMaxWordBytes + cf::kLoadSlack];
    bool whole = false;
    const cf::WordView word = cf::normalize_unicode_token_in_full(in.data(), token.size(), out, strip, whole);
    return Word{std::string(word.bytes, word.len), strip && whole};
}

// Characters of every kind the table meets, most of them simple: ASCII
// letters, digits, punctuation and symbols; Latin-1 punctuation; characters
// that fold to several (ß İ ŉ ǰ ΐ); combining marks, which are not simple;
// characters beyond U+0800; bytes of no UTF-8; and letters of the scripts
// below U+0800.
std::vector<std::string> characters() {
    std::vector<std::string> pool = {"a",
                                     "z",
                                     "A",
                                     "Q",
                                     "0",
                                     ".",
                                     ",",
                                     "!",
                                     "'",
                                     "\"",
                                     "-",
                                     "$",
                                     "+",
                                     "^",
                                     "`",
                                     "|",
                                     "~",
                                     "\x01",
                                     "\xC2\xAB",
                                     "\xC2\xBB",
                                     "\xC2\xBF",
                                     "\xC2\xA1",
                                     "\xC2\xA7",
                                     "\xC2\xB0",
                                     "\xC3\x9F",
                                     "\xC4\xB0",
                                     "\xC5\x89",
                                     "\xC7\xB0",
                                     "\xCE\x90",
                                     "\xCC\x81",
                                     "\xCD\x85",
                                     "\xD6\xB0",
                                     "\xE4\xB8\x80",
                                     "\xE2\x80\x94",
                                     "\xC3",
                                     "\x80",
                                     "\xC0\xAF",
                                     "\xED\xA0\x80",
                                     "\xF0\x9F\x98\x80"};
    const unsigned long points[] = {0xC0,  0xE9,  0xFF,  0x130, 0x178, 0x1C5, 0x345, 0x390, 0x3A3,
                                    0x3C2, 0x3F4, 0x401, 0x410, 0x42F, 0x430, 0x44F, 0x451, 0x4C0,
                                    0x531, 0x587, 0x5D0, 0x627, 0x660, 0x6D4, 0x7C0, 0x7FF};
    std::transform(std::begin(points), std::end(points), std::back_inserter(pool), utf8);
    return pool;
}

TEST(SimpleCharacters, TokensGetTheWordsOfUtf8proc) {
    if (!cf::unicode_supported()) {
        GTEST_SKIP() << "built without the Unicode mode";
    }
    const std::vector<std::string> pool = characters();
    std::mt19937 random(27);
    std::vector<std::string> tokens;
    for (int i = 0; i < 40000; ++i) {
        // Mostly short tokens; some up to and past the cut.
        const std::size_t chars = random() % 8 == 0 ? 20 + random() % 50 : 1 + random() % 12;
        std::string token;
        while (token.size() < chars) {
            token += pool[random() % pool.size()];
        }
        tokens.push_back(token);
    }
    // At the length where a token may first be cut, and at the cut, where
    // a character that folds to two may be split.
    for (const char *c : {"a", "A", "\xC3\x9F", "\xD0\x96", "\xD0\xB6", "\xC5\x89", "\xCE\x90", "!"}) {
        std::string repeated;
        while (repeated.size() < 120) {
            repeated += c;
            tokens.push_back(repeated);
            tokens.push_back("\xC2\xAB" + repeated + ",.");
        }
    }
    for (const std::string &token : tokens) {
        for (const bool strip : {true, false}) {
            ASSERT_EQ(by_table(token, strip), in_full(token, strip)) << "\"" << token << "\" strip " << strip;
        }
        const std::string in = padded(token);
        char out[cf::kMaxWordBytes + cf::kLoadSlack];
        cf::WordView word{};
        if (cf::normalize_simple_token(in.data(), token.size(), out, word)) {
            ASSERT_EQ(std::string(word.bytes, word.len), in_full(token, true).bytes) << "\"" << token << "\"";
        }
    }
}

}  // namespace

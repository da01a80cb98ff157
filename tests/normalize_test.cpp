// Word normalisation: lowering, one leading and up to two trailing
// punctuation bytes, and the fixed ASCII byte classes.
#include <clocale>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "compt_frequence.h"

namespace {

std::string normalized(const std::string &token) {
    char buffer[100] = {};
    std::memcpy(buffer, token.data(), token.size());
    normalize_word(buffer);
    return buffer;
}

struct Case {
    const char *token;
    const char *word;
};

TEST(NormalizeWord, MatchesTheRule) {
    const Case cases[] = {
        {"Hello,", "hello"},
        {"(Hello!)", "hello"},
        {"THE", "the"},
        {"--dash", "-dash"},
        {"wow!!!", "wow!"},
        {"e.g.", "e.g"},
        {"don't", "don't"},
        {"well-known", "well-known"},
        {",", ""},
        {"?!", ""},
        {"...", ""},
        {"....", "."},
        {"", ""},
        {"x", "x"},
        {"\"Quoted\".", "quoted"},
        {"123", "123"},
        {"{a}", "a"},
        {"~`@[\\]^_|", "`@[\\]^"},
        // Bytes from 0x80 keep their case and are no punctuation.
        {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},
        {"caf\xE9", "caf\xE9"},
        {"\xAB"
         "mot\xBB",
         "\xAB"
         "mot\xBB"},
        // Control bytes and DEL are no punctuation either.
        {"\x01"
         "a\x7F",
         "\x01"
         "a\x7F"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(normalized(c.token), c.word) << "token: " << c.token;
    }
}

TEST(NormalizeWord, EveryByteByItself) {
    for (int c = 1; c < 256; ++c) {
        const bool punct = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
                           (c >= 0x7B && c <= 0x7E);
        const char lowered = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        const std::string token = std::string("a") + static_cast<char>(c) + "a";
        const std::string expected = std::string("a") + lowered + "a";
        EXPECT_EQ(normalized(token), expected) << "byte " << c;
        EXPECT_EQ(normalized(std::string(1, static_cast<char>(c))), punct ? "" : std::string(1, lowered))
            << "byte " << c;
    }
}

TEST(NormalizeWord, IgnoresTheHostLocale) {
    // A host program may set a locale whose classes reach past ASCII.
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr && std::setlocale(LC_ALL, "en_US.ISO-8859-1") == nullptr) {
        GTEST_SKIP() << "no other locale installed";
    }
    EXPECT_EQ(normalized("\xC9t\xE9!"), "\xC9t\xE9");
    std::setlocale(LC_ALL, "C");
}

TEST(DeleteFirstChar, ShiftsTheTerminatorToo) {
    char one[] = "x";
    deleteFirstChar(one);
    EXPECT_STREQ(one, "");
    char empty[] = "";
    deleteFirstChar(empty);
    EXPECT_STREQ(empty, "");
    char word[] = "abc";
    deleteFirstChar(word);
    EXPECT_STREQ(word, "bc");
}

}  // namespace

// Word normalisation: lowering, one leading and up to two trailing
// punctuation bytes, and the fixed ASCII byte classes, whatever the host's
// locale.
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"

namespace {

using cf_test::read_file;
using cf_test::records_of;
using cf_test::TempDir;
using cf_test::write_file;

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

// A host program may set a single-byte locale in which <ctype.h> calls bytes
// 0x80 to 0xFF letters or punctuation: ISO 8859-1, made in the test's own
// folder. Normalisation and the readers must give the bytes they give in the
// C locale.
class HostLocale : public testing::Test {
protected:
    void SetUp() override {
        const std::string command =
            "localedef -i fr_FR -f ISO-8859-1 '" + dir.file(kName) + "' > /dev/null 2>&1 < /dev/null";
        // localedef may exit with 1 for mere warnings: the files tell.
        (void)std::system(command.c_str());
        if (!cf_test::file_exists(dir.file(kName) + "/LC_CTYPE")) {
            GTEST_SKIP() << "localedef cannot make an ISO 8859-1 locale here";
        }
        const char *old = std::getenv("LOCPATH");
        had_locpath_ = old != nullptr;
        old_locpath_ = had_locpath_ ? old : "";
        setenv("LOCPATH", dir.path().c_str(), 1);
    }
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        if (had_locpath_) {
            setenv("LOCPATH", old_locpath_.c_str(), 1);
        } else {
            unsetenv("LOCPATH");
        }
    }
    // The tokens' words, and what each reader, the filter and the writer
    // make of the tokens as a corpus, in the current locale.
    std::vector<std::string> outcomes() {
        std::vector<std::string> out;
        std::string corpus_text;
        std::string stop_text;
        for (int c = 1; c < 256; ++c) {
            const std::string b(1, static_cast<char>(c));
            for (const std::string &token : {b, b + b + b, "a" + b + "A", b + "Word" + b + b, "\xC9" + b}) {
                out.push_back(normalized(token));
                corpus_text += token + " ";
                if (c >= 0x80) {
                    stop_text += token + "\n";
                }
            }
        }
        write_file(corpus, corpus_text);
        write_file(stop, stop_text);
        FrequencyCounter old_reader;
        init_frequency_counter(&old_reader);
        testing::internal::CaptureStdout();
        read_and_count_words(&old_reader, corpus.c_str());
        out.push_back(testing::internal::GetCapturedStdout());
        FrequencyCounter from_file;
        init_frequency_counter(&from_file);
        out.push_back(std::to_string(cf_count_file(&from_file, corpus.c_str(), nullptr)));
        FrequencyCounter from_text;
        init_frequency_counter(&from_text);
        out.push_back(std::to_string(cf_count_text(&from_text, corpus_text.data(), corpus_text.size(), nullptr)));
        out.push_back(table_text(old_reader));
        out.push_back(table_text(from_file));
        out.push_back(table_text(from_text));
        filter_stop_words(&old_reader, stop.c_str());
        out.push_back(std::to_string(cf_filter_stop_words(&from_file, stop.c_str(), nullptr)));
        for (FrequencyCounter *table : {&old_reader, &from_file}) {
            out.push_back(table_text(*table));
            write_results(table, results.c_str());
            out.push_back(read_file(results));
            cf_release(table);
        }
        cf_release(&from_text);
        return out;
    }
    static std::string table_text(const FrequencyCounter &table) {
        std::string text;
        for (const auto &[word, count] : records_of(table)) {
            text += word + " " + std::to_string(count) + "\n";
        }
        return text;
    }

    static constexpr const char *kName = "fr_FR.ISO-8859-1";
    TempDir dir;
    std::string corpus = dir.file("corpus.txt");
    std::string stop = dir.file("stop.txt");
    std::string results = dir.file("results.txt");
    bool had_locpath_ = false;
    std::string old_locpath_;
};

TEST_F(HostLocale, Latin1ClassesChangeNothing) {
    std::setlocale(LC_ALL, "C");
    const std::vector<std::string> in_c = outcomes();
    // The classes change with the locale, which cppcheck does not know.
    // cppcheck-suppress knownConditionTrueFalse
    if (std::setlocale(LC_ALL, kName) == nullptr || std::isalpha(0xE9) == 0 || std::ispunct(0xD7) == 0) {
        GTEST_SKIP() << "the ISO 8859-1 locale made here does not classify bytes above 0x7F";
    }
    const std::vector<std::string> in_latin1 = outcomes();
    std::setlocale(LC_ALL, "C");
    ASSERT_EQ(in_latin1.size(), in_c.size());
    for (std::size_t i = 0; i < in_c.size(); ++i) {
        EXPECT_EQ(in_latin1[i], in_c[i]) << "outcome " << i;
    }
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

// The Unicode mode through the cf_ options functions: what makes one word,
// what separates words, invalid bytes, the 99-byte cut, stop words, the
// options struct read by its size, and a build without the mode.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"

namespace {

using cf_test::Records;
using cf_test::records_of;
using cf_test::TempDir;
using cf_test::write_file;

cf_options unicode_options() {
    cf_options options;
    cf_options_init(&options);
    options.flags = CF_UNICODE;
    return options;
}

// The table that the Unicode mode makes of `text`, in order of first
// occurrence.
Records count_unicode(const std::string &text) {
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    const cf_options options = unicode_options();
    cf_error error{};
    EXPECT_EQ(cf_count_text_ex(&counter, text.data(), text.size(), &options, &error), CF_OK) << error.message;
    Records records = records_of(counter);
    cf_release(&counter);
    return records;
}

class UnicodeMode : public testing::Test {
protected:
    void SetUp() override {
        if (cf_unicode_version() == nullptr) {
            GTEST_SKIP() << "built without the Unicode mode";
        }
    }
};

TEST_F(UnicodeMode, CaselessAndCanonicalSpellingsAreOneWord) {
    const struct {
        const char *what;
        std::string text;
        Records records;
    } cases[] = {
        {"case of accented letters",
         "\303\211T\303\211 \303\211t\303\251 \303\251t\303\251",
         {{"\303\251t\303\251", 3}}},
        {"full folding: sharp s", "Stra\303\237e STRASSE strasse", {{"strasse", 3}}},
        {"capital sharp s", "\341\272\236 ss SS", {{"ss", 3}}},
        {"composed and decomposed, printed composed", "cafe\314\201 caf\303\251", {{"caf\303\251", 2}}},
        {"marks in any order, dot below composing first",
         "a\314\201\314\243 a\314\243\314\201 \341\272\241\314\201",
         {{"\341\272\241\314\201", 3}}},
        {"final sigma folds", "\316\243\316\231\316\243 \317\203\316\271\317\202", {{"\317\203\316\271\317\203", 2}}},
        {"dotted capital I", "\304\260 i\314\207", {{"i\314\207", 2}}},
        {"Kelvin and Angstrom signs", "\342\204\252 k \342\204\253 \303\245", {{"k", 2}, {"\303\245", 2}}},
        {"ligature", "\357\254\201 FI", {{"fi", 2}}},
        {"Hangul composes", "\341\204\200\341\205\241 \352\260\200", {{"\352\260\200", 2}}},
        {"ypogegrammeni put in order before it folds to iota",
         "\316\261\315\205\314\201 \316\261\314\201\315\205 \341\276\264",
         {{"\316\254\316\271", 3}}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(count_unicode(c.text), c.records) << c.what;
    }
}

TEST_F(UnicodeMode, PunctuationAndSymbolsAreCharacters) {
    const struct {
        std::string text;
        Records records;
    } cases[] = {
        {"\342\200\234quoted\342\200\235", {{"quoted", 1}}},
        {"\302\277Qu\303\251?", {{"qu\303\251", 1}}},
        {"\302\253mot\302\273\342\200\246", {{"mot", 1}}},  // two trailing only: » and …
        {"\302\253mot!\302\273\342\200\246", {{"mot!", 1}}},
        {"\342\202\254100", {{"100", 1}}},
        {"\360\237\215\225pizza\360\237\215\225", {{"pizza", 1}}},
        {"\342\200\224\342\200\224", {{"", 1}}},
        {"\"\303\251t\303\251\",", {{"\303\251t\303\251", 1}}},
        {"l\342\200\231\303\251t\303\251", {{"l\342\200\231\303\251t\303\251", 1}}},
        // A word that keeps punctuation is not the word of a token that
        // reads as it does.
        {"\302\241\302\241\303\251\302\241\302\241\302\241 \302\241\303\251\302\241",
         {{"\302\241\303\251\302\241", 1}, {"\303\251", 1}}},
        // Nor is it so with ASCII punctuation after it, which a word of its
        // own bytes would lose; and only two trailing bytes go.
        {"\303\251\302\273\302\273\302\273 \303\251\302\273, \303\251t\303\251 \303\251t\303\251,,, \303\251t\303\251.",
         {{"\303\251\302\273", 1}, {"\303\251", 1}, {"\303\251t\303\251", 2}, {"\303\251t\303\251,", 1}}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(count_unicode(c.text), c.records) << c.text;
    }
}

TEST_F(UnicodeMode, WhiteSpaceBeyondAsciiSeparatesWords) {
    const char *const separators[] = {
        "\302\205",     "\302\240",     "\341\232\200", "\342\200\200", "\342\200\201", "\342\200\202", "\342\200\203",
        "\342\200\204", "\342\200\205", "\342\200\206", "\342\200\207", "\342\200\210", "\342\200\211", "\342\200\212",
        "\342\200\250", "\342\200\251", "\342\200\257", "\342\201\237", "\343\200\200",
    };
    for (const char *s : separators) {
        EXPECT_EQ(count_unicode(std::string("\303\251t\303\251") + s + "ETE" + s + s + "a" + s),
                  (Records{{"\303\251t\303\251", 1}, {"ete", 1}, {"a", 1}}))
            << s;
    }
    // Not White_Space: zero width space, Mongolian vowel separator, BOM,
    // the information separators, and neighbours of the real ones.
    for (const char *s : {"\342\200\213", "\341\240\216", "\357\273\277", "\034", "\342\200\214", "\342\200\260",
                          "\342\201\236", "\343\200\201", "\302\204", "\302\241"}) {
        const Records records = count_unicode(std::string("a") + s + "b");
        ASSERT_EQ(records.size(), 1U) << s;
        EXPECT_EQ(records[0].second, 1) << s;
    }
}

TEST_F(UnicodeMode, InvalidBytesStayAndNeverMatchUtf8) {
    const struct {
        std::string text;
        Records records;
    } cases[] = {
        {"\377 \377", {{"\377", 2}}},
        // The invalid byte stays where it was; the runs around it are words
        // of their own, folded and composed each on its own.
        {"\303\211\377\303\211 \303\251\377\303\251", {{"\303\251\377\303\251", 2}}},
        {"e\377\314\201", {{"e\377\314\201", 1}}},
        // Overlong, surrogate, past U+10FFFF, truncated, stray continuation.
        {"\300\257A", {{"\300\257a", 1}}},
        {"\340\200\257A \360\200\200\257A", {{"\340\200\257a", 1}, {"\360\200\200\257a", 1}}},
        {"\355\240\200X", {{"\355\240\200x", 1}}},
        {"\364\220\200\200", {{"\364\220\200\200", 1}}},
        {"\342\200 \342\200", {{"\342\200", 2}}},
        {"\200Z", {{"\200z", 1}}},
        // A separator's lead without its tail separates nothing.
        {"a\342\200b a\343\200\200b", {{"a\342\200b", 1}, {"a", 1}, {"b", 1}}},
        // Invalid bytes are not punctuation.
        {"\"\377\"", {{"\377", 1}}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(count_unicode(c.text), c.records) << c.text;
    }
}

TEST_F(UnicodeMode, WordsAreCutAt99BytesOnACharacterBoundary) {
    const auto repeat = [](const std::string &s, std::size_t n) {
        std::string r;
        for (std::size_t i = 0; i < n; ++i) {
            r += s;
        }
        return r;
    };
    const struct {
        const char *what;
        std::string text;
        std::string word;
    } cases[] = {
        {"a character across byte 99 is left out", repeat("\303\251", 60), repeat("\303\251", 49)},
        {"folding longer, the cut comes after it", repeat("\303\237", 60), repeat("ss", 49) + "s"},
        {"folding shorter keeps more characters", repeat("\342\204\252", 120), repeat("k", 99)},
        {"decomposed input is cut composed", repeat("e\314\201", 60), repeat("\303\251", 49)},
        {"the cut comes before the stripping", repeat("\303\251", 48) + "!!!!", repeat("\303\251", 48) + "!"},
        {"an ASCII token is cut as in the default mode", repeat("A", 150) + "\303\251", repeat("a", 99)},
        {"invalid bytes count one each", repeat("\377", 120), repeat("\377", 99)},
        {"so do a surrogate's", repeat("a", 97) + "\355\240\200", repeat("a", 97) + "\355\240"},
        {"past 396 bytes nothing is read", repeat("\342\204\252", 132) + "\377", repeat("k", 99)},
        // I folds to i and a dot above, which a dot below after it, put
        // first, turns into a longer character: the cut comes before it.
        {"a mark past the cut changes the character before it", repeat("a", 97) + "\304\260\314\243", repeat("a", 97)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(count_unicode(c.text + " " + c.text), (Records{{c.word, 2}})) << c.what;
    }
    // A NUL ends the token, as in the default mode.
    EXPECT_EQ(count_unicode(std::string("\303\211t\303\251\0ignored \303\251t\303\251", 20)),
              (Records{{"\303\251t\303\251", 2}}));
}

TEST_F(UnicodeMode, AsciiTextCountsAsInTheDefaultMode) {
    std::string text;
    unsigned state = 7;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1103515245U + 12345U;
        const char pool[] = "aAbB.,!?'-\"(z)\t\n\v\f\r ";
        text += pool[(state >> 16) % (sizeof pool - 1)];
        if ((state >> 8) % 97 == 0) {
            text += std::string(120, 'Q');
        }
    }
    FrequencyCounter plain;
    init_frequency_counter(&plain);
    ASSERT_EQ(cf_count_text(&plain, text.data(), text.size(), nullptr), CF_OK);
    EXPECT_EQ(count_unicode(text), records_of(plain));
    cf_release(&plain);
}

TEST_F(UnicodeMode, ATokenWithAByteBeyondAsciiIsFoldedWhereverItLies) {
    // ASCII groups of 64 bytes take the byte rule's path: a token that
    // holds a capital beyond ASCII in one group is folded all the same,
    // however it lies across the groups, and at the end of the input.
    const std::string e_acute = "\303\251";
    const std::string capital = "\303\211";
    const std::string x70(70, 'X');
    const std::string lower70(70, 'x');
    for (std::size_t lead = 0; lead < 130; ++lead) {
        const std::string text = std::string(lead, ' ') + capital + x70 + " " + x70 + capital + "\n" + x70 + capital +
                                 x70 + " " + capital + x70;
        EXPECT_EQ(
            count_unicode(text),
            (Records{{e_acute + lower70, 2}, {lower70 + e_acute, 1}, {lower70 + e_acute + std::string(27, 'x'), 1}}))
            << lead;
    }
    // A token read across the end of a block, its capital in the first.
    for (std::size_t before : {1U, 2U, 70U}) {
        TempDir dir;
        write_file(dir.file("in.txt"), std::string(131072 - before, ' ') + capital + x70 + " ");
        std::FILE *stream = std::fopen(dir.file("in.txt").c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        FrequencyCounter counter;
        init_frequency_counter(&counter);
        const cf_options options = unicode_options();
        EXPECT_EQ(cf_count_stream_ex(&counter, stream, "in.txt", &options, nullptr), CF_OK);
        std::fclose(stream);
        EXPECT_EQ(records_of(counter), (Records{{e_acute + lower70, 1}})) << before;
        cf_release(&counter);
    }
}

TEST_F(UnicodeMode, SeparatorsAcrossBlockEndsOfAStream) {
    // The stream is read in blocks of 128 KiB: a separator straddles the
    // end of the first block, by one and by two bytes, or ends it.
    for (std::size_t before : {1U, 2U, 3U}) {
        TempDir dir;
        std::string text(131072 - before, 'x');
        text += "\343\200\200\303\211t\303\251 \303\251t\303\251\342\200\257\303\251T\303\211";
        write_file(dir.file("in.txt"), text);
        std::FILE *stream = std::fopen(dir.file("in.txt").c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        FrequencyCounter counter;
        init_frequency_counter(&counter);
        const cf_options options = unicode_options();
        EXPECT_EQ(cf_count_stream_ex(&counter, stream, "in.txt", &options, nullptr), CF_OK);
        std::fclose(stream);
        EXPECT_EQ(records_of(counter), (Records{{std::string(99, 'x'), 1}, {"\303\251t\303\251", 3}})) << before;
        cf_release(&counter);
    }
}

// A pipe that someone watches is read as its bytes come: a separator may
// be cut between two reads anywhere, and is read whole all the same.
TEST_F(UnicodeMode, SeparatorsAcrossTheReadsOfATricklingPipe) {
    const std::vector<std::string> writes = {"\303\251t\303\251\343", "\200", "\200\303\211T\303\211\342\200",
                                             "\257\303\211t\303\251 x\302", "\240y"};
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        for (const std::string &w : writes) {
            EXPECT_EQ(write(fds[1], w.data(), w.size()), static_cast<ssize_t>(w.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        close(fds[1]);
    });
    std::FILE *stream = fdopen(fds[0], "rb");
    ASSERT_NE(stream, nullptr);
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    cf_options options = unicode_options();
    int reads = 0;
    options.progress = [](void *context, unsigned long long) { ++*static_cast<int *>(context); };
    options.progress_context = &reads;
    EXPECT_EQ(cf_count_stream_ex(&counter, stream, "pipe", &options, nullptr), CF_OK);
    writer.join();
    std::fclose(stream);
    EXPECT_EQ(records_of(counter), (Records{{"\303\251t\303\251", 3}, {"x", 1}, {"y", 1}}));
    EXPECT_GE(reads, 5);
    cf_release(&counter);
}

TEST_F(UnicodeMode, ASeparatorsLeadAtTheEndOfTheInputIsNoSeparator) {
    // Past the last block's end lie the bytes of the block before.
    std::string text(131072, 'y');
    text[11] = '\240';
    text += " abcdefghi\302";
    const Records records = count_unicode(text);
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[1], (std::pair<std::string, int>{"abcdefghi\302", 1}));
    // Nor when the input ends one byte past a block, inside what was read
    // ahead: that byte is still counted.
    std::string short_tail(131070, 'a');
    short_tail += " \343z";
    EXPECT_EQ(count_unicode(short_tail), (Records{{std::string(99, 'a'), 1}, {"\343z", 1}}));
}

TEST_F(UnicodeMode, StopWordsAreWordsOfTheMode) {
    TempDir dir;
    write_file(dir.file("stop.txt"), "\303\211T\303\211\343\200\200Stra\303\237e\n\302\253cafe\314\201\302\273");
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    const std::string text = "\303\251t\303\251 strasse caf\303\251 mot \303\211t\303\251";
    const cf_options options = unicode_options();
    ASSERT_EQ(cf_count_text_ex(&counter, text.data(), text.size(), &options, nullptr), CF_OK);
    cf_error error{};
    ASSERT_EQ(cf_filter_stop_words_ex(&counter, dir.file("stop.txt").c_str(), &options, &error), CF_OK);
    EXPECT_EQ(records_of(counter), (Records{{"\303\251t\303\251", 0}, {"strasse", 0}, {"caf\303\251", 0}, {"mot", 1}}));
    // A missing file fails as it does without the flag.
    ASSERT_EQ(cf_filter_stop_words_ex(&counter, "/nonexistent/stop", &options, &error), CF_ERROR_OPEN);
    cf_release(&counter);
}

TEST(UnicodeOptions, OptionsAreReadAsFarAsTheirSizeGoes) {
    const std::string text = "\303\211T\303\211 \303\251t\303\251";
    const auto count = [&](const cf_options *options, cf_status expected) {
        FrequencyCounter counter;
        init_frequency_counter(&counter);
        cf_error error{};
        EXPECT_EQ(cf_count_text_ex(&counter, text.data(), text.size(), options, &error), expected);
        Records records = records_of(counter);
        cf_release(&counter);
        return records;
    };
    const Records bytes_as_they_are{{"\303\211t\303\211", 1}, {"\303\251t\303\251", 1}};
    EXPECT_EQ(count(nullptr, CF_OK), bytes_as_they_are);
    cf_options options = unicode_options();
    options.size = offsetof(cf_options, flags);  // a caller that knows no flags
    EXPECT_EQ(count(&options, CF_OK), bytes_as_they_are);
    options = unicode_options();
    options.flags = CF_UNICODE | 0x80000000U;  // a flag of a later library
    EXPECT_EQ(count(&options, CF_ERROR_UNSUPPORTED), Records{});
    options.flags = CF_UNICODE;
    if (cf_unicode_version() != nullptr) {
        EXPECT_STREQ(cf_unicode_version(), "15.0.0");
        EXPECT_EQ(count(&options, CF_OK), (Records{{"\303\251t\303\251", 2}}));
    }
}

// A flag of a later library is refused by every call that takes options,
// with its own message and no errno, as no system call failed.
TEST(UnicodeOptions, AnUnknownFlagIsRefusedWithoutASystemError) {
    TempDir dir;
    write_file(dir.file("words.txt"), "a");
    const std::string name = dir.file("words.txt");
    const char *names[] = {name.c_str()};
    cf_options options;
    cf_options_init(&options);
    options.flags = 0x80000000U;
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    const auto refused = [](cf_status status, const cf_error &error) {
        EXPECT_EQ(status, CF_ERROR_UNSUPPORTED);
        EXPECT_EQ(error.status, CF_ERROR_UNSUPPORTED);
        EXPECT_EQ(error.system_error, 0);
        EXPECT_STREQ(error.message, "Erreur : option non prise en charge.");
    };
    cf_error error{};
    error.system_error = -1;
    refused(cf_count_text_ex(&counter, "a", 1, &options, &error), error);
    error.system_error = -1;
    refused(cf_count_files(&counter, names, 1, &options, &error), error);
    error.system_error = -1;
    refused(cf_count_file_range(&counter, names[0], 0, 1, &options, &error), error);
    EXPECT_EQ(counter.count, 0);
    cf_release(&counter);
}

// A wrong call is refused as by the functions without options, before
// the options are looked at.
TEST(UnicodeOptions, MisuseComesBeforeTheOptions) {
    cf_options options;
    cf_options_init(&options);
    options.flags = 0x80000000U;
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    EXPECT_EQ(cf_count_text_ex(nullptr, "a", 1, &options, nullptr), CF_ERROR_MISUSE);
    EXPECT_EQ(cf_count_text_ex(&counter, nullptr, 1, &options, nullptr), CF_ERROR_MISUSE);
    EXPECT_EQ(cf_count_stream_ex(&counter, nullptr, "x", &options, nullptr), CF_ERROR_MISUSE);
    EXPECT_EQ(cf_filter_stop_words_ex(&counter, nullptr, &options, nullptr), CF_ERROR_MISUSE);
    EXPECT_EQ(cf_count_text_ex(&counter, nullptr, 0, &options, nullptr), CF_ERROR_UNSUPPORTED);
    cf_release(&counter);
}

// A build without the Unicode library refuses the mode everywhere, with
// its status and message, having counted or zeroed nothing.
TEST(UnicodeOptions, ABuildWithoutTheModeSaysSo) {
    if (cf_unicode_version() != nullptr) {
        GTEST_SKIP() << "built with the Unicode mode";
    }
    TempDir dir;
    write_file(dir.file("words.txt"), "a");
    FrequencyCounter counter = cf_test::make_table({{"a", 3}});
    const cf_options options = unicode_options();
    cf_error error{};
    EXPECT_EQ(cf_count_text_ex(&counter, "a b", 3, &options, &error), CF_ERROR_UNSUPPORTED);
    EXPECT_STREQ(error.message, "Erreur : mode Unicode non pris en charge par cette biblioth\303\250que.");
    std::FILE *stream = std::fopen(dir.file("words.txt").c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(cf_count_stream_ex(&counter, stream, "words.txt", &options, &error), CF_ERROR_UNSUPPORTED);
    EXPECT_EQ(std::fgetc(stream), 'a');  // nothing was read
    std::fclose(stream);
    EXPECT_EQ(cf_filter_stop_words_ex(&counter, dir.file("words.txt").c_str(), &options, &error), CF_ERROR_UNSUPPORTED);
    const std::string name = dir.file("words.txt");
    const char *names[] = {name.c_str()};
    EXPECT_EQ(cf_count_files(&counter, names, 1, &options, &error), CF_ERROR_UNSUPPORTED);
    EXPECT_STREQ(error.message, "Erreur : mode Unicode non pris en charge par cette biblioth\303\250que.");
    EXPECT_EQ(cf_count_file_range(&counter, names[0], 0, 1, &options, &error), CF_ERROR_UNSUPPORTED);
    EXPECT_EQ(records_of(counter), (Records{{"a", 3}}));
    cf_release(&counter);
}

}  // namespace

// The word-boundary rule (CF_WORDS_BOUNDARIES): what a word is, invalid
// bytes, the cut at 99 bytes, stop words, and every cutting of the input
// (ranges, threads, stream pieces, long lines) against the one-call table.
// Built again with tiny pieces and stretches, and with each allocation
// failing in turn.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"

#ifdef CF_ALLOCATION_FAULTS
#include "alloc.h"
#endif

namespace {

using cf_test::Records;
using cf_test::records_of;
using cf_test::take;
using cf_test::TempDir;
using cf_test::write_file;

cf_options boundary_options(unsigned threads = 1) {
    cf_options options;
    cf_options_init(&options);
    options.words = CF_WORDS_BOUNDARIES;
    options.threads = threads;
    return options;
}

// The table of one call over the bytes.
Records text_table(const std::string &text) {
    FrequencyCounter table;
    init_frequency_counter(&table);
    const cf_options options = boundary_options();
    EXPECT_EQ(cf_count_text_ex(&table, text.data(), text.size(), &options, nullptr), CF_OK);
    return take(table);
}

class BoundaryWords : public testing::Test {
protected:
    void SetUp() override {
        if (cf_icu_version() == nullptr) {
            GTEST_SKIP() << "built without ICU";
        }
    }
    TempDir dir;
};

struct Case {
    const char *name;
    std::string text;
    Records words;
};

// What ICU gives for the Japanese, Thai and Chinese sentences was checked by
// eye once: each piece is a word of its language.
TEST_F(BoundaryWords, SegmentsOfAWordStatusAreTheWords) {
    const Case cases[] = {
        {"dashes and apostrophes", "l'homme\xe2\x80\x94la", {{"l'homme", 1}, {"la", 1}}},
        {"hyphen", "dit-il", {{"dit", 1}, {"il", 1}}},
        {"a number keeps its point", "3.14 et 3,14.", {{"3.14", 1}, {"et", 1}, {"3,14", 1}}},
        {"Japanese",
         "\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xaf\xe6\x97\xa5\xe6\x9c\xac\xe3\x81\xae\xe9\xa6\x96\xe9\x83\xbd\xe3\x81\xa7"
         "\xe3\x81\x99",
         {{"\xe6\x9d\xb1\xe4\xba\xac", 1},
          {"\xe3\x81\xaf", 1},
          {"\xe6\x97\xa5\xe6\x9c\xac", 1},
          {"\xe3\x81\xae", 1},
          {"\xe9\xa6\x96\xe9\x83\xbd", 1},
          {"\xe3\x81\xa7\xe3\x81\x99", 1}}},
        {"Thai",
         "\xe0\xb8\xaa\xe0\xb8\xa7\xe0\xb8\xb1\xe0\xb8\xaa\xe0\xb8\x94\xe0\xb8\xb5\xe0\xb8\x84\xe0\xb8\xa3\xe0\xb8\xb1"
         "\xe0\xb8\x9a",
         {{"\xe0\xb8\xaa\xe0\xb8\xa7\xe0\xb8\xb1\xe0\xb8\xaa\xe0\xb8\x94\xe0\xb8\xb5", 1},
          {"\xe0\xb8\x84\xe0\xb8\xa3\xe0\xb8\xb1\xe0\xb8\x9a", 1}}},
        {"case folded and composed, nothing stripped",
         "D\xc3\x89J\xc3\x80 de\xcc\x81ja\xcc\x80 _x Stra\xc3\x9f"
         "e STRASSE",
         {{"d\xc3\xa9j\xc3\xa0", 2}, {"_x", 1}, {"strasse", 2}}},
        {"punctuation, symbols and spaces alone", "... !! \xe2\x80\x94 ? $ \xe2\x82\xac \t\r\n\n", {}},
        {"empty", "", {}},
        {"an invalid byte is a boundary in no word",
         "a\xff"
         "b \xe3\x81x \xef\xbf\xbd",
         {{"a", 1}, {"b", 1}, {"x", 1}}},
        {"a mark after an invalid byte joins no word", "x\xcc\x81\xff\xcc\x81y", {{"x\xcc\x81", 1}, {"y", 1}}},
        {"kana and jamo are composed",
         "\xe3\x81\x8b\xe3\x82\x99 \xe1\x84\x80\xe1\x85\xa1",
         {{"\xe3\x81\x8c", 1}, {"\xea\xb0\x80", 1}}},
        {"a NUL is a boundary", std::string("ab\0cd", 5), {{"ab", 1}, {"cd", 1}}},
        {"lines", "one two\r\nTwo\n\nthree", {{"one", 1}, {"two", 2}, {"three", 1}}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text_table(c.text), c.words) << c.name;
    }
}

// ASCII text takes a path of its own, without ICU; a letter beyond ASCII
// on the same line sends the line through ICU's iterator, which must find
// the same words in it: on random lines of the characters that the rules
// of UAX #29 treat apart.
TEST_F(BoundaryWords, ASCIITextHasTheWordsThatICUFinds) {
    std::mt19937 rng(11);
    const std::string alphabet = "aZq09..''',,;;::__-\"!? \t\r";
    for (int round = 0; round < 20000; ++round) {
        std::string line;
        for (std::size_t n = rng() % 16; n > 0; --n) {
            line += alphabet[rng() % alphabet.size()];
        }
        Records expected = text_table(line);
        expected.emplace_back("\xc3\xa9", 1);
        ASSERT_EQ(text_table(line + " \xc3\xa9"), expected) << "line \"" << line << "\"";
    }
}

// A word is cut to 99 bytes before the first character that does not fit,
// however long its segment (past the raw bytes the counter keeps too). Not
// with stretches shorter than a word.
#ifndef CF_BOUNDARY_STRETCH_BYTES
TEST_F(BoundaryWords, ALongWordIsCutAt99BytesOnACharacterBoundary) {
    std::string e_acute;
    for (int i = 0; i < 300; ++i) {
        e_acute += "\xc3\x89";
    }
    std::string cut;
    for (int i = 0; i < 49; ++i) {
        cut += "\xc3\xa9";
    }
    const Case cases[] = {
        {"two-byte letters", e_acute + " " + e_acute.substr(0, 100), {{cut, 2}}},
        {"ASCII", std::string(150, 'A') + " " + std::string(99, 'a'), {{std::string(99, 'a'), 2}}},
        {"past 396 raw bytes", std::string(5000, 'z'), {{std::string(99, 'z'), 1}}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text_table(c.text), c.words) << c.name;
    }
}
#endif

TEST_F(BoundaryWords, AnUnknownRuleIsUnsupportedAndAnOlderCallerGetsTheDefault) {
    FrequencyCounter table;
    init_frequency_counter(&table);
    cf_options options = boundary_options();
    options.words = 2;
    cf_error error{};
    EXPECT_EQ(cf_count_text_ex(&table, "a", 1, &options, &error), CF_ERROR_UNSUPPORTED);
    EXPECT_EQ(error.system_error, 0);
    EXPECT_EQ(table.count, 0);
    // A caller whose options end before `words` reads by the byte rule.
    options = boundary_options();
    options.size = offsetof(cf_options, words);
    ASSERT_EQ(cf_count_text_ex(&table, "dit-il", 6, &options, nullptr), CF_OK);
    EXPECT_EQ(take(table), (Records{{"dit-il", 1}}));
    // CF_UNICODE beside the rule changes nothing.
    options = boundary_options();
    options.flags = CF_UNICODE;
    ASSERT_EQ(cf_count_text_ex(&table, "dit-il", 6, &options, nullptr), CF_OK);
    EXPECT_EQ(take(table), (Records{{"dit", 1}, {"il", 1}}));
}

TEST(BoundaryWordsWithout, ABuildWithoutICURefusesTheRule) {
    if (cf_icu_version() != nullptr) {
        EXPECT_STREQ(cf_icu_version(), "72.1");  // Debian 12's ICU, which the tests are written for
        EXPECT_NE(cf_icu_unicode_version(), nullptr);
        GTEST_SKIP() << "built with ICU";
    }
    EXPECT_EQ(cf_icu_unicode_version(), nullptr);
    FrequencyCounter table;
    init_frequency_counter(&table);
    const cf_options options = boundary_options();
    cf_error error{};
    EXPECT_EQ(cf_count_text_ex(&table, "a", 1, &options, &error), CF_ERROR_UNSUPPORTED);
    EXPECT_EQ(error.system_error, 0);
    EXPECT_EQ(table.count, 0);
}

// The stop words are read as the text is: "DÉJÀ" zeroes "déjà", and
// "l'Homme—dit" zeroes both of its words.
TEST_F(BoundaryWords, StopWordsAreReadByTheSameRule) {
    FrequencyCounter table;
    init_frequency_counter(&table);
    const cf_options options = boundary_options();
    const std::string text = "d\xc3\xa9j\xc3\xa0 l'homme dit il reste";
    ASSERT_EQ(cf_count_text_ex(&table, text.data(), text.size(), &options, nullptr), CF_OK);
    const std::string stop = dir.file("stop");
    write_file(stop,
               "D\xc3\x89J\xc3\x80\nl'Homme\xe2\x80\x94"
               "dit\n");
    ASSERT_EQ(cf_filter_stop_words_ex(&table, stop.c_str(), &options, nullptr), CF_OK);
    EXPECT_EQ(take(table), (Records{{"d\xc3\xa9j\xc3\xa0", 0}, {"l'homme", 0}, {"dit", 0}, {"il", 1}, {"reste", 1}}));
}

// Counts [offset, offset + length) of the file by the rule into the table.
void count_range(FrequencyCounter &table, const std::string &file, unsigned long long offset,
                 unsigned long long length) {
    const cf_options options = boundary_options();
    FrequencyCounter part;
    init_frequency_counter(&part);
    ASSERT_EQ(cf_count_file_range(&part, file.c_str(), offset, length, &options, nullptr), CF_OK) << offset;
    ASSERT_EQ(cf_merge(&table, &part, nullptr), CF_OK);
    cf_release(&part);
}

// A range holds the lines that start in it: cut in two at every byte, a
// small file's ranges merged in order give its table, and a range in which
// no line starts gives nothing.
TEST_F(BoundaryWords, RangesCutAtEveryByteMergeToTheWhole) {
    const std::string text =
        "l'homme\xe2\x80\x94la\n\nA\xff"
        "b dit-il\r\n\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xaf 3.14\nx\ny\nlast";
    const std::string file = dir.file("cut");
    write_file(file, text);
    const Records expected = text_table(text);
    ASSERT_EQ(expected.size(), 12U);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        FrequencyCounter table;
        init_frequency_counter(&table);
        count_range(table, file, 0, cut);
        count_range(table, file, cut, text.size() - cut + 5);  // past the end: to the end
        ASSERT_EQ(take(table), expected) << "cut at " << cut;
    }
    FrequencyCounter table;
    init_frequency_counter(&table);
    count_range(table, file, 1, 5);  // inside the first line
    EXPECT_EQ(take(table), Records{});
    count_range(table, file, 3, 17);  // the empty line and the third one start in it
    EXPECT_EQ(take(table), (Records{{"a", 1}, {"b", 1}, {"dit", 1}, {"il", 1}}));
}

// Lines of words in several scripts, invalid bytes, long words, and lines
// longer than a stream's piece or a stretch, with and without spaces.
// "Hello" and a polite particle, in Thai.
const char kThai[] =
    "\xe0\xb8\xaa\xe0\xb8\xa7\xe0\xb8\xb1\xe0\xb8\xaa\xe0\xb8\x94\xe0\xb8\xb5\xe0\xb8\x84\xe0\xb8\xa3\xe0\xb8\xb1"
    "\xe0\xb8\x9a";

std::string boundary_corpus(unsigned seed, std::size_t words) {
    std::mt19937 rng(seed);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    static const char *const kWords[] = {
        "l'homme\xe2\x80\x94la",
        "Dit-il",
        "3.14",
        "\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xaf\xe6\x97\xa5\xe6\x9c\xac\xe3\x81\xae\xe9\xa6\x96\xe9\x83\xbd",
        kThai,
        "D\xc3\x89J\xc3\x80",
        "\xd0\x9c\xd0\xb8\xd1\x80!",
        "a\xff\x62",  // "a", an invalid byte, "b"
        "\xe3\x81",
        "word",
    };
    static const char *const kGaps[] = {" ", " ", " ", ", ", "\t", "\n", "\r\n", "\xe2\x80\x94", "\xe3\x80\x82"};
    std::string text;
    for (std::size_t i = 0; i < words; ++i) {
        switch (pick(40)) {
            case 0:
                text += std::string(50 + pick(400), 'L');
                break;
            case 1:
                for (std::size_t k = 200 + pick(3000); k > 0; --k) {  // a long line of Chinese
                    text += "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97";
                }
                break;
            default:
                text += kWords[pick(sizeof kWords / sizeof *kWords)];
        }
        text += kGaps[pick(sizeof kGaps / sizeof *kGaps)];
    }
    return text;
}

// The last total that a progress function was told.
struct LastTotal {
    unsigned long long bytes = 0;
    static void tell(void *self, unsigned long long bytes) { static_cast<LastTotal *>(self)->bytes = bytes; }
};

// Files cut into ranges and small ones grouped, on 1 to 17 threads, and the
// same bytes as a stream cut into pieces: each gives the one-call table.
TEST_F(BoundaryWords, FilesAndStreamsOnThreadsGiveTheOneThreadTable) {
    std::vector<std::string> names;
    std::string all;
#ifdef CF_PIECE_MIN_BYTES
    const std::size_t sizes[] = {3, 400, 1, 2000, 6000};  // tiny pieces: cut everywhere all the same
#else
    const std::size_t sizes[] = {3, 400, 1, 20000, 60000};
#endif
    for (std::size_t i = 0; i < 5; ++i) {
        std::string text = boundary_corpus(static_cast<unsigned>(i) + 1, sizes[i]);
        text += '\n';  // a file's end ends its last line
        names.push_back(dir.file("f" + std::to_string(i)));
        write_file(names.back(), text);
        all += text;
    }
    std::vector<const char *> list(names.size());
    std::transform(names.begin(), names.end(), list.begin(), [](const std::string &name) { return name.c_str(); });
    const Records expected = text_table(all);
    ASSERT_GT(expected.size(), 30U);
#ifndef CF_PIECE_MIN_BYTES
    ASSERT_GT(all.size(), 2U << 20);  // ranges of at least 1 MiB in the default build too
#endif
    const std::string one = dir.file("one");
    write_file(one, all);
    for (unsigned threads = 1; threads <= 17; ++threads) {
        LastTotal seen;
        cf_options options = boundary_options(threads);
        options.progress = &LastTotal::tell;
        options.progress_context = &seen;
        FrequencyCounter table;
        init_frequency_counter(&table);
        ASSERT_EQ(cf_count_files(&table, list.data(), list.size(), &options, nullptr), CF_OK);
        EXPECT_EQ(take(table), expected) << threads << " threads, files";
        EXPECT_EQ(seen.bytes, all.size()) << threads << " threads, files";
        std::FILE *stream = std::fopen(one.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        init_frequency_counter(&table);
        ASSERT_EQ(cf_count_stream_ex(&table, stream, "one", &options, nullptr), CF_OK);
        std::fclose(stream);
        EXPECT_EQ(take(table), expected) << threads << " threads, stream";
    }
}

// A line far longer than a stretch is cut after a space, where no rule
// looks across: its words are those of the short line repeated.
TEST_F(BoundaryWords, ALongLineIsCutWhereNoWordIsCut) {
    std::string line;
    for (int i = 0; i < 200000; ++i) {
        line += "l'Homme dit-il 3,14 \xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xaf _x\xe2\x80\x94y ";
    }
    EXPECT_EQ(text_table(line), (Records{{"l'homme", 200000},
                                         {"dit", 200000},
                                         {"il", 200000},
                                         {"3,14", 200000},
                                         {"\xe6\x9d\xb1\xe4\xba\xac", 200000},
                                         {"\xe3\x81\xaf", 200000},
                                         {"_x", 200000},
                                         {"y", 200000}}));
}

#ifdef CF_ALLOCATION_FAULTS
// With each allocation failing in turn, a count fails for memory and holds
// the table of a prefix of the words: here one word a line, in several
// scripts, so that the prefixes are the tables of the first lines.
TEST_F(BoundaryWords, EachFailedAllocationLeavesAPrefix) {
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i) {
        const std::string n = std::to_string(i % 150);
        lines.push_back(i % 3 == 0 ? "D\xc3\x89J\xc3\x80" + n : i % 3 == 1 ? "Wort" + n : "\xe6\x9d\xb1\xe4\xba\xac");
        lines.push_back(
            "Stra\xc3\x9f"
            "enbahnhaltestellenwartehaeuschen" +
            n);
    }
    std::string all;
    std::vector<Records> prefixes;
    prefixes.push_back(Records{});
    for (const std::string &line : lines) {
        all += line + "\n";
        prefixes.push_back(text_table(all));
    }
    const std::string file = dir.file("lines");
    write_file(file, all);
    const cf_options options = boundary_options(1);
    const auto run = [&](FrequencyCounter *table, int how) {
        const char *names[] = {file.c_str()};
        return how == 0 ? cf_count_text_ex(table, all.data(), all.size(), &options, nullptr)
                        : cf_count_files(table, names, 1, &options, nullptr);
    };
    for (int how = 0; how < 2; ++how) {
        cf::fail_allocation(0);
        FrequencyCounter table;
        init_frequency_counter(&table);
        ASSERT_EQ(run(&table, how), CF_OK);
        const long needed = cf::fail_allocation(0);
        EXPECT_EQ(take(table), prefixes.back());
        for (long n = 1; n <= needed; ++n) {
            init_frequency_counter(&table);
            cf::fail_allocation(n);
            const cf_status status = run(&table, how);
            cf::fail_allocation(0);
            ASSERT_EQ(status, CF_ERROR_MEMORY) << "allocation " << n;
            const Records records = take(table);
            EXPECT_NE(std::find(prefixes.begin(), prefixes.end(), records), prefixes.end()) << "allocation " << n;
        }
    }
}
#endif

}  // namespace

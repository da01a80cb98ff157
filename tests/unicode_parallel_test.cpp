// The Unicode mode on many threads: files cut into ranges, small files
// grouped, streams cut into pieces, and ranges counted one by one and
// merged, all against the one-thread Unicode table of the same bytes. The
// corpora put multi-byte separators, invalid bytes and long tokens across
// every cut. Built again with tiny odd pieces, so that cuts fall everywhere.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"

namespace {

using cf_test::Records;
using cf_test::records_of;
using cf_test::take;
using cf_test::TempDir;
using cf_test::write_file;

cf_options unicode_options(unsigned threads) {
    cf_options options;
    cf_options_init(&options);
    options.flags = CF_UNICODE;
    options.threads = threads;
    return options;
}

// The one-thread Unicode table of the bytes.
Records text_table(const std::string &text) {
    FrequencyCounter table;
    init_frequency_counter(&table);
    const cf_options options = unicode_options(1);
    EXPECT_EQ(cf_count_text_ex(&table, text.data(), text.size(), &options, nullptr), CF_OK);
    return take(table);
}

// The White_Space characters beyond ASCII, and bytes that look like them.
const char *const kSeparators[] = {"\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x8a",
                                   "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
const char *const kNearMisses[] = {"\xe2\x80\x8b", "\xe3\x80\x81", "\xc2\xa1", "\xe2\x80", "\xc2", "\xe3\x80", "\x80"};

// A corpus whose tokens are separated mostly by the separators beyond
// ASCII, in long stretches without an ASCII space: words that fold
// together, invalid bytes, NUL, tokens near 99 and 396 bytes and longer
// than a piece.
std::string unicode_corpus(unsigned seed, std::size_t tokens) {
    std::mt19937 rng(seed);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    static const char *const words[] = {"\xc3\x89t\xc3\xa9",
                                        "\xc3\xa9t\xc3\xa9",
                                        "E\xcc\x81t\xc3\xa9",
                                        "Stra\303\237e",
                                        "STRASSE",
                                        "\xd0\x9c\xd0\xb8\xd1\x80",
                                        "\xd0\xbc\xd0\xb8\xd1\x80!",
                                        "word",
                                        "\302\253caf\303\251\302\273",
                                        "\xff\xfe",
                                        "a\0b"};
    std::string text;
    for (std::size_t i = 0; i < tokens; ++i) {
        switch (pick(10)) {
            case 0: {
                // Near 99 bytes after folding, near 396 raw, or past a piece.
                static const std::size_t lengths[] = {49, 50, 51, 197, 198, 199, 700, 3000};
                const std::size_t n = lengths[pick(8)];
                for (std::size_t k = 0; k < n; ++k) {
                    text += pick(2) == 0 ? "\xc3\x89" : "x";
                }
                break;
            }
            case 1:
                text += kNearMisses[pick(7)];
                text += "w" + std::to_string(pick(50));
                break;
            default: {
                const std::string word = words[pick(11)];
                text += word == "a" ? std::string("a\0b", 3) : word;
                break;
            }
        }
        const std::size_t gap = pick(40);
        if (gap == 0) {
            text += ' ';  // the only ASCII whitespace, and rare
        } else if (gap == 1) {
            text += "\xe2\x80\xa8\xc2\xa0\xe3\x80\x80";  // a run of them
        } else {
            text += kSeparators[pick(10)];
        }
    }
    return text;
}

// The last total that a progress function was told.
struct LastTotal {
    unsigned long long bytes = 0;
    static void tell(void *self, unsigned long long bytes) { static_cast<LastTotal *>(self)->bytes = bytes; }
};

class UnicodeParallel : public testing::Test {
protected:
    void SetUp() override {
        if (cf_unicode_version() == nullptr) {
            GTEST_SKIP() << "built without the Unicode mode";
        }
    }
    TempDir dir;
};

// Large files cut into ranges and small ones grouped, on 1 to 17 threads,
// and the same bytes as a stream cut into pieces; the progress ends at the
// bytes of the input, each byte counted once although the ranges look on
// past both of their ends.
TEST_F(UnicodeParallel, FilesAndStreamsGiveTheOneThreadTable) {
    std::vector<std::string> names;
    std::string all;
    // Small files that the threads take whole, and files large enough
    // for ranges in both builds of this test.
    const std::size_t sizes[] = {3, 40, 2500, 1, 30000};
    for (std::size_t i = 0; i < 5; ++i) {
        const std::string text = unicode_corpus(static_cast<unsigned>(i) + 1, sizes[i]);
        names.push_back(dir.file("f" + std::to_string(i)));
        write_file(names.back(), text);
        all += text;
        all += ' ';  // a file's end ends its last token
    }
    std::vector<const char *> list(names.size());
    std::transform(names.begin(), names.end(), list.begin(), [](const std::string &name) { return name.c_str(); });
    const Records expected = text_table(all);
    ASSERT_GT(expected.size(), 100U);
    ASSERT_GT(all.size(), 2U << 20);  // ranges of at least 1 MiB in the default build too
    const std::string one = dir.file("one");
    write_file(one, all);
    for (unsigned threads = 1; threads <= 17; ++threads) {
        LastTotal seen;
        cf_options options = unicode_options(threads);
        options.progress = &LastTotal::tell;
        options.progress_context = &seen;
        FrequencyCounter table;
        init_frequency_counter(&table);
        ASSERT_EQ(cf_count_files(&table, list.data(), list.size(), &options, nullptr), CF_OK);
        EXPECT_EQ(take(table), expected) << threads << " threads, files";
        EXPECT_EQ(seen.bytes, all.size() - names.size()) << threads << " threads, files";
        std::FILE *stream = std::fopen(one.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        init_frequency_counter(&table);
        ASSERT_EQ(cf_count_stream_ex(&table, stream, "one", &options, nullptr), CF_OK);
        std::fclose(stream);
        EXPECT_EQ(take(table), expected) << threads << " threads, stream";
        EXPECT_EQ(seen.bytes, all.size()) << threads << " threads, stream";
    }
}

// A token that fills a stream's piece is skipped to its end, even when the
// separator after it comes in two reads: with tiny pieces, the reads after
// a full piece end at byte 1598, which these lengths put inside it.
TEST_F(UnicodeParallel, ASeparatorAfterATokenLongerThanAPieceEndsIt) {
    const std::string file = dir.file("long");
    const cf_options options = unicode_options(2);
    for (const char *sep : {"\xc2\xa0", "\xe3\x80\x80"}) {
        for (std::size_t length = 1590; length <= 1600; ++length) {
            const std::string text = std::string(length, 'L') + sep + "next";
            write_file(file, text);
            std::FILE *stream = std::fopen(file.c_str(), "rb");
            ASSERT_NE(stream, nullptr);
            FrequencyCounter table;
            init_frequency_counter(&table);
            ASSERT_EQ(cf_count_stream_ex(&table, stream, "long", &options, nullptr), CF_OK);
            std::fclose(stream);
            EXPECT_EQ(take(table), text_table(text)) << length;
        }
    }
}

// Counts [offset, offset + length) of the file in the Unicode mode into
// the table.
void count_range(FrequencyCounter &table, const std::string &file, unsigned long long offset,
                 unsigned long long length) {
    const cf_options options = unicode_options(1);
    FrequencyCounter part;
    init_frequency_counter(&part);
    ASSERT_EQ(cf_count_file_range(&part, file.c_str(), offset, length, &options, nullptr), CF_OK) << offset;
    ASSERT_EQ(cf_merge(&table, &part, nullptr), CF_OK);
    cf_release(&part);
}

// A small file cut in two at every byte: each separator, invalid byte and
// token edge lies across a range start, and the ranges merged in order
// give the whole file's table.
TEST_F(UnicodeParallel, RangesCutAtEveryByteMergeToTheWhole) {
    std::string text = "\xe3\x80\x80lead";
    for (const char *sep : kSeparators) {
        text += std::string("\xc3\x89t\xc3\xa9") + sep + "x" + sep + sep + "\xe2\x80" + sep + "\xc2";
    }
    for (const char *miss : kNearMisses) {
        text += std::string("y") + miss + "z ";
    }
    text += std::string(120, 'q') + "\xc2\xa0" + std::string(400, 'r') + "\xe2\x80\xa9" + "end\xe2\x80";
    const std::string file = dir.file("cut");
    write_file(file, text);
    const Records expected = text_table(text);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        FrequencyCounter table;
        init_frequency_counter(&table);
        count_range(table, file, 0, cut);
        count_range(table, file, cut, text.size() - cut + 5);  // past the end: to the end
        ASSERT_EQ(take(table), expected) << "cut at " << cut;
    }
}

// A larger corpus cut at random points into many ranges, some of one byte.
TEST_F(UnicodeParallel, RandomRangesMergeToTheWhole) {
    const std::string text = unicode_corpus(99, 600);
    const std::string file = dir.file("corpus");
    write_file(file, text);
    const Records expected = text_table(text);
    std::mt19937 rng(7);
    for (int round = 0; round < 8; ++round) {
        FrequencyCounter table;
        init_frequency_counter(&table);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t length = round % 2 == 0 ? 1 + rng() % 9 : 1 + rng() % 5000;
            count_range(table, file, at, length);
            at += length;
        }
        ASSERT_EQ(take(table), expected) << "round " << round;
    }
}

// A read error past the range's last token is not its failure; one inside
// a token is.
TEST_F(UnicodeParallel, ARangeEndsAtTheEndOfItsLastToken) {
    const std::string file = dir.file("small");
    write_file(file,
               "ab\xc2\xa0"
               "cd\xe3\x80\x80"
               "ef");
    const cf_options options = unicode_options(1);
    const auto range = [&](unsigned long long offset, unsigned long long length) {
        FrequencyCounter table;
        init_frequency_counter(&table);
        EXPECT_EQ(cf_count_file_range(&table, file.c_str(), offset, length, &options, nullptr), CF_OK);
        return take(table);
    };
    EXPECT_EQ(range(0, 1), (Records{{"ab", 1}}));
    EXPECT_EQ(range(1, 3), Records{});  // inside "ab" and the separator
    EXPECT_EQ(range(3, 1), Records{});  // the separator's last byte
    EXPECT_EQ(range(4, 1), (Records{{"cd", 1}}));
    EXPECT_EQ(range(6, 3), Records{});               // U+3000 alone
    EXPECT_EQ(range(7, 2), Records{});               // its last two bytes
    EXPECT_EQ(range(8, 100), (Records{{"ef", 1}}));  // starts right after it
}

}  // namespace

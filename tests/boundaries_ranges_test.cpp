// Ranges of a file read by the word-boundary rule own the lines that start
// in them: cut anywhere and merged in order, they give the table of the
// whole file. The cases put a range's cut and its first line feed where
// the reader's blocks begin and end.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "input/tokenizer.h"
#include "test_support.h"

namespace {

using cf_test::Records;
using cf_test::records_of;
using cf_test::TempDir;

struct Case {
    const char *what;
    std::string text;
    std::vector<unsigned long long> cuts;  // where each range starts, the first at 0
    Records expected;
};

const std::string kBlockOfB(cf::kBlockBytes - 1, 'b');
const std::string kLongWord = "a" + std::string(98, 'b');  // "a" and the block of b cut at 99 bytes

TEST(BoundaryRanges, CutAnywhereAndMergedGiveTheWholeFile) {
    if (cf_icu_version() == nullptr) {
        GTEST_SKIP() << "built without the word-boundary rule";
    }
    const Case cases[] = {
        {"a range's first line feed the last byte of its first block",
         "a" + kBlockOfB + "\nlost words\n",
         {0, 1},
         {{kLongWord, 1}, {"lost", 1}, {"words", 1}}},
        {"the same, the next line the range's last",
         "a" + kBlockOfB + "\n\xE5\x8C\x97\xE4\xBA\xAC",
         {0, 1},
         {{kLongWord, 1}, {"\xE5\x8C\x97\xE4\xBA\xAC", 1}}},
        {"a range starting at a line", "ab cd\nef\n", {0, 6}, {{"ab", 1}, {"cd", 1}, {"ef", 1}}},
        {"ranges inside one line", "ab cd ef\ngh", {0, 2, 4, 9, 10}, {{"ab", 1}, {"cd", 1}, {"ef", 1}, {"gh", 1}}},
        {"a cut between CR and LF", "ab\r\ncd\r\n", {0, 3}, {{"ab", 1}, {"cd", 1}}},
    };
    TempDir dir;
    const std::string file = dir.file("text.txt");
    cf_options options;
    cf_options_init(&options);
    options.words = CF_WORDS_BOUNDARIES;
    for (const Case &c : cases) {
        cf_test::write_file(file, c.text);
        FrequencyCounter merged;
        init_frequency_counter(&merged);
        for (std::size_t i = 0; i < c.cuts.size(); ++i) {
            const unsigned long long length = i + 1 < c.cuts.size() ? c.cuts[i + 1] - c.cuts[i] : ~0ULL;
            FrequencyCounter part;
            init_frequency_counter(&part);
            ASSERT_EQ(cf_count_file_range(&part, file.c_str(), c.cuts[i], length, &options, nullptr), CF_OK) << c.what;
            ASSERT_EQ(cf_merge(&merged, &part, nullptr), CF_OK);
            cf_release(&part);
        }
        EXPECT_EQ(records_of(merged), c.expected) << c.what;
        cf_release(&merged);
    }
}

}  // namespace

// The n-gram reader's size check and counting, and string joining.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"

namespace {

using cf_test::make_table;
using cf_test::Records;
using cf_test::records_of;
using cf_test::TempDir;
using cf_test::write_file;

// Each test gets its own folder and word file, so a table holds only what that test seeds and
// reads.
class NgramReader : public testing::Test {
protected:
    TempDir dir;
    std::string file = dir.file("words.txt");

    // Returns the table after one reading of `text`, seeded with `before`. The records are taken
    // before the cleanup releases the counter, and an accepted size must print nothing.
    Records count(const std::string &text, int size, const Records &before = {}) {
        write_file(file, text);
        FrequencyCounter counter = make_table(before);
        testing::internal::CaptureStdout();
        read_and_count_ngrams(&counter, file.c_str(), size);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        Records records = records_of(counter);
        cleanup_frequency_counter(&counter);
        return records;
    }
};

TEST_F(NgramReader, SizeUpToTheWordCountIsAccepted) {
    std::string text;
    for (int i = 0; i < 250; ++i) {
        text += "w ";
    }
    EXPECT_EQ(count(text, 250), (Records{{"w", 250}}));
    // The lone "!" normalises to an empty word, yet counts as the fourth word, so size 4 passes.
    EXPECT_EQ(count("The the the, !", 4), (Records{{"the", 3}, {"", 1}}));
    // Counts add to a filled table: "the" goes from 2 to 5 and "cat" keeps its place.
    EXPECT_EQ(count("The the the,", 3, {{"cat", 1}, {"the", 2}}), (Records{{"cat", 1}, {"the", 5}}));
    EXPECT_EQ(count(" \n", 0), Records{});
    // A negative size passes the check, and the words are still counted singly.
    EXPECT_EQ(count("a b", -5), (Records{{"a", 1}, {"b", 1}}));
    // A word is cut to 99 bytes; the other 51 are dropped and do not become a word of their own.
    EXPECT_EQ(count(std::string(150, 'x') + " x", 2), (Records{{std::string(99, 'x'), 1}, {"x", 1}}));
}

using NgramReaderDeathTest = NgramReader;

TEST_F(NgramReaderDeathTest, SizeAboveTheWordCountIsRefusedOnStandardOutput) {
    const struct {
        std::string text;
        int size;
    } cases[] = {{"a b c d e", 6}, {"", 1}, {" \t ", 1}, {"x", 2147483647}};
    const std::string out = dir.file("stdout.txt");
    for (const auto &c : cases) {
        write_file(file, c.text);
        FrequencyCounter counter;
        init_frequency_counter(&counter);
        // Standard error stays empty; the message goes to standard output.
        EXPECT_EXIT(
            {
                if (std::freopen(out.c_str(), "w", stdout) != nullptr) {
                    // The redirection happens in the death test's child process, so the parent's
                    // own output stays untouched. Opening with "w" empties the file, so no case
                    // can pass on the message of the one before.
                    read_and_count_ngrams(&counter, file.c_str(), c.size);
                }
            },
            testing::ExitedWithCode(1), "^$")
            << c.size;
        EXPECT_EQ(cf_test::read_file(out), "Error: n-gram size exceeds word count\n") << c.size;
    }
}

TEST_F(NgramReaderDeathTest, MissingFileGivesTwoMessagesAndNoSizeCheck) {
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    const std::string missing = dir.file("missing.txt");
    // Size 1000 would exceed any count here, but the failed opening ends the program first.
    EXPECT_EXIT(read_and_count_ngrams(&counter, missing.c_str(), 1000), testing::ExitedWithCode(1),
                "^Error opening file: No such file or directory\nErreur : Impossible d'ouvrir le fichier " + missing +
                    "\\.\n$");
}

TEST(ConcatenateStrings, EachStringFollowedByABlank) {
    const char *const strings[] = {"a", "b", "", "c"};
    const struct {
        // The blank after the last string stays, an empty string leaves two blanks in a row, and a
        // negative count acts as zero.
        int count;
        const char *joined;
    } cases[] = {{4, "a b  c "}, {2, "a b "}, {1, "a "}, {0, ""}, {-3, ""}};
    for (const auto &c : cases) {
        // The old content shows that joining overwrites the buffer, even when there is nothing to
        // join.
        char result[16] = "leftover";
        concatenate_strings(strings, c.count, result);
        EXPECT_STREQ(result, c.joined) << c.count;
    }
    char result[4] = "xyz";
    // With count 0 the null array is not read, but the result is still terminated.
    concatenate_strings(nullptr, 0, result);
    EXPECT_STREQ(result, "");
}

}  // namespace

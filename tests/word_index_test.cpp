// The word index as a thread of a threaded count uses it: it counts
// exactly as the index of a one-thread count, and its large slot arrays,
// mapped of their own, are unmapped as it outgrows them (faults builds,
// which count the mapped bytes).
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "alloc.h"
#include "table/word_index.h"

namespace {

using Records = std::vector<std::pair<std::string, int>>;

// Enough distinct words that the slot arrays pass the size that is mapped,
// each word counted as often as its number's last digit says, plus one.
constexpr int kWords = 50000;

std::string word_of(int i) { return (i % 3 == 0 ? "a-longer-word-" : "w") + std::to_string(i); }

// Padded copies made outside the module's allocator, so that the faults
// build fails only the index's own allocations.
const char *lend_copy(void * /*context*/, cf::WordView word, const cf::WordKey & /*key*/, std::size_t /*record*/) {
    char *copy = static_cast<char *>(std::calloc((word.len + 8) & ~std::size_t{7}, 1));
    std::memcpy(copy, word.bytes, word.len);
    return copy;
}
const cf::WordLender kLender{&lend_copy, nullptr, nullptr};

#ifdef CF_ALLOCATION_FAULTS
// The bytes mapped when count_words last had counted all its words.
long long mapped_when_counted = 0;
#endif

// Counts the words into `table`; false when the index reports a failure,
// the table then holding the words before it. With `lend`, the records
// take copies made by lend_copy.
bool count_words(FrequencyCounter *table, bool among_threads, bool lend = false, int words = kWords) {
    cf::WordIndex index(table);
    if (among_threads) {
        index.among_threads();
    }
    if (lend) {
        index.lend_from(&kLender);
    }
    if (index.start().failed()) {
        return false;
    }
    char padded[cf::kMaxWordBytes + cf::kLoadSlack] = {};
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < words; ++i) {
            if (i % 10 < round) {
                continue;
            }
            const std::string word = word_of(i);
            std::memcpy(padded, word.data(), word.size());
            const cf::WordView view{padded, word.size()};
            if (index.count(view, cf::key_of(view)) == cf::WordIndex::kNone) {
                return false;
            }
        }
    }
#ifdef CF_ALLOCATION_FAULTS
    mapped_when_counted = cf::mapped_bytes();
#endif
    return true;
}

Records records_of(const FrequencyCounter &table) {
    Records records;
    for (int i = 0; i < table.count; ++i) {
        records.emplace_back(table.words[i].word, table.words[i].frequency);
    }
    return records;
}

Records counted(bool among_threads) {
    FrequencyCounter table;
    init_frequency_counter(&table);
    EXPECT_TRUE(count_words(&table, among_threads));
    Records records = records_of(table);
    cleanup_frequency_counter(&table);
    return records;
}

TEST(WordIndexAmongThreads, CountsAsTheOneThreadIndexDoes) {
    const Records alone = counted(false);
    ASSERT_EQ(alone.size(), static_cast<std::size_t>(kWords));
    EXPECT_EQ(alone[7], std::make_pair(word_of(7), 8));
    EXPECT_EQ(counted(true), alone);
}

// An array of 2^19 slots or more gives its pages back while its slots move
// to the next one, a step at a time: every word keeps its count.
TEST(WordIndex, KeepsEveryWordThroughTheGrowthOfItsLargestArrays) {
    constexpr int kMany = 400000;  // past 3/4 of 2^19 slots
    for (const bool among_threads : {false, true}) {
        FrequencyCounter table;
        init_frequency_counter(&table);
        ASSERT_TRUE(count_words(&table, among_threads, false, kMany));
        ASSERT_EQ(table.count, kMany);
        int wrong = 0;
        int first_wrong = -1;
        for (int i = 0; i < kMany; ++i) {
            if (table.words[i].word != word_of(i) || table.words[i].frequency != i % 10 + 1) {
                first_wrong = wrong++ == 0 ? i : first_wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "among threads: " << among_threads << ", first at record " << first_wrong;
        cleanup_frequency_counter(&table);
    }
}

#ifdef CF_ALLOCATION_FAULTS
// The slot arrays past the mapped size are mapped while the index counts,
// and every one of them, outgrown or not, is unmapped by its end.
TEST(WordIndexAmongThreads, GivesItsMappedArraysBack) {
    const long long before = cf::mapped_bytes();
    FrequencyCounter table;
    init_frequency_counter(&table);
    EXPECT_TRUE(count_words(&table, true));
    cleanup_frequency_counter(&table);
    EXPECT_GE(mapped_when_counted - before, 50000 * 20) << "bytes mapped while counting";
    EXPECT_EQ(cf::mapped_bytes(), before);
    (void)counted(false);
    EXPECT_EQ(cf::mapped_bytes(), before) << "the one-thread index maps nothing of this size";
}

// On one thread too, slot arrays of 2 MiB or more are mapped (in huge
// pages), and given back.
TEST(WordIndexAlone, GivesItsHugeArraysBack) {
    const long long before = cf::mapped_bytes();
    FrequencyCounter table;
    init_frequency_counter(&table);
    EXPECT_TRUE(count_words(&table, false, false, 110000));
    EXPECT_EQ(table.count, 110000);
    cleanup_frequency_counter(&table);
    EXPECT_EQ(mapped_when_counted - before, 262144 * 24) << "262,144 slots of 24 bytes mapped while counting";
    EXPECT_EQ(cf::mapped_bytes(), before);
}

// Whichever allocation fails, mapped or not, the table holds the words
// counted before the failure, with their counts.
TEST(WordIndexAmongThreads, AFailedAllocationLeavesThePrefix) {
    cf::fail_allocation(0);
    FrequencyCounter whole;
    init_frequency_counter(&whole);
    ASSERT_TRUE(count_words(&whole, true, true));
    const long needed = cf::fail_allocation(0);
    cleanup_frequency_counter(&whole);
    int failed = 0;
    for (long n = 1; n <= needed; ++n) {
        FrequencyCounter table;
        init_frequency_counter(&table);
        cf::fail_allocation(n);
        const bool done = count_words(&table, true, true);
        cf::fail_allocation(0);
        const Records records = records_of(table);
        for (std::size_t r = 0; r < records.size(); ++r) {
            ASSERT_EQ(records[r].first, word_of(static_cast<int>(r))) << "allocation " << n;
        }
        failed += done ? 0 : 1;
        cleanup_frequency_counter(&table);
    }
    EXPECT_GT(failed, 0);
}
#endif

}  // namespace

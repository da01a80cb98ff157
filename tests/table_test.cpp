// The word table: recording, ordering and release.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"

namespace {

using cf_test::make_table;
using cf_test::Records;
using cf_test::records_of;

TEST(RecordWord, CountsInOrderOfFirstOccurrence) {
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    EXPECT_EQ(counter.words, nullptr);
    for (const char *word : {"a", "b", "a", "", "b", "a", ""}) {
        record_word(&counter, word);
    }
    EXPECT_EQ(records_of(counter), (Records{{"a", 3}, {"b", 2}, {"", 2}}));
    cleanup_frequency_counter(&counter);
}

// The record keeps a copy of its own: the caller's buffer, changed and
// recorded again, makes a second record and leaves the first as it was.
TEST(RecordWord, StoresACopy) {
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    char word[] = "mot";
    record_word(&counter, word);
    word[0] = 'b';
    record_word(&counter, word);
    EXPECT_EQ(records_of(counter), (Records{{"mot", 1}, {"bot", 1}}));
    EXPECT_NE(counter.words[0].word, word);
    EXPECT_NE(counter.words[1].word, word);
    cleanup_frequency_counter(&counter);
}

TEST(RecordWordDeathTest, CountsUpToIntMaxThenRefuses) {
    FrequencyCounter counter = make_table({{"b", 3}, {"a", INT_MAX - 1}});
    record_word(&counter, "a");
    EXPECT_EQ(records_of(counter), (Records{{"b", 3}, {"a", INT_MAX}}));
    EXPECT_EXIT(record_word(&counter, "a"), testing::ExitedWithCode(1),
                "^Erreur : capacit\303\251 du compteur d\303\251pass\303\251e \\(plus de 2147483647\\)\\.\n$");
    cleanup_frequency_counter(&counter);
}

TEST(SortWords, FallingCountThenAscendingBytes) {
    FrequencyCounter counter = make_table({{"banana", 2},
                                           {"and", 3},
                                           {"abc", 1},
                                           {"zero", 0},
                                           {"the", 5},
                                           {"apple", 2},
                                           {"ab", 1},
                                           {"\xE9t\xE9", 1},
                                           {"", 1},
                                           {"Zed", 1},
                                           {"9", 1}});
    sort_words_by_frequency(&counter);
    EXPECT_EQ(records_of(counter), (Records{{"the", 5},
                                            {"and", 3},
                                            {"apple", 2},
                                            {"banana", 2},
                                            {"", 1},
                                            {"9", 1},
                                            {"Zed", 1},
                                            {"ab", 1},
                                            {"abc", 1},
                                            {"\xE9t\xE9", 1},
                                            {"zero", 0}}));
    cleanup_frequency_counter(&counter);
}

// Ties between words whose first eight bytes agree: the bytes after them
// decide, unsigned, and a word sorts before the longer words it begins.
TEST(SortWords, TiesPastTheFirstEightBytes) {
    const Records sorted = {{"abcdefgh\xE9", 2},      {"abcdefg", 1},           {"abcdefgh", 1},
                            {"abcdefgha", 1},         {"abcdefgha\x01", 1},     {"abcdefghaa", 1},
                            {"abcdefghijklmnop0", 1}, {"abcdefghijklmnop1", 1}, {"abcdefghijklmnop1z", 1},
                            {"abcdefghz", 1},         {"abcdefgh\xE9", 1},      {"abcdefgh\xE9\xE9", 1}};
    FrequencyCounter counter = make_table(Records(sorted.rbegin(), sorted.rend()));
    sort_words_by_frequency(&counter);
    EXPECT_EQ(records_of(counter), sorted);
    cleanup_frequency_counter(&counter);
    // compare_word_frequency, which the sort falls back on, orders them alike.
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const WordFrequency before{const_cast<char *>(sorted[i - 1].first.c_str()), sorted[i - 1].second};
        const WordFrequency after{const_cast<char *>(sorted[i].first.c_str()), sorted[i].second};
        EXPECT_LT(compare_word_frequency(&before, &after), 0) << sorted[i].first;
        EXPECT_GT(compare_word_frequency(&after, &before), 0) << sorted[i].first;
    }
}

// Tables large enough that words of one count are put in buckets by their
// bytes: words that end at each byte, that share their first eight bytes,
// that hold bytes above 0x7F, and counts on both sides of 1024, in the
// order that compare_word_frequency gives.
TEST(SortWords, ManyWordsOrderAsTheComparison) {
    Records records;
    const std::string letters = "ab\xE9";
    // Every word of up to six of these bytes, then words past the first
    // eight bytes of one of them.
    std::vector<std::string> words{""};
    for (std::size_t i = 0; words[i].size() < 6; ++i) {
        const std::string stem = words[i];
        std::transform(letters.begin(), letters.end(), std::back_inserter(words),
                       [&stem](char letter) { return stem + letter; });
    }
    const std::string tails[] = {"a", "b", "\xE9", "ab", "\xE9\xE9\x61"};
    std::transform(std::begin(tails), std::end(tails), std::back_inserter(words),
                   [](const std::string &tail) { return "ab\xE9\x61\x62\xE9\x61\x62" + tail; });
    const int counts[] = {1, 2, 1023, 1024, 1025, 7000, 1, INT_MAX};
    for (std::size_t i = 0; i < words.size(); ++i) {
        records.emplace_back(words[(i * 7919) % words.size()], counts[i % 8]);
    }
    FrequencyCounter counter = make_table(records);
    std::vector<WordFrequency> expected(counter.words, counter.words + counter.count);
    std::qsort(expected.data(), expected.size(), sizeof(WordFrequency), compare_word_frequency);
    FrequencyCounter expected_table{expected.data(), counter.count};
    const Records sorted = records_of(expected_table);
    sort_words_by_frequency(&counter);
    EXPECT_EQ(records_of(counter), sorted);
    cleanup_frequency_counter(&counter);
}

// Counts that no count makes but a caller's table may hold: negative ones
// go last, by falling count, as any others.
TEST(SortWords, NegativeCountsGoLast) {
    const Records records{{"b", -1}, {"a", 0}, {"c", INT_MIN}, {"d", 1024}, {"e", -1}, {"f", 3}, {"g", -1025}};
    FrequencyCounter counter = make_table(records);
    sort_words_by_frequency(&counter);
    const Records expected{{"d", 1024}, {"f", 3}, {"a", 0}, {"b", -1}, {"e", -1}, {"g", -1025}, {"c", INT_MIN}};
    EXPECT_EQ(records_of(counter), expected);
    cleanup_frequency_counter(&counter);
}

// Tables of no or one record: the sort leaves the array and its records as
// they were.
TEST(SortWords, NoneOrOneRecordStaysAsItWas) {
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    sort_words_by_frequency(&counter);
    EXPECT_EQ(counter.words, nullptr);
    EXPECT_EQ(counter.count, 0);

    counter = make_table({{"only", 4}});
    const WordFrequency *const words = counter.words;
    const char *const word = counter.words[0].word;
    sort_words_by_frequency(&counter);
    EXPECT_EQ(counter.words, words);
    EXPECT_EQ(counter.words[0].word, word);
    EXPECT_EQ(records_of(counter), (Records{{"only", 4}}));
    cleanup_frequency_counter(&counter);
}

TEST(CompareWordFrequency, SignsAndExtremes) {
    char a[] = "a";
    char b[] = "b";
    const WordFrequency most{a, INT_MAX};
    const WordFrequency none{b, 0};
    const WordFrequency other{b, INT_MAX};
    EXPECT_LT(compare_word_frequency(&most, &none), 0);
    EXPECT_GT(compare_word_frequency(&none, &most), 0);
    EXPECT_LT(compare_word_frequency(&most, &other), 0);
    EXPECT_EQ(compare_word_frequency(&most, &most), 0);
    // Counts that no count makes, whose difference passes the range of int.
    const WordFrequency least{b, INT_MIN};
    EXPECT_LT(compare_word_frequency(&most, &least), 0);
    EXPECT_GT(compare_word_frequency(&least, &most), 0);
    EXPECT_EQ(compare_word_frequency(&none, &least), INT_MIN);
}

// Cleanup releases (the sanitizer build reports a leak or a double release)
// and leaves the fields alone: the table is empty again only after
// init_frequency_counter.
TEST(Cleanup, ReleasesButLeavesTheFields) {
    FrequencyCounter counter = make_table({{"a", 1}, {"b", 2}});
    cleanup_frequency_counter(&counter);
    EXPECT_EQ(counter.count, 2);
    init_frequency_counter(&counter);
    cleanup_frequency_counter(&counter);
    EXPECT_EQ(counter.words, nullptr);
    EXPECT_EQ(counter.count, 0);
}

}  // namespace

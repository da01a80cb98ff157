// The word table: recording, ordering and release.
#include <climits>
#include <cstdlib>
#include <string>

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

TEST(RecordWord, StoresACopy) {
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    char word[] = "mot";
    record_word(&counter, word);
    word[0] = 'b';
    EXPECT_STREQ(word, "bot");
    EXPECT_EQ(records_of(counter), (Records{{"mot", 1}}));
    cleanup_frequency_counter(&counter);
}

TEST(RecordWordDeathTest, RefusesToWrapACount) {
    FrequencyCounter counter = make_table({{"a", INT_MAX}});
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
}

TEST(EmptyTable, SortAndCleanupDoNothing) {
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    sort_words_by_frequency(&counter);
    cleanup_frequency_counter(&counter);
    EXPECT_EQ(counter.words, nullptr);
    EXPECT_EQ(counter.count, 0);
}

}  // namespace

// Every allocation of the module made to fail in turn (a test build of the
// library): the embeddable functions return CF_ERROR_MEMORY and leave a valid
// table that holds a prefix of the tokens, the program's functions print the
// allocation message and exit 1, and sorting still sorts.
#include <climits>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "alloc.h"
#include "compt_frequence.h"
#include "input/file_range.h"
#include "test_support.h"
#include "threads/numbered_merge.h"

namespace {

using cf_test::make_table;
using cf_test::Records;
using cf_test::records_of;
using cf_test::TempDir;
using cf_test::write_file;

const char kAllocMessage[] = "^Erreur d'allocation m\303\251moire\\.\n$";

// Words enough to grow the record array several times and the index's slots
// once, some longer than eight bytes, each counted more than once.
std::vector<std::string> corpus_tokens() {
    std::vector<std::string> tokens;
    for (int i = 0; i < 900; ++i) {
        tokens.push_back((i % 3 == 0 ? "Long-word-number-" : "w") + std::to_string(i) + (i % 5 == 0 ? "!" : ""));
        if (i % 4 == 0) {
            tokens.push_back("the");
            tokens.push_back("w" + std::to_string(i / 2));
        }
    }
    return tokens;
}

std::string joined(const std::vector<std::string> &tokens) {
    std::string text;
    for (const std::string &token : tokens) {
        text += token + (text.size() % 7 == 0 ? "\n" : " ");
    }
    return text;
}

// The table that the first `n` tokens give on top of `before`, counted the
// plain way.
Records prefix_table(const Records &before, const std::vector<std::string> &tokens, std::size_t n) {
    Records records = before;
    std::unordered_map<std::string, std::size_t> where;
    for (std::size_t i = records.size(); i-- > 0;) {
        where[records[i].first] = i;
    }
    for (std::size_t i = 0; i < n; ++i) {
        char word[100] = {};
        std::strncpy(word, tokens[i].c_str(), 99);
        normalize_word(word);
        const auto found = where.find(word);
        if (found != where.end()) {
            ++records[found->second].second;
        } else {
            where[word] = records.size();
            records.emplace_back(word, 1);
        }
    }
    return records;
}

// The number of tokens that `after` holds beyond `before`.
std::size_t tokens_counted(const Records &before, const Records &after) {
    const auto sum = [](const Records &records) {
        return std::accumulate(records.begin(), records.end(), 0LL,
                               [](long long total, const auto &record) { return total + record.second; });
    };
    return static_cast<std::size_t>(sum(after) - sum(before));
}

// A table is valid when the words are there, no count is negative, and the
// array is null exactly when it is empty.
void expect_valid(const FrequencyCounter &table) {
    EXPECT_GE(table.count, 0);
    EXPECT_EQ(table.words == nullptr, table.count == 0);
    for (int i = 0; i < table.count; ++i) {
        ASSERT_NE(table.words[i].word, nullptr);
        EXPECT_GE(table.words[i].frequency, 0);
    }
}

class AllocationFaults : public testing::Test {
protected:
    void TearDown() override {
        cf::fail_allocation(0);
        cf::fail_reads_from(~0ULL);
    }
    TempDir dir;
    std::string corpus = dir.file("corpus.txt");
    std::vector<std::string> tokens = corpus_tokens();
    std::string text = joined(tokens);
    const Records prefilled = {{"the", 2}, {"w3", 1}, {"the", 7}};  // a duplicate, as callers may build

    // The tokens of the corpus read `times` times over.
    std::vector<std::string> tokens_times(int times) const {
        std::vector<std::string> all;
        for (int i = 0; i < times; ++i) {
            all.insert(all.end(), tokens.begin(), tokens.end());
        }
        return all;
    }

    // Runs `count` with each allocation failing in turn: every run must
    // fail for memory and leave a valid table holding a prefix of the
    // tokens; a run with no failure must count them all.
    void each_allocation_fails(const std::function<cf_status(FrequencyCounter *, cf_error *)> &count) {
        for (const Records &start : {Records{}, prefilled}) {
            each_allocation_fails(count, start);
        }
    }
    void each_allocation_fails(const std::function<cf_status(FrequencyCounter *, cf_error *)> &count,
                               const Records &before) {
        FrequencyCounter whole = make_table(before);
        cf::fail_allocation(0);
        ASSERT_EQ(count(&whole, nullptr), CF_OK);
        const long needed = cf::fail_allocation(0);
        EXPECT_EQ(records_of(whole), prefix_table(before, tokens, tokens.size()));
        cf_release(&whole);
        ASSERT_GT(needed, 900);
        for (long n = 1; n <= needed; ++n) {
            FrequencyCounter table = make_table(before);
            cf_error error{};
            cf::fail_allocation(n);
            const cf_status status = count(&table, &error);
            cf::fail_allocation(0);
            ASSERT_EQ(status, CF_ERROR_MEMORY) << "allocation " << n;
            EXPECT_EQ(error.system_error, ENOMEM);
            EXPECT_STREQ(error.message, "Erreur d'allocation m\303\251moire.");
            expect_valid(table);
            const Records records = records_of(table);
            EXPECT_EQ(records, prefix_table(before, tokens, tokens_counted(before, records))) << "allocation " << n;
            cf_release(&table);
        }
    }
};

TEST_F(AllocationFaults, CountFileReturnsMemoryFailures) {
    write_file(corpus, text);
    each_allocation_fails(
        [&](FrequencyCounter *table, cf_error *error) { return cf_count_file(table, corpus.c_str(), error); });
}

TEST_F(AllocationFaults, CountTextReturnsMemoryFailures) {
    each_allocation_fails([&](FrequencyCounter *table, cf_error *error) {
        return cf_count_text(table, text.data(), text.size(), error);
    });
}

// On many threads (this build cuts the corpus into pieces of a few KiB),
// which allocation is the n-th is a matter of timing: a run that fails
// must leave a prefix of the tokens, one that meets no failure all of them.
TEST_F(AllocationFaults, ParallelCountsReturnMemoryFailures) {
    write_file(corpus, text);
    const char *names[] = {corpus.c_str(), corpus.c_str()};
    const std::vector<std::string> twice = tokens_times(2);
    cf_options options;
    cf_options_init(&options);
    options.threads = 4;
    const std::function<cf_status(FrequencyCounter *, cf_error *)> calls[] = {
        [&](FrequencyCounter *t, cf_error *e) { return cf_count_files(t, names, 2, &options, e); },
        [&](FrequencyCounter *t, cf_error *e) {
            std::FILE *stream = std::fopen(corpus.c_str(), "r");
            const cf_status status = cf_count_stream_ex(t, stream, nullptr, &options, e);
            std::fclose(stream);
            return status;
        },
    };
    int call = 0;
    for (const auto &count : calls) {
        const std::vector<std::string> &all = call++ == 0 ? twice : tokens;
        FrequencyCounter whole = make_table(prefilled);
        cf::fail_allocation(0);
        ASSERT_EQ(count(&whole, nullptr), CF_OK);
        const long needed = cf::fail_allocation(0);
        EXPECT_EQ(records_of(whole), prefix_table(prefilled, all, all.size()));
        cf_release(&whole);
        int failed = 0;
        for (long n = 1; n <= needed; ++n) {
            FrequencyCounter table = make_table(prefilled);
            cf_error error{};
            cf::fail_allocation(n);
            const cf_status status = count(&table, &error);
            cf::fail_allocation(0);
            expect_valid(table);
            const Records records = records_of(table);
            if (status == CF_OK) {
                EXPECT_EQ(records, prefix_table(prefilled, all, all.size())) << "allocation " << n;
            } else {
                ASSERT_EQ(status, CF_ERROR_MEMORY) << "allocation " << n;
                EXPECT_EQ(error.system_error, ENOMEM);
                EXPECT_EQ(records, prefix_table(prefilled, all, tokens_counted(prefilled, records)))
                    << "allocation " << n;
                ++failed;
            }
            cf_release(&table);
        }
        EXPECT_GT(failed, needed / 2);
    }
}

// A piece whose merge into the table finds no memory is counted again
// straight into it: nothing counted is lost, and the call goes on.
TEST_F(AllocationFaults, APieceWhoseMergeFindsNoMemoryIsCountedAgain) {
    write_file(corpus, text);
    const char *names[] = {corpus.c_str(), corpus.c_str()};
    cf_options options;
    cf_options_init(&options);
    options.threads = 3;
    for (long n = 1; n <= 6; ++n) {
        FrequencyCounter table = make_table(prefilled);
        cf::fail_merge(n);
        EXPECT_EQ(cf_count_files(&table, names, 2, &options, nullptr), CF_OK) << "merge " << n;
        std::FILE *stream = std::fopen(corpus.c_str(), "r");
        cf::fail_merge(n);
        EXPECT_EQ(cf_count_stream_ex(&table, stream, nullptr, &options, nullptr), CF_OK) << "merge " << n;
        std::fclose(stream);
        cf::fail_merge(0);
        const std::vector<std::string> thrice = tokens_times(3);
        EXPECT_EQ(records_of(table), prefix_table(prefilled, thrice, thrice.size())) << "merge " << n;
        cf_release(&table);
    }
}

// A merge that runs out of memory changes nothing: no count, no record.
TEST_F(AllocationFaults, MergeFailsWithTheTargetUnchanged) {
    FrequencyCounter source;
    init_frequency_counter(&source);
    ASSERT_EQ(cf_count_text(&source, text.data(), text.size(), nullptr), CF_OK);
    source.words[0].word[0] = 'L';  // stored as a caller may: not a word any token gives
    const Records target_records = prefix_table(prefilled, tokens, 300);
    FrequencyCounter merged = make_table(target_records);
    cf::fail_allocation(0);
    ASSERT_EQ(cf_merge(&merged, &source, nullptr), CF_OK);
    const long needed = cf::fail_allocation(0);
    ASSERT_GT(needed, 500);
    const Records expected = records_of(merged);
    cf_release(&merged);
    for (long n = 1; n <= needed; ++n) {
        FrequencyCounter target = make_table(target_records);
        cf::fail_allocation(n);
        const cf_status status = cf_merge(&target, &source, nullptr);
        cf::fail_allocation(0);
        ASSERT_EQ(status, CF_ERROR_MEMORY) << "allocation " << n;
        EXPECT_EQ(records_of(target), target_records) << "allocation " << n;
        cf_release(&target);
    }
    FrequencyCounter target = make_table(target_records);
    cf::fail_allocation(needed + 1);
    EXPECT_EQ(cf_merge(&target, &source, nullptr), CF_OK);
    cf::fail_allocation(0);
    EXPECT_EQ(records_of(target), expected);
    cf_release(&target);
    cf_release(&source);
}

// A read error inside one range: the ranges before it count in full, and
// the failing range up to the token that the error cut short.
TEST_F(AllocationFaults, ReadErrorInsideARange) {
    write_file(corpus, text);
    cf_options options;
    cf_options_init(&options);
    options.threads = 5;
    const char *names[] = {corpus.c_str()};
    for (std::size_t at = 1; at < text.size(); at += 997) {
        std::string before = text.substr(0, at);
        while (!before.empty() && before.back() != ' ' && before.back() != '\n') {
            before.pop_back();
        }
        FrequencyCounter expected;
        init_frequency_counter(&expected);
        ASSERT_EQ(cf_count_text(&expected, before.data(), before.size(), nullptr), CF_OK);
        FrequencyCounter table;
        init_frequency_counter(&table);
        cf_error error{};
        cf::fail_reads_from(at);
        EXPECT_EQ(cf_count_files(&table, names, 1, &options, &error), CF_ERROR_READ) << "at " << at;
        cf::fail_reads_from(~0ULL);
        EXPECT_EQ(error.system_error, EIO);
        EXPECT_EQ(records_of(table), records_of(expected)) << "read error at " << at;
        cf_release(&expected);
        cf_release(&table);
    }
}

// A read error past the whitespace that ends a range's last token belongs
// to the range after: the range itself counts in full, in both modes.
TEST_F(AllocationFaults, AReadErrorPastARangesLastTokenIsTheNextRangesOwn) {
    write_file(corpus, text);
    std::vector<unsigned> modes = {0};
    if (cf_unicode_version() != nullptr) {
        modes.push_back(CF_UNICODE);
    }
    const auto count = [&](unsigned flags, unsigned long long offset, unsigned long long length, cf_error &error,
                           Records &records) {
        cf_options options;
        cf_options_init(&options);
        options.flags = flags;
        FrequencyCounter table;
        init_frequency_counter(&table);
        const cf_status status = cf_count_file_range(&table, corpus.c_str(), offset, length, &options, &error);
        records = records_of(table);
        cf_release(&table);
        return status;
    };
    for (const unsigned flags : modes) {
        for (const unsigned long long length : {997ULL, 1021ULL}) {
            for (unsigned long long offset = 0; offset + length < text.size(); offset += length) {
                const unsigned long long end = offset + length;
                const std::size_t space = text.find_first_of(" \n", end);  // ends the last token
                ASSERT_NE(space, std::string::npos);
                cf_error error{};
                Records whole;
                ASSERT_EQ(count(flags, offset, length, error, whole), CF_OK);
                for (const unsigned long long past : {1ULL, 2ULL, 5ULL}) {
                    Records got;
                    cf::fail_reads_from(space + past);
                    const cf_status status = count(flags, offset, length, error, got);
                    cf::fail_reads_from(~0ULL);
                    EXPECT_EQ(status, CF_OK) << "flags " << flags << ", range " << offset << "+" << length
                                             << ", read error at " << space + past << ": " << error.message;
                    EXPECT_EQ(got, whole) << "flags " << flags << ", range " << offset << "+" << length;
                }
            }
        }
    }
}

TEST_F(AllocationFaults, FilterReturnsMemoryFailuresAndChangesNothing) {
    const std::string stop = dir.file("stop.txt");
    write_file(stop, text);
    FrequencyCounter table;
    init_frequency_counter(&table);
    ASSERT_EQ(cf_count_text(&table, text.data(), text.size(), nullptr), CF_OK);
    const Records counted = records_of(table);
    cf::fail_allocation(0);
    ASSERT_EQ(cf_filter_stop_words(&table, stop.c_str(), nullptr), CF_OK);
    const long needed = cf::fail_allocation(0);
    ASSERT_GT(needed, 900);
    cf_release(&table);
    for (long n = 1; n <= needed; ++n) {
        table = make_table(counted);
        cf::fail_allocation(n);
        const cf_status status = cf_filter_stop_words(&table, stop.c_str(), nullptr);
        cf::fail_allocation(0);
        ASSERT_EQ(status, CF_ERROR_MEMORY) << "allocation " << n;
        EXPECT_EQ(records_of(table), counted) << "allocation " << n;
        cf_release(&table);
    }
}

// The Unicode mode's helpers (the long cache, the marks of words that are
// their own tokens) only speed it up: without room for them it counts all
// the same; any other allocation that fails leaves a prefix of the tokens.
TEST_F(AllocationFaults, UnicodeModeCountsAllOrAPrefix) {
    if (cf_unicode_version() == nullptr) {
        GTEST_SKIP() << "built without the Unicode mode";
    }
    std::vector<std::string> unicode_tokens;
    for (int i = 0; i < 600; ++i) {
        const std::string n = std::to_string(i % 200);
        unicode_tokens.push_back(i % 2 == 0 ? "\303\211t\303\251" + n : "\303\251t\303\251" + n);
        unicode_tokens.push_back("Stra\303\237enbahnhaltestelle" + n);
        unicode_tokens.push_back("\302\253\320\242\321\200\321\203\320\264\302\273");
        // Characters beyond U+0800, which take the memory of raw spellings
        // and the marks of words that are their own spelling.
        unicode_tokens.push_back("\357\274\263\357\275\224" + n);
        unicode_tokens.push_back("\346\235\261" + n);
    }
    cf_options options;
    cf_options_init(&options);
    options.flags = CF_UNICODE;
    // What the first n tokens give, counted without failures.
    const auto prefix = [&](std::size_t n) {
        std::string part;
        for (std::size_t i = 0; i < n; ++i) {
            part += unicode_tokens[i] + " ";
        }
        FrequencyCounter table;
        init_frequency_counter(&table);
        EXPECT_EQ(cf_count_text_ex(&table, part.data(), part.size(), &options, nullptr), CF_OK);
        Records records = records_of(table);
        cf_release(&table);
        return records;
    };
    const std::string all = [&] {
        std::string text;
        for (const std::string &token : unicode_tokens) {
            text += token + " ";
        }
        return text;
    }();
    const Records whole = prefix(unicode_tokens.size());
    cf::fail_allocation(0);
    FrequencyCounter counted;
    init_frequency_counter(&counted);
    ASSERT_EQ(cf_count_text_ex(&counted, all.data(), all.size(), &options, nullptr), CF_OK);
    const long needed = cf::fail_allocation(0);
    cf_release(&counted);
    int helpers = 0;
    for (long n = 1; n <= needed; ++n) {
        FrequencyCounter table;
        init_frequency_counter(&table);
        cf::fail_allocation(n);
        const cf_status status = cf_count_text_ex(&table, all.data(), all.size(), &options, nullptr);
        cf::fail_allocation(0);
        expect_valid(table);
        const Records records = records_of(table);
        if (status == CF_OK) {
            EXPECT_EQ(records, whole) << "allocation " << n;
            ++helpers;
        } else {
            ASSERT_EQ(status, CF_ERROR_MEMORY) << "allocation " << n;
            EXPECT_EQ(records, prefix(tokens_counted(Records{}, records))) << "allocation " << n;
        }
        cf_release(&table);
    }
    EXPECT_GE(helpers, 2);  // the long cache and the first marks
}

// The word-boundary rule, from memory, from a file on one thread and on
// four (pieces of a few KiB here): each allocation failing in turn leaves
// the words before the failing one, or, where the allocation only spared
// work, all of them.
TEST_F(AllocationFaults, BoundariesCountAllOrAPrefix) {
    if (cf_icu_version() == nullptr) {
        GTEST_SKIP() << "built without the word-boundary rule";
    }
    // Units of one word each, whatever comes before them.
    std::vector<std::string> units;
    for (int i = 0; i < 700; ++i) {
        const std::string n = std::to_string(i % 250);
        const char *const words[] = {
            "\345\214\227\344\272\254 ",                                                   // 北京
            "\340\270\252\340\270\247\340\270\261\340\270\252\340\270\224\340\270\265\n",  // สวัสดี
            "Stra\303\237e-", "dit-", "\346\235\261\344\272\254\343\200\202"};             // 東京。
        units.push_back(words[i % 5]);
        units.push_back("w" + n + (i % 3 == 0 ? "\342\200\224" : " "));  // an em dash
    }
    cf_options options;
    cf_options_init(&options);
    options.words = CF_WORDS_BOUNDARIES;
    const auto text_of = [&](std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) {
            text += units[i];
        }
        return text;
    };
    const auto prefix = [&](std::size_t n) {
        const std::string part = text_of(n);
        FrequencyCounter table;
        init_frequency_counter(&table);
        EXPECT_EQ(cf_count_text_ex(&table, part.data(), part.size(), &options, nullptr), CF_OK);
        Records records = records_of(table);
        cf_release(&table);
        return records;
    };
    const std::string all = text_of(units.size());
    write_file(corpus, all);
    const Records whole = prefix(units.size());
    ASSERT_EQ(tokens_counted(Records{}, whole), units.size());
    const char *names[] = {corpus.c_str()};
    // From memory (0 threads), or from the file on that many.
    for (const unsigned threads : {0U, 1U, 4U}) {
        options.threads = threads;
        const auto count = [&](FrequencyCounter *t) {
            return threads == 0 ? cf_count_text_ex(t, all.data(), all.size(), &options, nullptr)
                                : cf_count_files(t, names, 1, &options, nullptr);
        };
        cf::fail_allocation(0);
        FrequencyCounter counted;
        init_frequency_counter(&counted);
        ASSERT_EQ(count(&counted), CF_OK);
        const long needed = cf::fail_allocation(0);
        EXPECT_EQ(records_of(counted), whole) << threads << " threads";
        cf_release(&counted);
        int failed = 0;
        for (long n = 1; n <= needed; ++n) {
            FrequencyCounter table;
            init_frequency_counter(&table);
            cf::fail_allocation(n);
            const cf_status status = count(&table);
            cf::fail_allocation(0);
            expect_valid(table);
            const Records records = records_of(table);
            if (status == CF_OK) {
                EXPECT_EQ(records, whole) << "allocation " << n << ", " << threads << " threads";
            } else {
                ASSERT_EQ(status, CF_ERROR_MEMORY) << "allocation " << n << ", " << threads << " threads";
                EXPECT_EQ(records, prefix(tokens_counted(Records{}, records)))
                    << "allocation " << n << ", " << threads << " threads";
                ++failed;
            }
            cf_release(&table);
        }
        EXPECT_GT(failed, 0);
    }
}

// The sort's keys, then its scratch, made to fail.
TEST_F(AllocationFaults, SortingWithoutRoomStillSorts) {
    for (const long n : {1, 2}) {
        FrequencyCounter table = make_table({{"b", 1}, {"a", 1}, {"c", 3}, {"abcdefghij", 1}, {"abcdefghi", 1}});
        cf::fail_allocation(n);
        sort_words_by_frequency(&table);
        cf::fail_allocation(0);
        EXPECT_EQ(records_of(table), (Records{{"c", 3}, {"a", 1}, {"abcdefghi", 1}, {"abcdefghij", 1}, {"b", 1}}))
            << "allocation " << n;
        cf_release(&table);
    }
}

using AllocationFaultsDeathTest = AllocationFaults;

// The program's functions end the process on the same failures; every
// allocation of a small run is tried.
TEST_F(AllocationFaultsDeathTest, ProgramFunctionsPrintTheMessageAndExit) {
    write_file(corpus, "The cat, the dog and a bird-watcher " + std::string(20, 'x'));
    const std::string stop = dir.file("stop.txt");
    write_file(stop, "the and");
    const struct {
        const char *what;
        std::function<void(FrequencyCounter *)> call;
    } calls[] = {
        {"read_and_count_words", [&](FrequencyCounter *t) { read_and_count_words(t, corpus.c_str()); }},
        {"read_and_count_ngrams", [&](FrequencyCounter *t) { read_and_count_ngrams(t, corpus.c_str(), 1); }},
        {"count_words_in_file", [&](FrequencyCounter *) { (void)count_words_in_file(corpus.c_str()); }},
        {"filter_stop_words", [&](FrequencyCounter *t) { filter_stop_words(t, stop.c_str()); }},
        {"record_word", [&](FrequencyCounter *t) { record_word(t, "new"); }},
    };
    for (const auto &c : calls) {
        FrequencyCounter table = make_table({{"cat", 1}});
        cf::fail_allocation(0);
        c.call(&table);
        const long needed = cf::fail_allocation(0);
        cf_release(&table);
        ASSERT_GT(needed, 0) << c.what;
        for (long n = 1; n <= needed; ++n) {
            table = make_table({{"cat", 1}});
            EXPECT_EXIT(
                {
                    cf::fail_allocation(n);
                    c.call(&table);
                },
                testing::ExitedWithCode(1), kAllocMessage)
                << c.what << ", allocation " << n;
            cf_release(&table);
        }
    }
}

// The writer's block is its one allocation, and no failure: without it the
// lines go out all the same, through a small buffer.
TEST_F(AllocationFaults, WritersNeedNoMemory) {
    Records records;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        records.emplace_back(i % 10 == 0 ? std::string(99, 'w') + std::to_string(i) : "w" + std::to_string(i), i + 1);
        expected += records.back().first + " " + std::to_string(i + 1) + "\n";
    }
    FrequencyCounter table = make_table(records);
    const std::string out = dir.file("out.txt");
    cf::fail_allocation(0);
    write_results(&table, out.c_str());
    EXPECT_EQ(cf::fail_allocation(1), 1);
    write_results(&table, out.c_str());
    EXPECT_EQ(cf_test::read_file(out), expected);
    cf::fail_allocation(1);
    EXPECT_EQ(cf_write_results(&table, out.c_str(), nullptr), CF_OK);
    cf::fail_allocation(0);
    EXPECT_EQ(cf_test::read_file(out), expected);
    cf_release(&table);
}

}  // namespace

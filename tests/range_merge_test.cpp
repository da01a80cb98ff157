// The merge of the counting threads' own tables by hash ranges: the words
// new to the caller's table come in the order of their first occurrence,
// by piece across the tables, whatever range and thread merged them; the
// caller's records keep their places; a failure leaves its table as it was.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "alloc.h"
#include "threads/range_merge.h"

namespace {

using Records = std::vector<std::pair<std::string, int>>;

// A copy as the word index makes them: padded to whole 8-byte groups.
char *padded_copy(const std::string &word) {
    const std::size_t size = (word.size() + 8) & ~std::size_t{7};
    char *copy = static_cast<char *>(std::calloc(size, 1));
    std::memcpy(copy, word.data(), word.size());
    return copy;
}

FrequencyCounter table_of(const Records &records) {
    FrequencyCounter table;
    init_frequency_counter(&table);
    if (!records.empty()) {
        table.words = static_cast<WordFrequency *>(std::malloc(records.size() * sizeof(WordFrequency)));
        for (const auto &[word, count] : records) {
            table.words[table.count++] = WordFrequency{padded_copy(word), count};
        }
    }
    return table;
}

Records records_of(const FrequencyCounter &table) {
    Records records;
    for (int i = 0; i < table.count; ++i) {
        records.emplace_back(table.words[i].word, table.words[i].frequency);
    }
    return records;
}

// A thread's table: per piece it counted (ascending), the words it
// appended, with their counts over all its pieces.
struct Thread {
    std::vector<std::pair<std::uint32_t, Records>> pieces;
};

// The threads' tables, made and sorted as the counting threads leave them.
class Tables {
public:
    explicit Tables(const std::vector<Thread> &threads) {
        for (const Thread &thread : threads) {
            Records all;
            Own own;
            for (const auto &[piece, records] : thread.pieces) {
                own.pieces.push_back(piece);
                own.firsts.push_back(static_cast<std::uint32_t>(all.size()));
                all.insert(all.end(), records.begin(), records.end());
            }
            own.table = table_of(all);
            owns_.push_back(std::move(own));
        }
        std::transform(owns_.begin(), owns_.end(), std::back_inserter(tables_), [](Own &own) {
            return cf::OwnTable{&own.table, own.pieces.data(), own.firsts.data(), own.pieces.size(),
                                nullptr,    nullptr,           &Tables::scrub,    &own};
        });
    }
    // The tables that the merge said it was done with, each once.
    std::size_t done() const {
        return static_cast<std::size_t>(std::count_if(owns_.begin(), owns_.end(), [](const Own &own) {
            EXPECT_LE(own.done, 1) << "told twice";
            return own.done > 0;
        }));
    }
    ~Tables() {
        for (cf::OwnTable &table : tables_) {
            cf::release_own_table(table);
        }
        for (Own &own : owns_) {
            cleanup_frequency_counter(&own.table);
        }
    }
    Tables(const Tables &) = delete;
    Tables &operator=(const Tables &) = delete;

    bool sort() {
        for (cf::OwnTable &table : tables_) {
            if (cf::sort_own_table(table).failed()) {
                return false;
            }
        }
        return true;
    }
    cf_status merge(FrequencyCounter *target, std::size_t pieces, unsigned threads, cf::FailedWord *failed) {
        return cf::merge_own_tables(target, tables_.data(), tables_.size(), pieces, threads, failed).status;
    }

private:
    struct Own {
        FrequencyCounter table;
        std::vector<std::uint32_t> pieces;
        std::vector<std::uint32_t> firsts;
        int done = 0;
    };
    // A table that the merge is done with is spoilt, as its thread frees it:
    // a merge that still read it would show it.
    static void scrub(void *context) {
        Own &own = *static_cast<Own *>(context);
        ++own.done;
        for (int r = 0; r < own.table.count; ++r) {
            std::memset(own.table.words[r].word, '#', std::strlen(own.table.words[r].word));
            own.table.words[r].frequency = -1;
        }
    }
    std::vector<Own> owns_;
    std::vector<cf::OwnTable> tables_;
};

const std::string kLong(120, 'x');  // longer than any token: merged with none

// Piece by piece, across two threads, the first of which is merged first
// but holds the later occurrence of some words; words that share their
// first eight bytes; the caller's records first, its second record of a
// word left as it is, and its too long word too.
TEST(RangeMerge, NewWordsComeInTheOrderOfTheirFirstPiece) {
    const std::vector<Thread> threads = {
        {{{0, {{"b", 2}, {"a-longer-word", 1}}}, {3, {{"z", 1}, {"dup", 4}, {"c", 6}}}}},
        {{{1, {{"a-longer-word", 3}, {"c", 1}, {"keep", 2}}}, {2, {{"b", 5}, {"a-longer-wore", 1}}}}},
    };
    const Records prefilled = {{"keep", 5}, {"dup", 1}, {"dup", 2}, {kLong, 3}};
    const Records expected = {{"keep", 7},          {"dup", 5}, {"dup", 2},           {kLong, 3}, {"b", 7},
                              {"a-longer-word", 4}, {"c", 7},   {"a-longer-wore", 1}, {"z", 1}};
    for (const unsigned merging : {1U, 3U}) {
        Tables tables(threads);
        ASSERT_TRUE(tables.sort());
        FrequencyCounter target = table_of(prefilled);
        cf::FailedWord failed{};
        ASSERT_EQ(tables.merge(&target, 4, merging, &failed), CF_OK);
        EXPECT_EQ(records_of(target), expected) << merging << " threads";
        EXPECT_EQ(failed.word, nullptr);
        EXPECT_EQ(tables.done(), threads.size());
        cleanup_frequency_counter(&target);
    }
}

// Many words over many ranges, the pieces dealt to the threads out of
// turn, against the order worked out word by word.
TEST(RangeMerge, ManyWordsMatchTheOrderOfFirstOccurrence) {
    constexpr std::uint32_t kPieces = 40;
    constexpr unsigned kThreads = 5;
    std::vector<Thread> threads(kThreads);
    std::map<std::string, std::pair<std::uint64_t, int>> first;  // word: (piece, place), count
    std::vector<std::set<std::string>> seen(kThreads);
    for (std::uint32_t p = 0; p < kPieces; ++p) {
        const unsigned t = (p * 7 + p / 3) % kThreads;
        Thread &thread = threads[t];
        Records fresh;
        for (std::uint32_t k = 0; k < 2000; ++k) {
            const std::uint32_t n = (p * 2654435761U + k * 40503U) % 30000;
            const std::string word = (n % 3 == 0 ? "long-shared-head-" : "w") + std::to_string(n);
            if (seen[t].insert(word).second) {
                fresh.emplace_back(word, 1 + static_cast<int>(n % 5));
                auto [at, inserted] = first.try_emplace(word, std::uint64_t{p} << 32 | k, 0);
                at->second.second += 1 + static_cast<int>(n % 5);
                (void)inserted;
            }
        }
        thread.pieces.emplace_back(p, fresh);
    }
    std::map<std::uint64_t, std::pair<std::string, int>> by_place;
    for (const auto &[word, place] : first) {
        by_place.emplace(place.first, std::make_pair(word, place.second));
    }
    Records expected;
    std::transform(by_place.begin(), by_place.end(), std::back_inserter(expected),
                   [](const auto &entry) { return entry.second; });
    Tables tables(threads);
    ASSERT_TRUE(tables.sort());
    FrequencyCounter target;
    init_frequency_counter(&target);
    cf::FailedWord failed{};
    ASSERT_EQ(tables.merge(&target, kPieces, 4, &failed), CF_OK);
    EXPECT_EQ(records_of(target), expected);
    EXPECT_EQ(tables.done(), threads.size());
    cleanup_frequency_counter(&target);
}

// A total past INT_MAX, across threads or with the caller's count.
TEST(RangeMerge, ACountPastIntMaxLeavesTheTargetAsItWas) {
    const Records prefilled = {{"p", 1}, {"q", INT_MAX - 1}};
    const std::vector<std::vector<Thread>> cases = {
        {{{{0, {{"a", 1}, {"w", INT_MAX - 1}}}}}, {{{1, {{"w", 2}}}}}},
        {{{{0, {{"a", 1}, {"q", 2}}}}}},
    };
    for (const auto &threads : cases) {
        Tables tables(threads);
        ASSERT_TRUE(tables.sort());
        FrequencyCounter target = table_of(prefilled);
        cf::FailedWord failed{};
        EXPECT_EQ(tables.merge(&target, 2, 2, &failed), CF_ERROR_OVERFLOW);
        EXPECT_EQ(records_of(target), prefilled);
        EXPECT_EQ(tables.done(), 0U);
        cleanup_frequency_counter(&target);
    }
}

#ifdef CF_ALLOCATION_FAULTS
// Each allocation of the merge fails in turn: the target stays as it was,
// and a failed copy names its word and the piece where it first occurred.
TEST(RangeMerge, EachFailedAllocationLeavesTheTargetAsItWas) {
    const std::vector<Thread> threads = {
        {{{0, {{"b", 2}, {"a-longer-word", 1}}}, {2, {{"z", 1}}}}},
        {{{1, {{"a-longer-word", 3}, {"c", 1}, {"keep", 2}}}}},
    };
    const Records prefilled = {{"keep", 5}};
    const std::map<std::string, std::size_t> first_piece = {{"b", 0}, {"a-longer-word", 0}, {"c", 1}, {"z", 2}};
    Tables whole(threads);
    ASSERT_TRUE(whole.sort());
    FrequencyCounter merged = table_of(prefilled);
    cf::FailedWord failed{};
    cf::fail_allocation(0);
    ASSERT_EQ(whole.merge(&merged, 3, 2, &failed), CF_OK);
    const long needed = cf::fail_allocation(0);
    cleanup_frequency_counter(&merged);
    int copies = 0;
    for (long n = 1; n <= needed; ++n) {
        Tables tables(threads);
        ASSERT_TRUE(tables.sort());
        FrequencyCounter target = table_of(prefilled);
        cf::fail_allocation(n);
        const cf_status status = tables.merge(&target, 3, 2, &failed);
        cf::fail_allocation(0);
        ASSERT_EQ(status, CF_ERROR_MEMORY) << "allocation " << n;
        EXPECT_EQ(records_of(target), prefilled) << "allocation " << n;
        (void)tables.done();
        if (failed.word != nullptr) {
            ++copies;
            ASSERT_EQ(first_piece.count(failed.word), 1U) << failed.word;
            EXPECT_EQ(failed.piece, first_piece.at(failed.word)) << failed.word;
        }
        cleanup_frequency_counter(&target);
    }
    EXPECT_EQ(copies, 4);  // one for each new word
}
#endif

}  // namespace

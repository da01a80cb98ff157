// The n-gram table against a map of keys: enough distinct keys of every
// order that each order's hash grows many times, keys that differ only in
// their last numbers or in their order, counts added in steps, and a count
// that would pass INT_MAX; again with each allocation failing in turn.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "alloc.h"
#include "ngrams/ngram_table.h"

namespace {

using Key = std::vector<std::uint32_t>;
// Per key, in order of first occurrence: the key and its count.
using Table = std::vector<std::pair<Key, int>>;

Table table_of(const cf::NgramTable &grams) {
    Table table;
    for (std::size_t i = 0; i < grams.size(); ++i) {
        table.emplace_back(Key(grams.key(i), grams.key(i) + grams.order(i)), grams.count(i));
    }
    return table;
}

// Adds the keys one after another, as a count does, into `grams` and into
// the model; stops at the first failure of the table, which must change
// nothing.
void add_all(cf::NgramTable &grams, const std::vector<std::pair<Key, int>> &adds, Table &model) {
    std::map<Key, std::size_t> places;
    for (const auto &[key, n] : adds) {
        if (!grams.add(key.data(), static_cast<unsigned>(key.size()), n)) {
            return;
        }
        const auto [it, fresh] = places.emplace(key, model.size());
        if (fresh) {
            model.emplace_back(key, n);
        } else {
            model[it->second].second += n;
        }
    }
}

// Keys of orders 1 to 8 over few numbers, so that many repeat; near-twins:
// the same first numbers with another last one, and [x] beside [x, 0].
std::vector<std::pair<Key, int>> keys(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<Key, int>> adds;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned order = 1 + rng() % cf::kMaxNgramOrder;
        Key key(order);
        std::generate(key.begin(), key.end(), [&] { return static_cast<std::uint32_t>(rng() % 40); });
        if (rng() % 4 == 0) {
            key.back() = rng() % 3 == 0 ? 0 : 1 + rng() % 2;
        }
        adds.emplace_back(key, 1 + static_cast<int>(rng() % 3));
    }
    return adds;
}

TEST(NgramTable, CountsEveryOrderInOrderOfFirstOccurrence) {
    // Some 60000 distinct keys of each order from 3 on, 1600 bigrams and
    // 40 words, repeated: each hash grows many times.
    const auto adds = keys(600000, 3);
    cf::NgramTable grams;
    Table model;
    add_all(grams, adds, model);
    ASSERT_EQ(model.size(), grams.size());
    EXPECT_EQ(table_of(grams), model);
}

TEST(NgramTable, ManyWordsAndBigramsGrowTheirHashes) {
    cf::NgramTable grams;
    Table model;
    std::vector<std::pair<Key, int>> adds;
    for (std::uint32_t i = 0; i < 300000; ++i) {
        adds.push_back({{i % 70000}, 1});
        adds.push_back({{i % 90000, (i * 7) % 1000}, 2});
    }
    add_all(grams, adds, model);
    EXPECT_EQ(table_of(grams), model);
}

TEST(NgramTable, ACountPastIntMaxIsAnOverflowThatChangesNothing) {
    for (const Key &key : {Key{5}, Key{5, 6}, Key{5, 6, 7}, Key{1, 2, 3, 4, 5, 6}}) {
        cf::NgramTable grams;
        const auto order = static_cast<unsigned>(key.size());
        ASSERT_TRUE(grams.add(key.data(), order, INT_MAX - 1));
        ASSERT_TRUE(grams.add(key.data(), order));
        EXPECT_FALSE(grams.add(key.data(), order));
        EXPECT_EQ(grams.failure().status, CF_ERROR_OVERFLOW);
        ASSERT_EQ(grams.size(), 1U);
        EXPECT_EQ(grams.count(0), INT_MAX) << order;
    }
}

#ifdef CF_ALLOCATION_FAULTS
// A failing allocation fails the add that needs it, and leaves the table
// as the adds before it made it.
TEST(NgramTableFaults, EachAllocationFailingLeavesThePrefix) {
    const auto adds = keys(6000, 5);
    cf::fail_allocation(0);
    {
        cf::NgramTable grams;
        Table model;
        add_all(grams, adds, model);
    }
    const long needed = cf::fail_allocation(0);
    ASSERT_GT(needed, 0);
    for (long n = 1; n <= needed; ++n) {
        cf::NgramTable grams;
        Table model;
        cf::fail_allocation(n);
        add_all(grams, adds, model);
        cf::fail_allocation(0);
        EXPECT_EQ(grams.failure().status, CF_ERROR_MEMORY) << "allocation " << n;
        EXPECT_EQ(table_of(grams), model) << "allocation " << n;
    }
}
#endif

}  // namespace

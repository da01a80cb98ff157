// The words of a threaded count, numbered by many threads at once and
// looked up without a lock while others enter words: each word gets one
// number, whichever thread meets it, and a lookup finds the word it asks
// for or nothing, never another.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "threads/shared_words.h"

namespace {

constexpr int kThreads = 8;
constexpr std::uint32_t kWords = 60000;
constexpr std::uint32_t kUnset = ~std::uint32_t{0};

std::string word_of(std::uint32_t i) { return (i % 2 == 0 ? "w" : "a-longer-word-") + std::to_string(i); }

// A copy as the module makes them: padded to whole 8-byte groups.
char *padded_copy(const std::string &word) {
    const std::size_t size = (word.size() + 8) & ~std::size_t{7};
    char *copy = static_cast<char *>(std::calloc(size, 1));
    std::memcpy(copy, word.data(), word.size());
    return copy;
}

// One round: the threads number all the words, each in an order of its
// own, and look up words ahead of them. Races are a matter of chance, so
// the test runs several rounds.
void numbering_round(unsigned seed) {
    cf::SharedWords words;
    ASSERT_FALSE(words.start().failed());
    std::vector<std::atomic<std::uint32_t>> ids(kWords);
    std::fill(ids.begin(), ids.end(), kUnset);
    std::atomic<int> wrong_lookups{0};
    std::atomic<int> wrong_numbers{0};
    auto work = [&](int thread) {
        std::mt19937 random(seed * kThreads + static_cast<unsigned>(thread));
        std::vector<std::uint32_t> order(kWords);
        for (std::uint32_t i = 0; i < kWords; ++i) {
            order[i] = i;
        }
        std::shuffle(order.begin(), order.end(), random);
        cf::NumberingScratch scratch;
        scratch.first_shard = static_cast<std::size_t>(thread) * 37;
        constexpr std::size_t kBatch = 500;
        for (std::size_t from = 0; from < kWords; from += kBatch) {
            std::vector<WordFrequency> records;
            for (std::size_t k = from; k < from + kBatch && k < kWords; ++k) {
                records.push_back(WordFrequency{padded_copy(word_of(order[k])), 1});
            }
            std::vector<cf::NumberedRecord> out(records.size());
            std::vector<const char *> shared_copies(records.size());
            std::vector<std::uint8_t> shared(records.size());
            if (!words.number(records.data(), records.size(), out.data(), shared_copies.data(), shared.data(),
                              scratch)) {
                ++wrong_numbers;
                return;
            }
            for (std::size_t r = 0; r < records.size(); ++r) {
                const std::uint32_t i = order[from + r];
                std::uint32_t expected = kUnset;
                if (!ids[i].compare_exchange_strong(expected, out[r].id) && expected != out[r].id) {
                    ++wrong_numbers;
                }
                if (std::strcmp(shared_copies[r], word_of(i).c_str()) != 0) {
                    ++wrong_numbers;
                }
                if (shared[r] != cf::SharedWords::kTakenCopy) {
                    std::free(records[r].word);
                }
            }
            // Lookups of words that other threads may be entering now: most
            // of them end at a free entry, which another thread may take.
            for (int n = 0; n < 4000 && from + kBatch < kWords; ++n) {
                const std::size_t ahead = from + kBatch + random() % (kWords - from - kBatch);
                const std::string word = word_of(order[ahead]);
                char *padded = padded_copy(word);
                const cf::WordView view{padded, word.size()};
                const char *copy = nullptr;
                std::uint32_t id = 0;
                if (words.find_shared(view, cf::key_of(view), copy, id) && std::strcmp(copy, padded) != 0) {
                    ++wrong_lookups;
                }
                std::free(padded);
            }
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(work, t);
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong_lookups.load(), 0);
    EXPECT_EQ(wrong_numbers.load(), 0);
    // Distinct words, distinct numbers, all below size().
    std::vector<bool> seen(words.size(), false);
    for (std::uint32_t i = 0; i < kWords; ++i) {
        ASSERT_LT(ids[i].load(), words.size()) << word_of(i);
        EXPECT_FALSE(seen[ids[i]]) << word_of(i);
        seen[ids[i]] = true;
    }
    // Each thread takes numbers a block at a time, and leaves the rest of
    // its last block unused.
    EXPECT_GE(words.size(), kWords);
    EXPECT_LE(words.size(), kWords + kThreads * 64);
    words.release_copies(nullptr, 0);
}

TEST(SharedWords, EachWordHasOneNumberAndLookupsFindOnlyTheirOwnWord) {
    for (unsigned round = 0; round < 12 && !HasFailure(); ++round) {
        numbering_round(round);
    }
}

}  // namespace

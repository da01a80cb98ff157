// cf-count's ordering of its output records on many threads: generated
// tables sorted on 1 to 17 threads (and one for each processor) give exactly
// the one-thread order, which is checked against byte strings compared on
// their own; threads that fail to start leave their work to the others.
#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records.h"
#include "word_table.h"

namespace {

using cf_count::Record;
using cf_count::SortOrder;
using cf_count::WordTable;

constexpr long long kAllLines = 1LL << 62;
constexpr std::uint64_t kMaxCount = WordTable::kMaxCount;
// The fewest records sorted on threads, and enough for 17 of them.
constexpr std::size_t kThreadedSize = 65536;
constexpr std::size_t kSeventeenThreads = 17 * std::size_t{16384} + 1;

// The ways a generated table can look.
enum class Shape {
    kMixed,      // short and long words over a few bytes; small counts with many ties, some huge
    kOnePrefix,  // every word starts with the same eight bytes, one count for all
    kSorted,     // kMixed, added to the table in the order printed
    kReversed,   // kMixed, added in the reverse of it
    kFewCounts,  // kMixed's words, four counts from 1 to 2^63 - 1
};

// Words and counts drawn from a seeded generator.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}
    std::vector<std::string> words(Shape shape, std::size_t size);
    std::uint64_t count(Shape shape);

private:
    std::mt19937_64 rng_;
};

// Distinct words, among them the empty one, words that end where another
// goes on, and words that share their first eight bytes.
std::vector<std::string> Generator::words(Shape shape, std::size_t size) {
    static const char kBytes[] = {'\x01', 'a', 'b', '\x7f', '\x80', '\xff'};
    std::vector<std::string> words;
    WordTable seen;
    const auto is_new = [&seen](const std::string &word) {
        const std::size_t before = seen.size();
        seen.add(word.data(), word.size(), 1);
        return seen.size() != before;
    };
    const std::string shared =
        "\xff"
        "abcdef\x01";
    if (shape != Shape::kOnePrefix) {
        for (const std::string &word : {std::string(), shared, shared + "\x01", shared + "a", std::string(99, 'a')}) {
            is_new(word);
            words.push_back(word);
        }
    }
    while (words.size() < size) {
        std::string word = shape == Shape::kOnePrefix ? shared : std::string();
        const std::size_t len = rng_() % 14 + (rng_() % 4 == 0 ? 8 : 1);
        for (std::size_t i = 0; i < len; ++i) {
            word += kBytes[rng_() % sizeof kBytes];
        }
        if (is_new(word)) {
            words.push_back(word);
        }
    }
    return words;
}

std::uint64_t Generator::count(Shape shape) {
    if (shape == Shape::kOnePrefix) {
        return 7;
    }
    if (shape == Shape::kFewCounts) {
        static const std::uint64_t kCounts[] = {1, 2, std::uint64_t{1} << 32, kMaxCount};
        return kCounts[rng_() % 4];
    }
    switch (rng_() % 16) {
        case 0:
            return kMaxCount - rng_() % 3;
        case 1:
            return rng_() % kMaxCount + 1;
        case 2:
            return rng_() % 5000 + 1;
        default:
            return rng_() % 3 + 1;
    }
}

// The one-thread order, by std::string's comparison of the bytes as unsigned.
bool before(const Record &a, const Record &b, SortOrder order) {
    if (order == SortOrder::kCount && a.count != b.count) {
        return a.count > b.count;
    }
    return std::string(a.word, a.len) < std::string(b.word, b.len);
}

struct Table {
    WordTable words;
    std::vector<Record> records;
};

void make(Table &table, Shape shape, std::size_t size, SortOrder order) {
    Generator generate(size * 31 + static_cast<unsigned>(shape));
    const std::vector<std::string> words = generate.words(shape, size);
    std::vector<std::uint64_t> counts;
    for (std::size_t i = 0; i < words.size(); ++i) {
        counts.push_back(generate.count(shape));
    }
    if (shape == Shape::kSorted || shape == Shape::kReversed) {
        std::vector<std::size_t> by(words.size());
        for (std::size_t i = 0; i < by.size(); ++i) {
            by[i] = i;
        }
        std::sort(by.begin(), by.end(), [&](std::size_t a, std::size_t b) {
            if (order == SortOrder::kCount && counts[a] != counts[b]) {
                return counts[a] > counts[b];
            }
            return words[a] < words[b];
        });
        if (shape == Shape::kReversed) {
            std::reverse(by.begin(), by.end());
        }
        for (const std::size_t i : by) {
            table.words.add(words[i].data(), words[i].size(), counts[i]);
        }
    } else {
        for (std::size_t i = 0; i < words.size(); ++i) {
            table.words.add(words[i].data(), words[i].size(), counts[i]);
        }
    }
    cf_count::Selection selection;
    selection.keep_empty = true;
    table.records = cf_count::select_records(table.words, selection);
    ASSERT_EQ(table.records.size(), size);
}

// The same records in the same places: the words are distinct, so one
// word's bytes are at one address.
::testing::AssertionResult same_order(const std::vector<Record> &got, const std::vector<Record> &want) {
    if (got.size() != want.size()) {
        return ::testing::AssertionFailure() << got.size() << " records, not " << want.size();
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i].word != want[i].word || got[i].count != want[i].count) {
            return ::testing::AssertionFailure()
                   << "record " << i << ": '" << std::string(got[i].word, got[i].len) << "' " << got[i].count
                   << ", not '" << std::string(want[i].word, want[i].len) << "' " << want[i].count;
        }
    }
    return ::testing::AssertionSuccess();
}

// Whether each record comes before the next, by the bytes compared on their
// own.
::testing::AssertionResult in_order(const std::vector<Record> &records, SortOrder order) {
    for (std::size_t i = 1; i < records.size(); ++i) {
        if (!before(records[i - 1], records[i], order)) {
            return ::testing::AssertionFailure() << "record " << i - 1 << " goes after record " << i;
        }
    }
    return ::testing::AssertionSuccess();
}

// The one-thread order of `table`, checked.
std::vector<Record> one_thread_order(const Table &table, SortOrder order, long long lines) {
    std::vector<Record> sorted = table.records;
    cf_count::order_records(sorted, order, lines, 1);
    EXPECT_TRUE(in_order(sorted, order));
    return sorted;
}

struct Case {
    const char *name;
    Shape shape;
    std::size_t size;
    std::vector<unsigned> threads;  // 0: one for each processor
};

const std::vector<unsigned> kEveryCount = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
const std::vector<unsigned> kSomeCounts = {0, 2, 5, 16, 17};

const Case kCases[] = {
    {"MixedUnderThreadedSize", Shape::kMixed, kThreadedSize - 1, kSomeCounts},
    {"MixedAtThreadedSize", Shape::kMixed, kThreadedSize, kEveryCount},
    {"MixedFewThreads", Shape::kMixed, kThreadedSize * 3 + 7, kEveryCount},
    {"Mixed17Threads", Shape::kMixed, kSeventeenThreads, kEveryCount},
    {"OnePrefixOneCount", Shape::kOnePrefix, kSeventeenThreads, kSomeCounts},
    {"AddedInOrder", Shape::kSorted, kSeventeenThreads, kSomeCounts},
    {"AddedInReverseOrder", Shape::kReversed, kSeventeenThreads, kSomeCounts},
    {"FourCounts", Shape::kFewCounts, kSeventeenThreads, kSomeCounts},
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class OrderRecordsOf : public ::testing::TestWithParam<Case> {};

TEST_P(OrderRecordsOf, OnThreadsAsOnOne) {
    const Case &c = GetParam();
    for (const SortOrder order : {SortOrder::kCount, SortOrder::kWord}) {
        SCOPED_TRACE(order == SortOrder::kCount ? "by count" : "by word");
        Table table;
        make(table, c.shape, c.size, order);
        const std::vector<Record> want = one_thread_order(table, order, kAllLines);
        for (const unsigned threads : c.threads) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            std::vector<Record> got = table.records;
            cf_count::order_records(got, order, kAllLines, threads);
            ASSERT_TRUE(same_order(got, want));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, OrderRecordsOf, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// -n N: the first N of the whole order, or all of them when N is as many.
TEST(OrderRecords, FirstLinesOnThreads) {
    Table table;
    make(table, Shape::kMixed, kSeventeenThreads, SortOrder::kCount);
    const std::vector<Record> all = one_thread_order(table, SortOrder::kCount, kAllLines);
    const auto size = static_cast<long long>(all.size());
    for (const long long lines : {0LL, 1LL, 1000LL, size - 1, size, size + 1}) {
        SCOPED_TRACE("lines " + std::to_string(lines));
        std::vector<Record> got = table.records;
        cf_count::order_records(got, SortOrder::kCount, lines, 15);
        ASSERT_TRUE(same_order(got, std::vector<Record>(all.begin(), all.begin() + std::min(lines, size))));
    }
}

// --sort=first keeps the table's order on any number of threads.
TEST(OrderRecords, FirstSeenStaysOnThreads) {
    Table table;
    make(table, Shape::kMixed, kThreadedSize * 2, SortOrder::kCount);
    std::vector<Record> got = table.records;
    cf_count::order_records(got, SortOrder::kFirst, kAllLines, 15);
    EXPECT_TRUE(same_order(got, table.records));
}

// The records that a table's selection keeps, taken on threads, are those
// that one thread takes, in the table's order: with counts of 0 and below
// the least, stop words, and the empty word among them.
TEST(SelectRecords, OnThreadsAsOnOne) {
    std::vector<std::string> words;
    for (std::size_t i = 0; i < kSeventeenThreads; ++i) {
        words.push_back(i == 5002 ? std::string() : (i % 3 == 0 ? "a-longer-word-" : "w") + std::to_string(i));
    }
    std::vector<WordFrequency> entries;
    WordTable stop_words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        entries.push_back(WordFrequency{const_cast<char *>(words[i].c_str()), static_cast<int>(i % 5)});
        if (i % 11 == 0) {
            ASSERT_TRUE(stop_words.add(words[i].data(), words[i].size(), 1));
        }
    }
    FrequencyCounter table{entries.data(), static_cast<int>(entries.size())};
    cf_count::Selection selection;
    selection.min_count = 2;
    selection.stop_words = &stop_words;
    const std::vector<Record> want = cf_count::select_records(table, selection, 1);
    ASSERT_GT(want.size(), kThreadedSize);
    ASSERT_LT(want.size(), words.size() * 2 / 3);
    for (const unsigned threads : {2U, 3U, 15U, 17U, 0U}) {
        SCOPED_TRACE("threads: " + std::to_string(threads));
        const std::vector<Record> got = cf_count::select_records(table, selection, threads);
        ASSERT_TRUE(same_order(got, want));
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].len, want[i].len);
            ASSERT_EQ(got[i].prefix, want[i].prefix);
        }
    }
}

}  // namespace

// AddressSanitizer and ThreadSanitizer define pthread_create themselves.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

namespace {

// pthread_create fails once this many threads have started; below 0, never.
std::atomic<int> threads_allowed{-1};
std::atomic<int> threads_asked{0};

}  // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's names are reserved
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                              void *argument) noexcept {
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    const int allowed = threads_allowed.load();
    if (allowed >= 0 && threads_asked.fetch_add(1) >= allowed) {
        return EAGAIN;
    }
    return real(thread, attributes, start, argument);
}

namespace {

TEST(OrderRecords, ThreadsThatFailToStart) {
    for (const SortOrder order : {SortOrder::kCount, SortOrder::kWord}) {
        Table table;
        make(table, Shape::kMixed, kSeventeenThreads, order);
        const std::vector<Record> want = one_thread_order(table, order, kAllLines);
        for (const int allowed : {0, 1, 5}) {
            SCOPED_TRACE("threads that start: " + std::to_string(allowed));
            threads_asked = 0;
            threads_allowed = allowed;
            std::vector<Record> got = table.records;
            cf_count::order_records(got, order, kAllLines, 15);
            threads_allowed = -1;
            EXPECT_GT(threads_asked.load(), allowed);
            ASSERT_TRUE(same_order(got, want));
        }
    }
}

}  // namespace

#endif

// The word table of the word-frequency module: records, normalisation,
// ordering and release.
#include "compt_frequence.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "byte_class.h"
#include "fatal.h"

using cf::fatal;

void init_frequency_counter(FrequencyCounter *counter) {
    cf::need_pointer(counter, "counter");
    counter->words = nullptr;
    counter->count = 0;
}

void record_word(FrequencyCounter *counter, const char *word) {
    cf::need_table(counter, "counter");
    cf::need_pointer(word, "word");
    for (int i = 0; i < counter->count; ++i) {
        WordFrequency &record = counter->words[i];
        if (std::strcmp(record.word, word) == 0) {
            if (record.frequency == INT_MAX) {
                fatal(cf::kOverflowError);
            }
            ++record.frequency;
            return;
        }
    }
    if (counter->count == INT_MAX) {
        fatal(cf::kOverflowError);
    }
    // The copy comes first, so the table never holds a record without its word.
    const std::size_t size = std::strlen(word) + 1;
    char *copy = static_cast<char *>(cf::allocate(size));
    if (copy == nullptr) {
        fatal(cf::kAllocError);
    }
    std::memcpy(copy, word, size);
    const std::size_t records = static_cast<std::size_t>(counter->count) + 1;
    void *grown = cf::reallocate(counter->words, records * sizeof(WordFrequency));
    if (grown == nullptr) {
        fatal(cf::kAllocError);
    }
    counter->words = static_cast<WordFrequency *>(grown);
    counter->words[counter->count] = WordFrequency{copy, 1};
    counter->count += 1;
}

void deleteFirstChar(char *str) {
    cf::need_pointer(str, "str");
    if (str[0] != '\0') {
        std::memmove(str, str + 1, std::strlen(str));
    }
}

void normalize_word(char *word) {
    cf::need_pointer(word, "word");
    std::size_t len = 0;
    for (; word[len] != '\0'; ++len) {
        word[len] = static_cast<char>(cf::to_lower(static_cast<unsigned char>(word[len])));
    }
    if (len > 0 && cf::is_punct(static_cast<unsigned char>(word[0]))) {
        deleteFirstChar(word);
        --len;
    }
    for (int pass = 0; pass < 2 && len > 0 && cf::is_punct(static_cast<unsigned char>(word[len - 1])); ++pass) {
        word[--len] = '\0';
    }
}

int compare_word_frequency(const void *a, const void *b) {
    cf::need_pointer(a, "a");
    cf::need_pointer(b, "b");
    const auto *left = static_cast<const WordFrequency *>(a);
    const auto *right = static_cast<const WordFrequency *>(b);
    if (left->frequency != right->frequency) {
        // The difference, as qsort wants it; a caller's table may hold
        // negative counts, whose difference may not fit an int.
        const long long difference = static_cast<long long>(right->frequency) - left->frequency;
        if (difference > INT_MAX || difference < INT_MIN) {
            return difference > 0 ? 1 : -1;
        }
        return static_cast<int>(difference);
    }
    return std::strcmp(left->word, right->word);
}

namespace {

// What orders a record of a count from 0 to kCountBuckets - 1: its first
// eight bytes read big-endian (zero-filled past the terminator), which order
// as strcmp does, and its word. One of any other count holds that count in
// `prefix` (see count_key).
struct SortKey {
    std::uint64_t prefix;
    char *word;
};

std::uint64_t prefix_of(const char *word) {
    std::uint64_t prefix = 0;
    int i = 0;
    for (; i < 8 && word[i] != '\0'; ++i) {
        prefix = prefix << 8 | static_cast<unsigned char>(word[i]);
    }
    return i == 0 ? 0 : prefix << (8 * (8 - i));
}

// Ascending bytes, for keys of one count.
bool bytes_before(const SortKey &a, const SortKey &b) {
    if (a.prefix != b.prefix) {
        return a.prefix < b.prefix;
    }
    // Equal prefixes without a terminator in them: the rest decides.
    return (a.prefix & 0xFF) != 0 && std::strcmp(a.word + 8, b.word + 8) < 0;
}

// Counts from 0 to this less one have a bucket each, in which the count
// goes without saying; the larger ones share bucket 0, and the negative
// ones, which no count makes but a caller's table may hold, the last.
constexpr int kCountBuckets = 1024;
constexpr std::size_t kBuckets = kCountBuckets + 2;
constexpr std::size_t kNegative = kBuckets - 1;

std::size_t bucket_of(int frequency) {
    if (frequency < 0) {
        return kNegative;
    }
    return static_cast<std::size_t>(frequency >= kCountBuckets ? 0 : kCountBuckets - frequency);
}

// The count of a key of bucket 0 or kNegative, as it orders them.
std::uint64_t count_key(int frequency) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(frequency) + (std::int64_t{1} << 32));
}
int count_of(std::uint64_t key) { return static_cast<int>(static_cast<std::int64_t>(key) - (std::int64_t{1} << 32)); }

// Falling count, then ascending bytes, for keys of buckets 0 and kNegative.
bool count_before(const SortKey &a, const SortKey &b) {
    return a.prefix != b.prefix ? a.prefix > b.prefix : std::strcmp(a.word, b.word) < 0;
}

// Groups smaller than this are sorted by comparison.
constexpr std::size_t kSmallGroup = 64;

// Sorts `n` keys of one count that share their first `byte` bytes by their
// bytes: into buckets by the next byte (through `scratch`, of room for n),
// each of them then by the byte after it.
void sort_by_bytes(SortKey *keys, SortKey *scratch, std::size_t n, unsigned byte) {
    if (n < kSmallGroup || byte == 8) {
        std::sort(keys, keys + n, bytes_before);
        return;
    }
    const unsigned shift = 56 - 8 * byte;
    std::size_t ends[256] = {};
    for (std::size_t i = 0; i < n; ++i) {
        ++ends[keys[i].prefix >> shift & 0xFF];
    }
    if (ends[keys[0].prefix >> shift & 0xFF] == n) {
        sort_by_bytes(keys, scratch, n, byte + 1);
        return;
    }
    std::size_t next[256];
    std::size_t place = 0;
    for (std::size_t b = 0; b < 256; ++b) {
        next[b] = place;
        place += ends[b];
        ends[b] = place;
    }
    for (std::size_t i = 0; i < n; ++i) {
        scratch[next[keys[i].prefix >> shift & 0xFF]++] = keys[i];
    }
    std::memcpy(keys, scratch, n * sizeof(SortKey));
    // Bucket 0 holds the words that end before this byte: as no word holds
    // a NUL, they are all the same bytes.
    for (std::size_t b = 1; b < 256; ++b) {
        sort_by_bytes(keys + ends[b - 1], scratch + ends[b - 1], ends[b] - ends[b - 1], byte + 1);
    }
}

// Puts the keys of `records` into `sorted` by falling count, each count's
// by their bytes (with `scratch` of room for as many), and returns where
// each count's bucket ends.
void sort_keys(const WordFrequency *records, std::size_t n, SortKey *sorted, SortKey *scratch,
               std::size_t (&ends)[kBuckets]) {
    for (std::size_t i = 0; i < n; ++i) {
        ++ends[bucket_of(records[i].frequency)];
    }
    std::size_t next[kBuckets];
    std::size_t place = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
        next[b] = place;
        place += ends[b];
        ends[b] = place;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const WordFrequency &record = records[i];
        const std::size_t b = bucket_of(record.frequency);
        const bool by_count = b == 0 || b == kNegative;
        sorted[next[b]++] = SortKey{by_count ? count_key(record.frequency) : prefix_of(record.word), record.word};
    }
    std::sort(sorted, sorted + ends[0], count_before);
    for (std::size_t b = 1; b < kNegative; ++b) {
        sort_by_bytes(sorted + ends[b - 1], scratch + ends[b - 1], ends[b] - ends[b - 1], 0);
    }
    std::sort(sorted + ends[kNegative - 1], sorted + ends[kNegative], count_before);
}

}  // namespace

void sort_words_by_frequency(FrequencyCounter *counter) {
    cf::need_table(counter, "counter");
    if (counter->count < 2) {
        return;
    }
    const std::size_t n = static_cast<std::size_t>(counter->count);
    auto *sorted = static_cast<SortKey *>(cf::allocate(n * sizeof(SortKey)));
    auto *scratch = sorted != nullptr ? static_cast<SortKey *>(cf::allocate(n * sizeof(SortKey))) : nullptr;
    if (scratch == nullptr) {
        // Sorting cannot fail: without room for keys, sort in place.
        cf::release(sorted);
        std::qsort(counter->words, n, sizeof(WordFrequency), compare_word_frequency);
        return;
    }
    std::size_t ends[kBuckets] = {};
    sort_keys(counter->words, n, sorted, scratch, ends);
    // The keys hold the words, and their buckets the counts: the records
    // are written again in order.
    for (std::size_t i = 0; i < ends[0]; ++i) {
        counter->words[i] = WordFrequency{sorted[i].word, count_of(sorted[i].prefix)};
    }
    for (std::size_t b = 1; b < kNegative; ++b) {
        const int frequency = kCountBuckets - static_cast<int>(b);
        for (std::size_t i = ends[b - 1]; i < ends[b]; ++i) {
            counter->words[i] = WordFrequency{sorted[i].word, frequency};
        }
    }
    for (std::size_t i = ends[kNegative - 1]; i < n; ++i) {
        counter->words[i] = WordFrequency{sorted[i].word, count_of(sorted[i].prefix)};
    }
    cf::release(sorted);
    cf::release(scratch);
}

void cleanup_frequency_counter(FrequencyCounter *counter) {
    cf::need_pointer(counter, "counter");
    if (counter->words == nullptr) {
        return;
    }
    for (int i = 0; i < counter->count; ++i) {
        // Freeing writes at each word, which may be anywhere in the heap:
        // one some records ahead is fetched meanwhile.
        constexpr int kAhead = 16;
        if (i + kAhead < counter->count) {
            __builtin_prefetch(counter->words[i + kAhead].word, 1);
        }
        cf::release(counter->words[i].word);
    }
    cf::release(counter->words);
}

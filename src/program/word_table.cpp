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
        // Both counts lie in [0, INT_MAX], so the difference cannot overflow.
        return right->frequency - left->frequency;
    }
    return std::strcmp(left->word, right->word);
}

namespace {

// What orders a record: its first eight bytes read big-endian (zero-filled
// past the terminator), which order as strcmp does, its count, and where
// it was in the table.
struct SortKey {
    std::uint64_t prefix;
    std::uint32_t frequency;
    std::uint32_t index;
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
struct BytesBefore {
    const WordFrequency *records;
    bool operator()(const SortKey &a, const SortKey &b) const {
        if (a.prefix != b.prefix) {
            return a.prefix < b.prefix;
        }
        // Equal prefixes without a terminator in them: the rest decides.
        return (a.prefix & 0xFF) != 0 && std::strcmp(records[a.index].word + 8, records[b.index].word + 8) < 0;
    }
};

// Counts below this have a bucket each; the larger ones share one, sorted
// by comparison.
constexpr std::uint32_t kCountBuckets = 1024;

std::size_t bucket_of(std::uint32_t frequency) { return frequency >= kCountBuckets ? 0 : kCountBuckets - frequency; }

// Groups smaller than this are sorted by comparison.
constexpr std::size_t kSmallGroup = 64;

// Sorts `n` keys of one count that share their first `byte` bytes by their
// bytes: into buckets by the next byte (through `scratch`, of room for n),
// each of them then by the byte after it.
void sort_by_bytes(SortKey *keys, SortKey *scratch, std::size_t n, unsigned byte, const BytesBefore &before) {
    if (n < kSmallGroup || byte == 8) {
        std::sort(keys, keys + n, before);
        return;
    }
    const unsigned shift = 56 - 8 * byte;
    std::size_t ends[256] = {};
    for (std::size_t i = 0; i < n; ++i) {
        ++ends[keys[i].prefix >> shift & 0xFF];
    }
    const std::size_t first = keys[0].prefix >> shift & 0xFF;
    if (ends[first] == n) {
        sort_by_bytes(keys, scratch, n, byte + 1, before);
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
        sort_by_bytes(keys + ends[b - 1], scratch + ends[b - 1], ends[b] - ends[b - 1], byte + 1, before);
    }
}

// Moves the keys into `sorted` by falling count, then sorts each count's
// keys by their bytes, with `keys` as the scratch.
void sort_keys(SortKey *keys, SortKey *sorted, std::size_t n, const WordFrequency *records) {
    constexpr std::size_t kBuckets = kCountBuckets + 1;
    std::size_t ends[kBuckets] = {};
    for (std::size_t i = 0; i < n; ++i) {
        ++ends[bucket_of(keys[i].frequency)];
    }
    std::size_t next[kBuckets];
    std::size_t place = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
        next[b] = place;
        place += ends[b];
        ends[b] = place;
    }
    for (std::size_t i = 0; i < n; ++i) {
        sorted[next[bucket_of(keys[i].frequency)]++] = keys[i];
    }
    const BytesBefore bytes_before{records};
    std::sort(sorted, sorted + ends[0], [bytes_before](const SortKey &a, const SortKey &b) {
        return a.frequency != b.frequency ? a.frequency > b.frequency : bytes_before(a, b);
    });
    for (std::size_t b = 1; b < kBuckets; ++b) {
        sort_by_bytes(sorted + ends[b - 1], keys + ends[b - 1], ends[b] - ends[b - 1], 0, bytes_before);
    }
}

}  // namespace

void sort_words_by_frequency(FrequencyCounter *counter) {
    cf::need_table(counter, "counter");
    if (counter->count < 2) {
        return;
    }
    const std::size_t n = static_cast<std::size_t>(counter->count);
    auto *keys = static_cast<SortKey *>(cf::allocate(n * sizeof(SortKey)));
    // The keys' order, then the sorted records: both are 16 bytes.
    static_assert(sizeof(SortKey) == sizeof(WordFrequency), "the sorted keys' array takes the records");
    void *sorted_room = keys != nullptr ? cf::allocate(n * sizeof(SortKey)) : nullptr;
    if (sorted_room == nullptr) {
        // Sorting cannot fail: without room for keys, sort in place.
        cf::release(keys);
        std::qsort(counter->words, n, sizeof(WordFrequency), compare_word_frequency);
        return;
    }
    const WordFrequency *const records = counter->words;
    for (std::size_t i = 0; i < n; ++i) {
        keys[i] = SortKey{prefix_of(records[i].word), static_cast<std::uint32_t>(records[i].frequency),
                          static_cast<std::uint32_t>(i)};
    }
    auto *sorted = static_cast<SortKey *>(sorted_room);
    sort_keys(keys, sorted, n, records);
    // The keys are done with: their array takes the records in order, which
    // then go back to the table's own array.
    auto *words = reinterpret_cast<WordFrequency *>(keys);
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) {
            __builtin_prefetch(&records[sorted[i + kAhead].index]);
        }
        words[i] = records[sorted[i].index];
    }
    std::memcpy(counter->words, words, n * sizeof(WordFrequency));
    cf::release(keys);
    cf::release(sorted_room);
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

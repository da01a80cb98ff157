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

// A record with what orders it: its count, and its first eight bytes read
// big-endian (zero-filled past the terminator), which order as strcmp does.
struct SortKey {
    int frequency;
    std::uint64_t prefix;
    WordFrequency record;
};

std::uint64_t prefix_of(const char *word) {
    std::uint64_t prefix = 0;
    int i = 0;
    for (; i < 8 && word[i] != '\0'; ++i) {
        prefix = prefix << 8 | static_cast<unsigned char>(word[i]);
    }
    return i == 0 ? 0 : prefix << (8 * (8 - i));
}

bool sorts_before(const SortKey &a, const SortKey &b) {
    if (a.frequency != b.frequency) {
        return a.frequency > b.frequency;
    }
    if (a.prefix != b.prefix) {
        return a.prefix < b.prefix;
    }
    // Equal prefixes without a terminator in them: the rest decides.
    return (a.prefix & 0xFF) != 0 && std::strcmp(a.record.word + 8, b.record.word + 8) < 0;
}

}  // namespace

void sort_words_by_frequency(FrequencyCounter *counter) {
    cf::need_table(counter, "counter");
    if (counter->count < 2) {
        return;
    }
    const std::size_t n = static_cast<std::size_t>(counter->count);
    auto *keys = static_cast<SortKey *>(cf::allocate(n * sizeof(SortKey)));
    if (keys == nullptr) {
        // Sorting cannot fail: without room for keys, sort in place.
        std::qsort(counter->words, n, sizeof(WordFrequency), compare_word_frequency);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const WordFrequency &record = counter->words[i];
        keys[i] = SortKey{record.frequency, prefix_of(record.word), record};
    }
    std::sort(keys, keys + n, sorts_before);
    for (std::size_t i = 0; i < n; ++i) {
        counter->words[i] = keys[i].record;
    }
    cf::release(keys);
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

// A table of distinct words with 64-bit counts, in order of first
// appearance: what --merge adds saved counts into, and the set of stop words.
#ifndef CF_COUNT_WORD_TABLE_H
#define CF_COUNT_WORD_TABLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace cf_count {

// Every word's count and bytes lie together in one arena, in order of first
// appearance, and a flat open-addressing index of (hash, place) pairs finds
// them: a lookup touches one index slot and one record, nothing else. Words
// hold at most 1023 bytes (an n-gram key of eight words at most 799). When memory is exhausted, std::bad_alloc is
// thrown. A number of tokens: a sum of counts, each at most WordTable::kMaxCount. 128 bits hold 2^64 of them, more than
// the lines of any input, so the sum is exact.
__extension__ typedef unsigned __int128 TokenSum;

class WordTable {
public:
    static constexpr std::uint64_t kMaxCount = INT64_MAX;
    static constexpr std::size_t kMaxWordBytes = 1023;

    WordTable();

    static std::uint64_t hash_of(const char *word, std::size_t len);

    // Adds `count` to the count of `word` (`len` bytes, at most
    // kMaxWordBytes, whose hash_of is
    // `hash`), appending the word first with the count 0 when it is new.
    // False, with nothing changed, when the sum would pass kMaxCount.
    bool add(const char *word, std::size_t len, std::uint64_t count, std::uint64_t hash);
    bool add(const char *word, std::size_t len, std::uint64_t count) {
        return add(word, len, count, hash_of(word, len));
    }

    // Whether the table holds `word`.
    bool contains(const char *word, std::size_t len) const { return slots_[find(word, len, hash_of(word, len))] != 0; }

    // Brings the index slot of a word of this hash into the cache, ahead of
    // its add.
    void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }

    std::size_t size() const { return size_; }

    // Calls visit(word, len, count) for each word, in order of first
    // appearance; the bytes stay valid until the next add.
    template <class Visit>
    void for_each(Visit &&visit) const {
        for (std::size_t at = 0; at < arena_.size();) {
            const std::size_t len = len_at(at);
            visit(&arena_[at + kBytesAt], len, count_at(at));
            at += record_size(len);
        }
    }

private:
    // A record: the count (8 bytes, native order), the length (2 bytes,
    // native order), the word's bytes, padding to a multiple of 8 bytes.
    static constexpr std::size_t kLenAt = 8;
    static constexpr std::size_t kBytesAt = 10;
    std::size_t len_at(std::size_t at) const {
        std::uint16_t len = 0;
        std::memcpy(&len, &arena_[at + kLenAt], sizeof len);
        return len;
    }
    static std::size_t record_size(std::size_t len) { return (kBytesAt + len + 7) & ~std::size_t{7}; }
    std::uint64_t count_at(std::size_t at) const {
        std::uint64_t count = 0;
        std::memcpy(&count, &arena_[at], sizeof count);
        return count;
    }
    // A slot: the hash's high 32 bits, and the record's place in the arena
    // in 8-byte units, plus one; 0 is a free slot.
    static std::uint64_t slot_of(std::uint64_t hash, std::size_t at) {
        return (hash & ~std::uint64_t{0xFFFFFFFF}) | (at / 8 + 1);
    }
    static std::size_t place_of(std::uint64_t slot) { return ((slot & 0xFFFFFFFF) - 1) * 8; }
    // The slot that holds `word`, or the free slot where it belongs.
    std::size_t find(const char *word, std::size_t len, std::uint64_t hash) const;
    void grow();

    std::vector<char> arena_;
    std::vector<std::uint64_t> slots_;  // a power of two of them, at most half used
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace cf_count

#endif

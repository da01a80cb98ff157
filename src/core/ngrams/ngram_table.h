// The n-gram table: n-grams kept as sequences of word numbers, each counted,
// in order of first occurrence, in an open-addressing hash of a power of two
// slots. A slot holds the first two numbers of its key and its count (16
// bytes, four to a cache line), and a table of longer keys has beside it
// the third and fourth, so that counting an n-gram of up to four words
// touches its slot and nothing else.
#ifndef COMPT_FREQUENCE_NGRAM_TABLE_H
#define COMPT_FREQUENCE_NGRAM_TABLE_H

#include <cstddef>
#include <cstdint>

#include "failure.h"

namespace cf {

// The longest n-gram counted.
inline constexpr unsigned kMaxNgramOrder = 8;

class NgramTable {
public:
    // A table of keys of at most `longest` words.
    explicit NgramTable(unsigned longest) : wide_(longest > 2) {}
    ~NgramTable();
    NgramTable(const NgramTable &) = delete;
    NgramTable &operator=(const NgramTable &) = delete;

    // Adds `n` (at least 1) to the count of the key `ids[0..order)` (order 1
    // to kMaxNgramOrder), appending it when new. False after a failure
    // (memory, or a count or a number of keys past INT_MAX), with nothing
    // changed; failure() tells which.
    bool add(const std::uint32_t *ids, unsigned order, int n = 1) { return add(ids, order, hash_of(ids, order), n); }
    // The same with the key's hash_of, known ahead.
    bool add(const std::uint32_t *ids, unsigned order, std::uint64_t hash, int n = 1);

    // Mixes all the numbers of a key; the low bits place it, the high bits
    // tag it.
    static std::uint64_t hash_of(const std::uint32_t *ids, unsigned order) {
        std::uint64_t h = head_of(ids, order) * 0x9E3779B97F4A7C15ULL;
        for (unsigned i = 2; i < order; ++i) {
            h = (h ^ ids[i]) * 0xBF58476D1CE4E5B9ULL;
        }
        h ^= h >> 31;
        h *= 0x94D049BB133111EBULL;
        return h ^ (h >> 29);
    }
    // Brings the slot where a key of this hash starts its search into the
    // cache, ahead of its add.
    void prefetch(std::uint64_t hash) const {
        if (slots_ != nullptr) {
            __builtin_prefetch(&slots_[home(hash)]);
            if (wide_) {
                __builtin_prefetch(&tails_[home(hash)]);
            }
        }
    }

    std::size_t size() const { return size_; }
    // The key of entry `i` (in order of first occurrence), its order and count.
    const std::uint32_t *key(std::size_t i) const { return pool_ + entries_[i].offset; }
    unsigned order(std::size_t i) const { return entries_[i].order; }
    int count(std::size_t i) const { return slots_[entries_[i].slot].count; }
    // Brings the count of entry `i` into the cache, ahead of count(i).
    void prefetch_count(std::size_t i) const { __builtin_prefetch(&slots_[entries_[i].slot].count); }
    const Failure &failure() const { return failure_; }

private:
    struct Entry {
        std::uint32_t offset;  // of the key's first number in pool_
        std::uint32_t order;
        std::uint32_t slot;  // where it is counted
    };
    struct Slot {
        std::uint64_t head;  // the key's first two numbers (0 for those it lacks)
        std::uint32_t tag;   // 0 for a free slot; else hash bits and the order (see tag_of)
        std::int32_t count;
    };
    static std::uint64_t head_of(const std::uint32_t *ids, unsigned order) {
        return order == 1 ? ids[0] : (static_cast<std::uint64_t>(ids[1]) << 32 | ids[0]);
    }
    static std::uint64_t tail_of(const std::uint32_t *ids, unsigned order) {
        return order <= 2 ? 0 : head_of(ids + 2, order - 2);
    }
    static std::uint32_t tag_of(std::uint64_t hash, unsigned order) {
        return (static_cast<std::uint32_t>(hash >> 32) & ~std::uint32_t{0xF}) | order;
    }
    std::size_t home(std::uint64_t hash) const { return static_cast<std::size_t>(hash) & mask_; }
    bool grow_slots();
    bool fail(const Failure &failure) {
        failure_ = failure;
        return false;
    }

    bool wide_;
    Slot *slots_ = nullptr;
    std::uint64_t *tails_ = nullptr;         // per slot of a wide table: its key's third and fourth numbers
    std::uint32_t *slot_entries_ = nullptr;  // per slot: its entry
    std::size_t mask_ = 0;                   // slot count - 1
    Entry *entries_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // entries
    std::uint32_t *pool_ = nullptr;
    std::size_t pool_size_ = 0;
    std::size_t pool_capacity_ = 0;
    Failure failure_ = kSuccess;
};

}  // namespace cf

#endif

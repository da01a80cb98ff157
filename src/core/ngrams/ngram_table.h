// The n-gram table: n-grams kept as sequences of word numbers, each counted,
// in order of first occurrence, in an open-addressing hash of a power of two
// slots.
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
    NgramTable() = default;
    ~NgramTable();
    NgramTable(const NgramTable &) = delete;
    NgramTable &operator=(const NgramTable &) = delete;

    // Adds `n` (at least 1) to the count of the key `ids[0..order)` (order 1
    // to kMaxNgramOrder), appending it when new. False after a failure
    // (memory, or a count or a number of keys past INT_MAX), with nothing
    // changed; failure() tells which.
    bool add(const std::uint32_t *ids, unsigned order, int n = 1);

    std::size_t size() const { return size_; }
    // The key of entry `i` (in order of first occurrence), its order and count.
    const std::uint32_t *key(std::size_t i) const { return pool_ + entries_[i].offset; }
    unsigned order(std::size_t i) const { return entries_[i].order; }
    int count(std::size_t i) const { return entries_[i].count; }
    const Failure &failure() const { return failure_; }

private:
    struct Entry {
        std::uint32_t offset;  // of the key's first number in pool_
        std::int32_t count;
        std::uint32_t order;
    };
    struct Slot {
        std::uint32_t entry;  // entry + 1; 0 for a free slot
        std::uint32_t hash;   // high bits of the key's hash
    };
    bool grow_slots();
    bool fail(const Failure &failure) {
        failure_ = failure;
        return false;
    }

    Slot *slots_ = nullptr;
    std::size_t mask_ = 0;  // slot count - 1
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

// The n-gram table's hash, entries and pool of word numbers.
#include "ngrams/ngram_table.h"

#include <climits>
#include <cstring>

#include "alloc.h"

namespace cf {

namespace {

std::uint64_t hash_of(const std::uint32_t *ids, unsigned order) {
    std::uint64_t h = order;
    for (unsigned i = 0; i < order; ++i) {
        h = (h ^ ids[i]) * 0x9E3779B97F4A7C15ULL;
        h ^= h >> 29;
    }
    return h * 0xBF58476D1CE4E5B9ULL;
}

// Grows a block of `count` elements of `size` bytes to hold at least `need`.
bool grow_to(void *&block, std::size_t &capacity, std::size_t need, std::size_t size) {
    if (need <= capacity) {
        return true;
    }
    std::size_t next = capacity < 64 ? 64 : capacity * 2;
    while (next < need) {
        next *= 2;
    }
    void *grown = reallocate(block, next * size);
    if (grown == nullptr) {
        return false;
    }
    block = grown;
    capacity = next;
    return true;
}

}  // namespace

NgramTable::~NgramTable() {
    release(slots_);
    release(entries_);
    release(pool_);
}

bool NgramTable::grow_slots() {
    const std::size_t count = slots_ == nullptr ? 1024 : (mask_ + 1) * 2;
    auto *slots = static_cast<Slot *>(allocate_zeroed(count * sizeof(Slot)));
    if (slots == nullptr) {
        return fail(memory_failure());
    }
    const std::size_t mask = count - 1;
    for (std::size_t e = 0; e < size_; ++e) {
        const std::uint64_t h = hash_of(pool_ + entries_[e].offset, entries_[e].order);
        std::size_t pos = static_cast<std::size_t>(h >> 32) & mask;
        while (slots[pos].entry != 0) {
            pos = (pos + 1) & mask;
        }
        slots[pos] = Slot{static_cast<std::uint32_t>(e + 1), static_cast<std::uint32_t>(h >> 32)};
    }
    release(slots_);
    slots_ = slots;
    mask_ = mask;
    return true;
}

bool NgramTable::add(const std::uint32_t *ids, unsigned order, int n) {
    if (slots_ == nullptr && !grow_slots()) {
        return false;
    }
    const std::uint64_t h = hash_of(ids, order);
    const auto high = static_cast<std::uint32_t>(h >> 32);
    std::size_t pos = high & mask_;
    for (; slots_[pos].entry != 0; pos = (pos + 1) & mask_) {
        if (slots_[pos].hash != high) {
            continue;
        }
        Entry &e = entries_[slots_[pos].entry - 1];
        if (e.order == order && std::memcmp(pool_ + e.offset, ids, order * sizeof *ids) == 0) {
            if (e.count > INT_MAX - n) {
                return fail(overflow_failure());
            }
            e.count += n;
            return true;
        }
    }
    if (size_ == static_cast<std::size_t>(INT_MAX) || pool_size_ + order > UINT32_MAX) {
        return fail(overflow_failure());
    }
    void *entries = entries_;
    void *pool = pool_;
    const bool entries_fit = grow_to(entries, capacity_, size_ + 1, sizeof(Entry));
    entries_ = static_cast<Entry *>(entries);
    if (!entries_fit || !grow_to(pool, pool_capacity_, pool_size_ + order, sizeof(std::uint32_t))) {
        return fail(memory_failure());
    }
    pool_ = static_cast<std::uint32_t *>(pool);
    // At most half the slots used, so that probes stay short.
    if ((size_ + 1) * 2 > mask_ + 1) {
        if (!grow_slots()) {
            return false;
        }
        for (pos = high & mask_; slots_[pos].entry != 0; pos = (pos + 1) & mask_) {
        }
    }
    std::memcpy(pool_ + pool_size_, ids, order * sizeof *ids);
    entries_[size_] = Entry{static_cast<std::uint32_t>(pool_size_), n, order};
    slots_[pos] = Slot{static_cast<std::uint32_t>(size_ + 1), high};
    pool_size_ += order;
    ++size_;
    return true;
}

}  // namespace cf

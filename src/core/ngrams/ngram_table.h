// The n-gram table: n-grams kept as sequences of word numbers, each counted,
// in order of first occurrence. The keys of each order have an
// open-addressing hash of their own, a power of two slots: the few words
// stay in the cache, the many bigrams or trigrams do not crowd them out, and
// each hash holds only as many slots as its keys need. A slot of a key of
// one or two words holds its numbers and its count (16 bytes, four to a
// cache line); one of a longer key holds its first four numbers, its count
// and its entry (32 bytes, two to a line), so that counting an n-gram of up
// to four words touches its slot and nothing else.
#ifndef COMPT_FREQUENCE_NGRAM_TABLE_H
#define COMPT_FREQUENCE_NGRAM_TABLE_H

#include <climits>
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
    // to kMaxNgramOrder), appending it when new. False
    // after a failure (memory, or a count or a number of keys past INT_MAX),
    // with nothing changed; failure() tells which.
    bool add(const std::uint32_t *ids, unsigned order, int n = 1) { return add(ids, order, hash_of(ids, order), n); }
    // The same with the key's hash_of, known ahead.
    bool add(const std::uint32_t *ids, unsigned order, std::uint64_t hash, int n = 1);

    // Mixes all the numbers of a key; the low bits place it, the high bits
    // tag it.
    static std::uint64_t hash_of(const std::uint32_t *ids, unsigned order) {
        std::uint64_t h = head_of(ids, order) * kHeadMix;
        for (unsigned i = 2; i < order; ++i) {
            h = mix(h, ids[i]);
        }
        return finish(h);
    }
    // Brings the slot where a key of this hash and order starts its search
    // into the cache, ahead of its add.
    void prefetch(std::uint64_t hash, unsigned order) const {
        const Level &level = levels_[order - 1];
        if (level.slots != nullptr) {
            __builtin_prefetch(static_cast<const char *>(level.slots) + (level.home(hash) << level.shift));
        }
    }

    std::size_t size() const { return size_; }
    // The key of entry `i` (in order of first occurrence), its order and count.
    const std::uint32_t *key(std::size_t i) const { return pool_ + entries_[i].offset; }
    unsigned order(std::size_t i) const { return entries_[i].order; }
    int count(std::size_t i) const { return *count_at(entries_[i]); }
    // Brings the count of entry `i` into the cache, ahead of count(i).
    void prefetch_count(std::size_t i) const { __builtin_prefetch(count_at(entries_[i])); }
    const Failure &failure() const { return failure_; }

private:
    struct Entry {
        std::uint32_t offset;  // of the key's first number in pool_
        std::uint32_t order;
        std::uint32_t slot;  // where it is counted, in the hash of its order
    };
    // The slot of a key of one or two words.
    struct Narrow {
        std::uint64_t head;  // the key's first two numbers (0 for those it lacks)
        std::uint32_t tag;   // 0 for a free slot; else hash bits and the order (see tag_of)
        std::int32_t count;
    };
    // The slot of a longer key.
    struct Wide {
        std::uint64_t head;
        std::uint64_t tail;  // the third and fourth numbers (0 for those it lacks)
        std::uint32_t tag;
        std::int32_t count;
        std::uint32_t entry;
        std::uint32_t unused;
    };
    // The hash of the keys of one order: Narrow slots for orders 1 and 2,
    // Wide ones past them.
    struct Level {
        void *slots = nullptr;
        std::uint32_t *entries = nullptr;  // of Narrow slots: per slot, its entry
        std::size_t mask = 0;              // slot count - 1
        std::size_t used = 0;
        unsigned shift = 0;  // log2 of the slot's bytes
        std::size_t home(std::uint64_t hash) const { return static_cast<std::size_t>(hash) & mask; }
    };
    static constexpr std::uint64_t kHeadMix = 0x9E3779B97F4A7C15ULL;
    static std::uint64_t mix(std::uint64_t h, std::uint32_t id) { return (h ^ id) * 0xBF58476D1CE4E5B9ULL; }
    static std::uint64_t finish(std::uint64_t h) {
        h ^= h >> 31;
        h *= 0x94D049BB133111EBULL;
        return h ^ (h >> 29);
    }
    // hash_of a key of up to four words, from its slot's numbers.
    static std::uint64_t hash_of_slot(std::uint64_t head, std::uint64_t tail, unsigned order) {
        std::uint64_t h = head * kHeadMix;
        if (order >= 3) {
            h = mix(h, static_cast<std::uint32_t>(tail));
        }
        if (order >= 4) {
            h = mix(h, static_cast<std::uint32_t>(tail >> 32));
        }
        return finish(h);
    }
    static std::uint64_t head_of(const std::uint32_t *ids, unsigned order) {
        return order == 1 ? ids[0] : (static_cast<std::uint64_t>(ids[1]) << 32 | ids[0]);
    }
    static std::uint64_t tail_of(const std::uint32_t *ids, unsigned order) {
        return order <= 2 ? 0 : head_of(ids + 2, order - 2);
    }
    static std::uint32_t tag_of(std::uint64_t hash, unsigned order) {
        return (static_cast<std::uint32_t>(hash >> 32) & ~std::uint32_t{0xF}) | order;
    }
    const std::int32_t *count_at(const Entry &entry) const {
        const Level &level = levels_[entry.order - 1];
        return entry.order <= 2 ? &static_cast<const Narrow *>(level.slots)[entry.slot].count
                                : &static_cast<const Wide *>(level.slots)[entry.slot].count;
    }
    bool add_narrow(const std::uint32_t *ids, unsigned order, std::uint64_t hash, int n);
    bool add_wide(const std::uint32_t *ids, unsigned order, std::uint64_t hash, int n);
    // Room for one more entry of `order` numbers, and for one more key in
    // the hash of its level; false after a failure.
    bool make_room(Level &level, unsigned order);
    // Adds `n` to the count of a key's slot; false, with nothing changed,
    // past INT_MAX.
    template <class Slot>
    bool add_to(Slot &slot, int n) {
        if (slot.count > INT_MAX - n) {
            return fail(overflow_failure());
        }
        slot.count += n;
        return true;
    }
    // Makes room for a new key of hash `hash`, whose free slot was `pos`
    // (of Slot slots), and sets `pos` to its free slot once the hash grew;
    // false after a failure.
    template <class Slot>
    bool room_for(Level &level, unsigned order, std::uint64_t hash, std::size_t &pos) {
        const std::size_t before = level.mask;
        if (!make_room(level, order)) {
            return false;
        }
        if (level.mask != before) {
            const auto *slots = static_cast<const Slot *>(level.slots);
            for (pos = level.home(hash); slots[pos].tag != 0; pos = (pos + 1) & level.mask) {
            }
        }
        return true;
    }
    // The entry of a new key of `order` numbers, counted in `slot`.
    void append(const std::uint32_t *ids, unsigned order, std::size_t slot);
    bool grow_narrow(Level &level);
    bool grow_wide(Level &level);
    bool fail(const Failure &failure) {
        failure_ = failure;
        return false;
    }

    Level levels_[kMaxNgramOrder];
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

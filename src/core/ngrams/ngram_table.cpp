// The n-gram table's hashes by order, entries and pool of word numbers.
#include "ngrams/ngram_table.h"

#include <climits>
#include <cstring>

#include "alloc.h"

namespace cf {

namespace {

// Grows a block of `capacity` elements of `size` bytes to hold at least
// `need`; false, the block as it was, when there is no room.
bool grow_to(void *&block, std::size_t &capacity, std::size_t need, std::size_t size) {
    // Capacity starts at 64 and doubles until it covers the need: with 64 elements held and 65
    // needed, the block grows to 128. The caller's pointer and capacity change only once
    // reallocate has succeeded.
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

// Has to be a power of two: the hashes use slot count - 1 as a bit mask, and doubling keeps that
// valid.
constexpr std::size_t kFirstSlots = 1024;

}  // namespace

NgramTable::~NgramTable() {
    for (unsigned o = 0; o < kMaxNgramOrder; ++o) {
        Level &level = levels_[o];
        if (level.slots != nullptr) {
            // The mapped size is rebuilt from mask and shift: 1024 wide slots give 1024 << 5 =
            // 32768 bytes.
            unmap(level.slots, (level.mask + 1) << level.shift);
        }
        release(level.entries);
    }
    release(entries_);
    release(pool_);
}

// Doubles the hash, or creates it, by moving each used slot into a zeroed mapping. The level is
// left alone until both allocations have succeeded, so a failure keeps the old hash usable.
bool NgramTable::grow_narrow(Level &level) {
    const std::size_t slot_count = level.slots == nullptr ? kFirstSlots : (level.mask + 1) * 2;
    auto *slots = static_cast<Narrow *>(map_zeroed(slot_count * sizeof(Narrow)));
    auto *slot_entries = static_cast<std::uint32_t *>(allocate(slot_count * sizeof(std::uint32_t)));
    if (slots == nullptr || slot_entries == nullptr) {
        unmap(slots, slot_count * sizeof(Narrow));
        release(slot_entries);
        return fail(memory_failure());
    }
    const std::size_t mask = slot_count - 1;
    const auto *old = static_cast<const Narrow *>(level.slots);
    // A level without slots has mask 0, so the bound alone would let one pass read through null.
    for (std::size_t s = 0; s <= level.mask && old != nullptr; ++s) {
        if (old[s].tag == 0) {
            continue;
        }
        const std::uint32_t e = level.entries[s];
        // The slot's head is the whole key here, so its hash is recomputed without reading the
        // pool.
        std::size_t pos = static_cast<std::size_t>(hash_of_slot(old[s].head, 0, old[s].tag & 0xF)) & mask;
        // Keys are already distinct, so the first free slot will do and no comparison is needed.
        while (slots[pos].tag != 0) {
            pos = (pos + 1) & mask;
        }
        slots[pos] = old[s];
        slot_entries[pos] = e;
        // The entry must follow its slot, because count() reads the count through this index.
        entries_[e].slot = static_cast<std::uint32_t>(pos);
    }
    if (level.slots != nullptr) {
        // Needs the old mask for the size, so it comes before the new one is stored.
        unmap(level.slots, (level.mask + 1) * sizeof(Narrow));
    }
    release(level.entries);
    level.slots = slots;
    level.entries = slot_entries;
    level.mask = mask;
    level.shift = 4;
    static_assert(sizeof(Narrow) == 16, "a narrow slot is 16 bytes");
    return true;
}

bool NgramTable::grow_wide(Level &level) {
    const std::size_t slot_count = level.slots == nullptr ? kFirstSlots : (level.mask + 1) * 2;
    auto *slots = static_cast<Wide *>(map_zeroed(slot_count * sizeof(Wide)));
    if (slots == nullptr) {
        return fail(memory_failure());
    }
    const std::size_t mask = slot_count - 1;
    const auto *old = static_cast<const Wide *>(level.slots);
    for (std::size_t s = 0; s <= level.mask && old != nullptr; ++s) {
        if (old[s].tag == 0) {
            continue;
        }
        Entry &entry = entries_[old[s].entry];
        const unsigned words = old[s].tag & 0xF;
        // Up to four words, the slot's numbers give the same hash as hash_of; a longer key has to
        // be read back from the pool.
        const std::uint64_t h =
            words <= 4 ? hash_of_slot(old[s].head, old[s].tail, words) : hash_of(pool_ + entry.offset, words);
        std::size_t pos = static_cast<std::size_t>(h) & mask;
        while (slots[pos].tag != 0) {
            pos = (pos + 1) & mask;
        }
        slots[pos] = old[s];
        entry.slot = static_cast<std::uint32_t>(pos);
    }
    if (level.slots != nullptr) {
        unmap(level.slots, (level.mask + 1) * sizeof(Wide));
    }
    level.slots = slots;
    level.mask = mask;
    level.shift = 5;
    static_assert(sizeof(Wide) == 32, "a wide slot is 32 bytes");
    return true;
}

bool NgramTable::make_room(Level &level, unsigned order) {
    // Entry offsets and slot numbers of entries are 32 bits wide, so both limits are checked
    // before anything grows.
    if (size_ == static_cast<std::size_t>(INT_MAX) || pool_size_ + order > UINT32_MAX) {
        return fail(overflow_failure());
    }
    void *entries = entries_;
    void *pool = pool_;
    const bool entries_fit = grow_to(entries, capacity_, size_ + 1, sizeof(Entry));
    // Stored even if the pool then fails to grow, as the entries may already have moved.
    entries_ = static_cast<Entry *>(entries);
    if (!entries_fit || !grow_to(pool, pool_capacity_, pool_size_ + order, sizeof(std::uint32_t))) {
        return fail(memory_failure());
    }
    pool_ = static_cast<std::uint32_t *>(pool);
    // At most half the slots used, so that probes stay short.
    if ((level.used + 1) * 2 > level.mask + 1) {
        // With 1024 slots, the 512th key still fits (512 * 2 = 1024), while the 513th doubles the
        // hash to 2048.
        return order <= 2 ? grow_narrow(level) : grow_wide(level);
    }
    return true;
}

// Checks no capacity: make_room must have succeeded for this key first.
void NgramTable::append(const std::uint32_t *ids, unsigned order, std::size_t slot) {
    std::memcpy(pool_ + pool_size_, ids, order * sizeof *ids);
    entries_[size_] = Entry{static_cast<std::uint32_t>(pool_size_), order, static_cast<std::uint32_t>(slot)};
    pool_size_ += order;
    ++size_;
    ++levels_[order - 1].used;
}

bool NgramTable::add_narrow(const std::uint32_t *ids, unsigned order, std::uint64_t h, int n) {
    Level &level = levels_[order - 1];
    if (level.slots == nullptr && !grow_narrow(level)) {
        return false;
    }
    const std::uint64_t head = head_of(ids, order);
    // The low four bits hold the order, at least 1, so a used slot's tag is never 0. A hash whose
    // upper half is 0xABCDEF12 gives 0xABCDEF12 for order 2.
    const std::uint32_t tag = tag_of(h, order);
    auto *slots = static_cast<Narrow *>(level.slots);
    std::size_t pos = level.home(h);
    // The search wraps from the last slot to 0 and ends because at least half the slots are free.
    for (; slots[pos].tag != 0; pos = (pos + 1) & level.mask) {
        Narrow &slot = slots[pos];
        if (slot.tag == tag && slot.head == head) {
            return add_to(slot, n);
        }
    }
    // Room is made only once the key proves new, so counting a known key never grows anything. If
    // the hash grows, pos is searched again.
    if (!room_for<Narrow>(level, order, h, pos)) {
        return false;
    }
    // Growth may have replaced the mapping, so the earlier pointer can be stale.
    slots = static_cast<Narrow *>(level.slots);
    slots[pos] = Narrow{head, tag, n};
    // size_ is the index that append is about to fill, so this must precede it.
    level.entries[pos] = static_cast<std::uint32_t>(size_);
    append(ids, order, pos);
    return true;
}

bool NgramTable::add_wide(const std::uint32_t *ids, unsigned order, std::uint64_t h, int n) {
    Level &level = levels_[order - 1];
    if (level.slots == nullptr && !grow_wide(level)) {
        return false;
    }
    const std::uint64_t head = head_of(ids, order);
    const std::uint64_t tail = tail_of(ids, order);
    const std::uint32_t tag = tag_of(h, order);
    auto *slots = static_cast<Wide *>(level.slots);
    std::size_t pos = level.home(h);
    for (; slots[pos].tag != 0; pos = (pos + 1) & level.mask) {
        Wide &slot = slots[pos];
        if (slot.tag != tag || slot.head != head || slot.tail != tail) {
            continue;
        }
        // The slot holds just the first four numbers; keys that share them and the tag are told
        // apart by the rest, in the pool.
        if (order > 4) {
            const std::uint32_t *stored = pool_ + entries_[slot.entry].offset;
            bool same = true;
            for (unsigned i = 4; i < order; ++i) {
                same = same && stored[i] == ids[i];
            }
            if (!same) {
                continue;
            }
        }
        return add_to(slot, n);
    }
    if (!room_for<Wide>(level, order, h, pos)) {
        return false;
    }
    slots = static_cast<Wide *>(level.slots);
    slots[pos] = Wide{head, tail, tag, n, static_cast<std::uint32_t>(size_), 0};
    append(ids, order, pos);
    return true;
}

bool NgramTable::add(const std::uint32_t *ids, unsigned order, std::uint64_t h, int n) {
    // The hash must equal hash_of(ids, order): growth recomputes it from the stored key, and a
    // different value would leave the key where later searches miss it.
    return order <= 2 ? add_narrow(ids, order, h, n) : add_wide(ids, order, h, n);
}

}  // namespace cf

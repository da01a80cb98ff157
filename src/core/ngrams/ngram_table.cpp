// The n-gram table's hash, entries and pool of word numbers.
#include "ngrams/ngram_table.h"

#include <climits>
#include <cstring>

#include "alloc.h"

namespace cf {

namespace {

// Grows a block of `capacity` elements of `size` bytes to hold at least
// `need`; false, the block as it was, when there is no room.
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
    unmap(slots_, (mask_ + 1) * sizeof(Slot));
    unmap(tails_, (mask_ + 1) * sizeof *tails_);
    release(slot_entries_);
    release(entries_);
    release(pool_);
}

bool NgramTable::grow_slots() {
    const std::size_t slot_count = slots_ == nullptr ? 1024 : (mask_ + 1) * 2;
    auto *slots = static_cast<Slot *>(map_zeroed(slot_count * sizeof(Slot)));
    auto *tails = wide_ ? static_cast<std::uint64_t *>(map_zeroed(slot_count * sizeof *tails_)) : nullptr;
    auto *slot_entries = static_cast<std::uint32_t *>(allocate(slot_count * sizeof(std::uint32_t)));
    if (slots == nullptr || (wide_ && tails == nullptr) || slot_entries == nullptr) {
        unmap(slots, slot_count * sizeof(Slot));
        unmap(tails, slot_count * sizeof *tails_);
        release(slot_entries);
        return fail(memory_failure());
    }
    const std::size_t mask = slot_count - 1;
    for (std::size_t e = 0; e < size_; ++e) {
        Entry &entry = entries_[e];
        const std::uint64_t h = hash_of(pool_ + entry.offset, entry.order);
        std::size_t pos = static_cast<std::size_t>(h) & mask;
        while (slots[pos].tag != 0) {
            pos = (pos + 1) & mask;
        }
        slots[pos] = slots_[entry.slot];
        if (wide_) {
            tails[pos] = tails_[entry.slot];
        }
        slot_entries[pos] = static_cast<std::uint32_t>(e);
        entry.slot = static_cast<std::uint32_t>(pos);
    }
    unmap(slots_, (mask_ + 1) * sizeof(Slot));
    unmap(tails_, (mask_ + 1) * sizeof *tails_);
    release(slot_entries_);
    slots_ = slots;
    tails_ = tails;
    slot_entries_ = slot_entries;
    mask_ = mask;
    return true;
}

bool NgramTable::add(const std::uint32_t *ids, unsigned order, std::uint64_t h, int n) {
    if (slots_ == nullptr && !grow_slots()) {
        return false;
    }
    const std::uint64_t head = head_of(ids, order);
    const std::uint64_t tail = tail_of(ids, order);
    const std::uint32_t tag = tag_of(h, order);
    std::size_t pos = home(h);
    for (; slots_[pos].tag != 0; pos = (pos + 1) & mask_) {
        Slot &slot = slots_[pos];
        if (slot.tag != tag || slot.head != head || (wide_ && tails_[pos] != tail)) {
            continue;
        }
        if (order > 4) {
            const std::uint32_t *stored = pool_ + entries_[slot_entries_[pos]].offset;
            bool same = true;
            for (unsigned i = 4; i < order; ++i) {
                same = same && stored[i] == ids[i];
            }
            if (!same) {
                continue;
            }
        }
        if (slot.count > INT_MAX - n) {
            return fail(overflow_failure());
        }
        slot.count += n;
        return true;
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
        for (pos = home(h); slots_[pos].tag != 0; pos = (pos + 1) & mask_) {
        }
    }
    std::memcpy(pool_ + pool_size_, ids, order * sizeof *ids);
    entries_[size_] = Entry{static_cast<std::uint32_t>(pool_size_), order, static_cast<std::uint32_t>(pos)};
    slots_[pos] = Slot{head, tag, n};
    if (wide_) {
        tails_[pos] = tail;
    }
    slot_entries_[pos] = static_cast<std::uint32_t>(size_);
    pool_size_ += order;
    ++size_;
    return true;
}

}  // namespace cf

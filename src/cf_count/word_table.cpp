// The word table's index: probing, appending and growing.
#include "word_table.h"

#include <new>

namespace cf_count {

namespace {

// Odd, so multiplying by it modulo 2^64 maps no two values to the same one.
constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
// Must be a power of two, since hash & mask_ picks the slot.
constexpr std::size_t kFirstSlots = 1024;

}  // namespace

WordTable::WordTable() : slots_(kFirstSlots, 0), mask_(kFirstSlots - 1) {}

std::uint64_t WordTable::hash_of(const char *word, std::size_t len) {
    // Starting from the length tells a word from the same word with NUL bytes after it, which the
    // zero-filled tail alone would not.
    std::uint64_t h = len * kMul;
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        std::uint64_t v = 0;
        std::memcpy(&v, word + i, sizeof v);
        h = (h ^ v) * kMul;
        h ^= h >> 29;
    }
    std::uint64_t tail = 0;
    for (std::size_t k = 0; i + k < len; ++k) {
        tail |= std::uint64_t{static_cast<unsigned char>(word[i + k])} << (8 * k);
    }
    h = (h ^ tail) * kMul;
    h ^= h >> 32;
    h *= kMul;
    return h ^ (h >> 29);
}

std::size_t WordTable::find(const char *word, std::size_t len, std::uint64_t hash) const {
    const std::uint64_t tag = hash & ~std::uint64_t{0xFFFFFFFF};
    // Probing ends because at least half of the slots are free.
    for (std::size_t pos = hash & mask_;; pos = (pos + 1) & mask_) {
        const std::uint64_t slot = slots_[pos];
        if (slot == 0) {
            return pos;
        }
        if ((slot & ~std::uint64_t{0xFFFFFFFF}) == tag) {
            const std::size_t at = place_of(slot);
            // Different words can share the 32 tag bits, so the length and bytes decide.
            if (len_at(at) == len && std::memcmp(&arena_[at + kBytesAt], word, len) == 0) {
                return pos;
            }
        }
    }
}

bool WordTable::add(const char *word, std::size_t len, std::uint64_t count, std::uint64_t hash) {
    std::size_t pos = find(word, len, hash);
    if (slots_[pos] != 0) {
        const std::size_t at = place_of(slots_[pos]);
        const std::uint64_t old = count_at(at);
        // Subtracting avoids a wrapped sum; old never exceeds kMaxCount.
        if (count > kMaxCount - old) {
            return false;
        }
        const std::uint64_t sum = old + count;
        std::memcpy(&arena_[at], &sum, sizeof sum);
        return true;
    }
    if (count > kMaxCount) {
        return false;
    }
    const std::size_t at = arena_.size();
    // The place plus one must fit the slot's low 32 bits, which limits the arena to about 32 GiB.
    if (at / 8 + 1 > 0xFFFFFFFF) {
        throw std::bad_alloc();
    }
    arena_.resize(at + record_size(len));
    std::memcpy(&arena_[at], &count, sizeof count);
    const auto stored_len = static_cast<std::uint16_t>(len);
    std::memcpy(&arena_[at + kLenAt], &stored_len, sizeof stored_len);
    std::memcpy(&arena_[at + kBytesAt], word, len);
    // Set after the record is complete, so a failed resize leaves no slot pointing at a missing
    // record.
    slots_[pos] = slot_of(hash, at);
    // With 1024 slots, the 512th word doubles the index.
    if (++size_ > mask_ / 2) {
        grow();
    }
    return true;
}

void WordTable::grow() {
    std::vector<std::uint64_t> slots(slots_.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    for (const std::uint64_t slot : slots_) {
        if (slot == 0) {
            continue;
        }
        const std::size_t at = place_of(slot);
        // The slot keeps just the high half of the hash, but the position needs the low bits, so
        // it is computed again.
        const std::uint64_t hash = hash_of(&arena_[at + kBytesAt], len_at(at));
        std::size_t pos = hash & mask;
        // The words are distinct already, so the first free slot will do without comparing bytes.
        while (slots[pos] != 0) {
            pos = (pos + 1) & mask;
        }
        slots[pos] = slot;
    }
    slots_.swap(slots);
    mask_ = mask;
}

}  // namespace cf_count

// Set-up, growth and release of the word index.
#include "table/word_index.h"

#include "alloc.h"

namespace cf {

bool pad_table_word(const char *word, char *padded, WordView &view) {
    const void *nul = std::memchr(word, 0, kMaxWordBytes + 1);
    if (nul == nullptr) {
        return false;
    }
    const std::size_t len = static_cast<std::size_t>(static_cast<const char *>(nul) - word);
    std::memcpy(padded, word, len);
    view = WordView{padded, len};
    return true;
}

namespace {

// Among threads, slot arrays of this size or more are mapped of their own:
// every array that a thread outgrows then goes back to the system, where
// malloc's arena would keep it. Smaller ones come from malloc, as each
// mapping and unmapping holds up the other threads' page faults.
constexpr std::size_t kMappedBytes = std::size_t{256} << 10;

// Slot arrays of this size or more are mapped in huge pages (see map_zeroed),
// on one thread too.
constexpr std::size_t kHugeBytes = std::size_t{2} << 20;

// Slots moved between two drops of the old array's pages when it grows: a
// whole number of huge pages.
constexpr std::size_t kMoveStep = std::size_t{1} << 18;

bool mapped(bool among_threads, std::size_t bytes) {
    return bytes >= kHugeBytes || (among_threads && bytes >= kMappedBytes);
}

}  // namespace

void *WordIndex::zeroed(std::size_t bytes) const {
    if (mapped(among_threads_, bytes)) {
        return among_threads_ ? map_zeroed(bytes) : map_cleared(bytes);
    }
    return among_threads_ ? allocate_zeroed(bytes) : allocate_cleared(bytes);
}

void WordIndex::release_zeroed(void *block, std::size_t bytes) const {
    if (mapped(among_threads_, bytes)) {
        unmap(block, bytes);
    } else {
        release(block);
    }
}

Failure WordIndex::start(std::size_t expected_words) {
    capacity_ = static_cast<std::size_t>(counter_->count);
    const std::size_t words = expected_words > capacity_ ? expected_words : capacity_;
    std::size_t slots = 1024;
    while (3 * slots < 4 * words && slots < (std::size_t{1} << 31)) {
        slots *= 2;
    }
    mask_ = slots - 1;  // first: the slot arrays are released by their size
    slots_ = static_cast<Slot *>(zeroed(slots * sizeof(Slot)));
    const std::size_t hash_bytes = (capacity_ + 1) * sizeof(std::uint32_t);
    position_hashes_ =
        static_cast<std::uint32_t *>(among_threads_ ? allocate_zeroed(hash_bytes) : allocate_cleared(hash_bytes));
    if (slots_ == nullptr || position_hashes_ == nullptr) {
        return memory_failure();
    }
    for (std::size_t size = slots; size > 1; size /= 2) {
        --shift_;
    }
    char padded[kMaxWordBytes + kLoadSlack] = {};
    for (std::size_t i = 0; i < capacity_; ++i) {
        WordView word{};
        if (!pad_table_word(counter_->words[i].word, padded, word)) {
            continue;
        }
        const WordKey key = key_of(word);
        position_hashes_[i] = position_hash(key.hash);
        const std::size_t pos = find_slot(word, key);
        if (slots_[pos].tag == 0) {
            slots_[pos] = Slot{key.head, middle_of(word), tag_of(key.hash, word.len) | kForeign,
                               counter_->words[i].frequency, static_cast<std::uint32_t>(i)};
        }
    }
    return kSuccess;
}

void WordIndex::write_counts() {
    if (slots_ != nullptr) {
        for (std::size_t pos = 0; pos <= mask_; ++pos) {
            if (slots_[pos].tag != 0) {
                counter_->words[slots_[pos].record].frequency = slots_[pos].count;
            }
        }
    }
}

void WordIndex::take_counts() {
    if (slots_ != nullptr) {
        for (std::size_t pos = 0; pos <= mask_; ++pos) {
            if (slots_[pos].tag != 0) {
                counter_->words[slots_[pos].record].frequency = slots_[pos].count;
                slots_[pos].count = 0;
            }
        }
    }
}

WordIndex::~WordIndex() {
    write_counts();
    release_zeroed(slots_, (mask_ + 1) * sizeof(Slot));
    release(position_hashes_);
    const std::size_t records = static_cast<std::size_t>(counter_->count);
    if (records == 0 && counter_->words != nullptr) {
        // Room was made, but no record came: an empty table has no array.
        release(counter_->words);
        counter_->words = nullptr;
    } else if (capacity_ > records) {
        counter_->words = static_cast<WordFrequency *>(shrink(counter_->words, records * sizeof(WordFrequency)));
    }
}

std::size_t WordIndex::slot_of(std::uint32_t record) const {
    for (std::size_t pos = position_hashes_[record] >> shift_;; pos = (pos + 1) & mask_) {
        if (slots_[pos].tag != 0 && slots_[pos].record == record) {
            return pos;
        }
    }
}

std::size_t WordIndex::append(WordView word, const WordKey &key, std::size_t pos, char *copy) {
    const std::size_t index = static_cast<std::size_t>(counter_->count);
    if (index == INT_MAX) {
        return fail(overflow_failure());
    }
    // Room first, so that a failure leaves the table as it was.
    if (4 * (index + 1) > 3 * (mask_ + 1)) {
        if (!grow_slots()) {
            return fail(memory_failure());
        }
        pos = free_slot(position_hash(key.hash));
    }
    if (index == capacity_ && !grow_records()) {
        return fail(memory_failure());
    }
    if (copy == nullptr && lender_ != nullptr) {
        copy = const_cast<char *>(lender_->lend(lender_->context, word, key, index));
        if (copy == WordLender::refused()) {
            return fail(memory_failure());
        }
    }
    if (copy == nullptr) {
        // Padded to whole 8-byte groups, so that comparisons read groups.
        const std::size_t size = (word.len + 8) & ~std::size_t{7};
        copy = static_cast<char *>(allocate(size));
        if (copy == nullptr) {
            return fail(memory_failure());
        }
        std::memset(copy + size - 8, 0, 8);
        std::memcpy(copy, word.bytes, word.len);
        copy[word.len] = '\0';
    }
    counter_->words[index] = WordFrequency{copy, 1};
    counter_->count += 1;
    position_hashes_[index] = position_hash(key.hash);
    slots_[pos] = Slot{key.head, middle_of(word), tag_of(key.hash, word.len), 1, static_cast<std::uint32_t>(index)};
    return pos;
}

bool WordIndex::append_unindexed(char *word, int n) {
    const std::size_t index = static_cast<std::size_t>(counter_->count);
    if (index == INT_MAX) {
        failure_ = overflow_failure();
        return false;
    }
    if (index == capacity_ && !grow_records()) {
        failure_ = memory_failure();
        return false;
    }
    counter_->words[index] = WordFrequency{word, n};
    counter_->count += 1;
    position_hashes_[index] = 0;
    return true;
}

bool WordIndex::grow_records() {
    std::size_t capacity = capacity_ < 64 ? 64 : capacity_ * 2;
    if (capacity > INT_MAX) {
        capacity = INT_MAX;
    }
    auto *words = static_cast<WordFrequency *>(reallocate(counter_->words, capacity * sizeof(WordFrequency)));
    if (words == nullptr) {
        return false;
    }
    counter_->words = words;
    auto *hashes = static_cast<std::uint32_t *>(reallocate(position_hashes_, capacity * sizeof(std::uint32_t)));
    if (hashes == nullptr) {
        return false;
    }
    position_hashes_ = hashes;
    capacity_ = capacity;
    return true;
}

bool WordIndex::grow_slots() {
    const std::size_t old_size = mask_ + 1;
    auto *slots = static_cast<Slot *>(zeroed(2 * old_size * sizeof(Slot)));
    if (slots == nullptr) {
        return false;
    }
    Slot *const old_slots = slots_;
    slots_ = slots;
    mask_ = 2 * old_size - 1;
    --shift_;
    ++layout_;
    // A slot moves to about twice its position, so the new array fills
    // from its start as the old one is read: the old one's pages go back
    // as the move passes them, and the two are never held whole at once.
    static_assert(kMoveStep * sizeof(Slot) % kHugeBytes == 0, "drops of whole huge pages");
    const bool dropping = mapped(among_threads_, old_size * sizeof(Slot));
    for (std::size_t from = 0; from < old_size; from += kMoveStep) {
        const std::size_t to = old_size - from > kMoveStep ? from + kMoveStep : old_size;
        for (std::size_t i = from; i < to; ++i) {
            // Records are in no order of their slots: the placing hash of
            // one some slots ahead is fetched meanwhile.
            constexpr std::size_t kAhead = 16;
            if (i + kAhead < old_size && old_slots[i + kAhead].tag != 0) {
                __builtin_prefetch(&position_hashes_[old_slots[i + kAhead].record]);
            }
            if (old_slots[i].tag != 0) {
                slots_[free_slot(position_hashes_[old_slots[i].record])] = old_slots[i];
            }
        }
        if (dropping && to < old_size) {
            drop_pages(old_slots, from * sizeof(Slot), to * sizeof(Slot));
        }
    }
    release_zeroed(old_slots, old_size * sizeof(Slot));
    return true;
}

std::size_t WordIndex::free_slot(std::uint32_t position_hash) const {
    std::size_t pos = position_hash >> shift_;
    while (slots_[pos].tag != 0) {
        pos = (pos + 1) & mask_;
    }
    return pos;
}

}  // namespace cf

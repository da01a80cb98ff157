// Block buffer, the block-wise word count of the counting pass, and the
// growth and set-up of the word hash index.
#include "hot_path.h"

#include <climits>
#include <cstdlib>

#include "fatal.h"

namespace cf {

namespace {

// Zeroed memory matters to the callers: a slot with tag 0 is empty and a cache entry of 0 holds no
// position.
void *allocate(std::size_t bytes) {
    void *p = std::calloc(1, bytes);
    if (p == nullptr) {
        fatal(kAllocError);
    }
    return p;
}

// The added part is not zeroed; append fills each new record before it is read.
void *reallocate(void *p, std::size_t bytes) {
    void *grown = std::realloc(p, bytes);
    if (grown == nullptr) {
        fatal(kAllocError);
    }
    return grown;
}

// Set bits of `v`, without relying on a popcount instruction.
unsigned bit_count(std::uint64_t v) {
    // Counts within pairs of bits: 1011 minus 0101 gives 0110, that is 1 and 2. The next steps add
    // up nibbles, then bytes, and the multiplication gathers all bytes in the top one, where at
    // most 64 fits.
    v -= (v >> 1) & 0x5555555555555555ULL;
    v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<unsigned>((v * 0x0101010101010101ULL) >> 56);
}

}  // namespace

// The room beyond kBlockBytes keeps work on whole groups at the end of a block inside the
// allocation.
Block::Block() : data_(static_cast<unsigned char *>(allocate(kBlockBytes + kGroupBytes + kLoadSlack))) {}

Block::~Block() { std::free(data_); }

long long count_words_in_stream(std::FILE *file) {
    Block block;
    unsigned char *const buf = block.data();
    long long words = 0;
    // The start of the stream acts as whitespace, so a word at the first byte counts.
    std::uint64_t prev_space = 1;
    std::size_t n;
    do {
        n = std::fread(buf, 1, kBlockBytes, file);
        for (std::size_t base = 0; base < n; base += kGroupBytes) {
            const std::uint64_t space = group_space_mask(buf, base, n);
            // A word starts at a non-space whose predecessor is a space. For "ab c", with bit 0
            // first, `space` is 0100 and the result 1001: two words.
            words += bit_count(~space & ((space << 1) | prev_space));
            // Carried across groups and blocks, so a word cut by either is counted once.
            prev_space = space >> 63;
        }
    } while (n == kBlockBytes);
    return std::ferror(file) != 0 ? -1 : words;
}

// Searching one byte more than kMaxWordBytes admits a word of exactly that length. A longer one
// gives false and leaves `view` alone. The view points into `padded`, so the next use of that
// buffer invalidates it.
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

// Indexes the words already in the table. From here until the destructor, live counts are in the
// slots and the table's frequencies are stale.
WordIndex::WordIndex(FrequencyCounter *counter)
    : counter_(counter),
      capacity_(static_cast<std::size_t>(counter->count)),
      position_hashes_(nullptr),
      slots_(nullptr),
      slot_records_(nullptr),
      mask_(0),
      shift_(32),
      token_cache_(static_cast<CachedToken *>(allocate((std::size_t{1} << kCacheBits) * sizeof(CachedToken)))) {
    std::size_t slots = 1024;
    // Keeps the load at three quarters or less: 1000 records need 2048 slots.
    while (3 * slots < 4 * capacity_) {
        slots *= 2;
    }
    slots_ = static_cast<Slot *>(allocate(slots * sizeof(Slot)));
    slot_records_ = static_cast<std::uint32_t *>(allocate(slots * sizeof(std::uint32_t)));
    mask_ = slots - 1;
    // 1024 slots give a shift of 22, so the top 10 hash bits pick the slot.
    for (std::size_t size = slots; size > 1; size /= 2) {
        --shift_;
    }
    // One extra entry, so that an empty table does not ask for zero bytes, for which calloc may
    // return null.
    position_hashes_ = static_cast<std::uint32_t *>(allocate((capacity_ + 1) * sizeof(std::uint32_t)));
    char padded[kMaxWordBytes + kLoadSlack] = {};
    for (std::size_t i = 0; i < capacity_; ++i) {
        WordView word{};
        if (!pad_table_word(counter->words[i].word, padded, word)) {
            continue;
        }
        const WordKey key = key_of(word);
        position_hashes_[i] = position_hash(key.hash);
        const std::size_t pos = find_slot(word, key);
        // Of duplicate records only the first gets a slot; later ones keep their own frequency.
        if (slots_[pos].tag == 0) {
            slots_[pos] = Slot{key.head, tag_of(key.hash, word.len) | kForeign, counter->words[i].frequency};
            slot_records_[pos] = static_cast<std::uint32_t>(i);
        }
    }
}

WordIndex::~WordIndex() {
    // Pending tokens must reach the slots before the counts are copied back.
    flush();
    for (std::size_t pos = 0; pos <= mask_; ++pos) {
        if (slots_[pos].tag != 0) {
            counter_->words[slot_records_[pos]].frequency = slots_[pos].count;
        }
    }
    std::free(slots_);
    std::free(slot_records_);
    std::free(position_hashes_);
    std::free(token_cache_);
    const std::size_t records = static_cast<std::size_t>(counter_->count);
    if (capacity_ > records && records > 0) {
        // Shrinking in place; should it fail, the larger array is still valid.
        void *trimmed = std::realloc(counter_->words, records * sizeof(WordFrequency));
        if (trimmed != nullptr) {
            counter_->words = static_cast<WordFrequency *>(trimmed);
        }
    }
}

void WordIndex::flush() {
    for (std::size_t i = 0; i < pending_count_; ++i) {
        const Pending &p = pending_[i];
        const std::size_t pos = count_key(WordView{p.bytes + p.start, p.len}, WordKey{p.head, p.hash});
        if (p.cache && pos != kMoved) {
            // Stored plus one, so that 0 means an empty entry.
            token_cache_[cache_index(p.raw)] = CachedToken{p.raw, static_cast<std::uint32_t>(pos + 1)};
        }
    }
    pending_count_ = 0;
}

bool WordIndex::contains(WordView word) const { return slots_[find_slot(word, key_of(word))].tag != 0; }

void WordIndex::overflow() { fatal(kOverflowError); }

// `pos` must be the free slot found for the word. Returns true when the slots were rebuilt, which
// makes `pos` invalid.
bool WordIndex::append(WordView word, const WordKey &key, std::size_t pos, std::uint32_t tag) {
    const std::size_t index = static_cast<std::size_t>(counter_->count);
    if (index == INT_MAX) {
        overflow();
    }
    if (index == capacity_) {
        grow_records();
    }
    // Padded to whole 8-byte groups, so that comparisons read groups.
    const std::size_t size = (word.len + 8) & ~std::size_t{7};
    // Always leaves room for the nul: 5 bytes take 8, and 8 take 16.
    char *copy = static_cast<char *>(std::malloc(size));
    if (copy == nullptr) {
        fatal(kAllocError);
    }
    std::memset(copy + size - 8, 0, 8);
    std::memcpy(copy, word.bytes, word.len);
    copy[word.len] = '\0';
    counter_->words[index] = WordFrequency{copy, 1};
    counter_->count += 1;
    position_hashes_[index] = position_hash(key.hash);
    slots_[pos] = Slot{key.head, tag, 1};
    slot_records_[pos] = static_cast<std::uint32_t>(index);
    // With 1024 slots the 769th record triggers growth. Free slots must remain, since probing
    // stops at one.
    if (4 * static_cast<std::size_t>(counter_->count) > 3 * (mask_ + 1)) {
        grow_slots();
        return true;
    }
    return false;
}

void WordIndex::grow_records() {
    // append has already refused a full INT_MAX, so the capped capacity is still larger than the
    // old one.
    std::size_t capacity = capacity_ < 64 ? 64 : capacity_ * 2;
    if (capacity > INT_MAX) {
        capacity = INT_MAX;
    }
    counter_->words = static_cast<WordFrequency *>(reallocate(counter_->words, capacity * sizeof(WordFrequency)));
    position_hashes_ = static_cast<std::uint32_t *>(reallocate(position_hashes_, capacity * sizeof(std::uint32_t)));
    capacity_ = capacity;
}

void WordIndex::grow_slots() {
    Slot *const old_slots = slots_;
    std::uint32_t *const old_records = slot_records_;
    const std::size_t old_size = mask_ + 1;
    slots_ = static_cast<Slot *>(allocate(2 * old_size * sizeof(Slot)));
    slot_records_ = static_cast<std::uint32_t *>(allocate(2 * old_size * sizeof(std::uint32_t)));
    mask_ = 2 * old_size - 1;
    --shift_;
    for (std::size_t i = 0; i < old_size; ++i) {
        if (old_slots[i].tag != 0) {
            // The stored words are distinct, so the saved hash is enough and no word is compared.
            const std::size_t pos = free_slot(position_hashes_[old_records[i]]);
            slots_[pos] = old_slots[i];
            slot_records_[pos] = old_records[i];
        }
    }
    std::free(old_slots);
    std::free(old_records);
    // The cache holds slot positions, all outdated by the move.
    std::memset(token_cache_, 0, (std::size_t{1} << kCacheBits) * sizeof(CachedToken));
}

std::size_t WordIndex::free_slot(std::uint32_t position_hash) const {
    std::size_t pos = position_hash >> shift_;
    while (slots_[pos].tag != 0) {
        // Wraps from the last slot to the first.
        pos = (pos + 1) & mask_;
    }
    return pos;
}

}  // namespace cf

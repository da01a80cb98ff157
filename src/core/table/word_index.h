// The word index: a hash index over the words of a table, alive while a
// reader or the filter runs, that finds a word's record in a few probes.
#ifndef COMPT_FREQUENCE_WORD_INDEX_H
#define COMPT_FREQUENCE_WORD_INDEX_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compt_frequence.h"
#include "failure.h"
#include "words/normalize_token.h"

namespace cf {

// What the index keys a word by: its first eight bytes, zero-filled past the
// end (for words of up to eight bytes, the whole word), and a hash of it all.
struct WordKey {
    std::uint64_t head;
    std::uint64_t hash;
};

inline constexpr std::uint64_t kHashMul = 0x9E3779B97F4A7C15ULL;

// Tests build a second time with one hash for every word, so that every
// lookup walks the probe chain and compares bytes.
#ifdef CF_ONE_HASH_FOR_ALL
inline std::uint64_t finish_hash(std::uint64_t /*h*/) { return kHashMul; }
#else
inline std::uint64_t finish_hash(std::uint64_t h) { return h * kHashMul; }
#endif

// Reads whole 8-byte groups, so `word` must be followed by 8 readable bytes.
// The high bits of the hash are the well-mixed ones: they place the word.
inline WordKey key_of(WordView word) {
    const std::uint64_t head = load8(word.bytes) & low_bytes(word.len < 8 ? word.len : 8);
    std::uint64_t h = head ^ word.len;
    for (std::size_t i = 8; i < word.len; i += 8) {
        h *= kHashMul;
        h = (h << 31 | h >> 33) ^ (load8(word.bytes + i) & low_bytes(word.len - i < 8 ? word.len - i : 8));
    }
    return WordKey{head, finish_hash(h)};
}

// The key of a word of at most eight bytes; equal to key_of.
inline WordKey key_of_short(ShortWord word) { return WordKey{word.head, finish_hash(word.head ^ word.len)}; }

// A table word copied into `padded` (room for 99 bytes and kLoadSlack), so
// that it can be keyed; false when it is longer than any token can be.
bool pad_table_word(const char *word, char *padded, WordView &view);

// Lends an index padded copies of words that it would otherwise copy: the
// records that take them do not own them.
struct WordLender {
    // A copy of the word (padded to whole 8-byte groups) for the record
    // `record` that is about to be appended, or null; or refused(), which
    // fails the append for memory.
    const char *(*lend)(void *context, WordView word, const WordKey &key, std::size_t record);
    static const char *refused() {
        static const char mark = 0;
        return &mark;
    }
    // Brings into the cache where lend would look for a word of this
    // hash; may be null.
    void (*prefetch)(void *context, std::uint64_t hash);
    void *context;
};

// Counts words into a table exactly as record_word does: same records, same
// order of first occurrence, same counts. Counts are kept in the index and
// written back to the records by the destructor, which also trims the record
// array to exactly `count` records again. After a failure the table holds
// what was counted before it, and the index must not be used further.
class WordIndex {
public:
    explicit WordIndex(FrequencyCounter *counter) : counter_(counter) {}
    ~WordIndex();
    WordIndex(const WordIndex &) = delete;
    WordIndex &operator=(const WordIndex &) = delete;

    // Indexes the records the table already holds; of equal words the first
    // record is the one that counts, as with record_word. Fails for memory.
    // `expected_words`, when given, sizes the index for that many words at
    // once, so that it need not grow to them.
    Failure start(std::size_t expected_words = 0);

    static constexpr std::size_t kNone = ~std::size_t{0};

    // Counts `word` (at most 99 bytes, no NUL, followed by 8 readable
    // bytes): raises its count or appends a record for it. Returns the
    // position of its slot, or kNone after a failure.
    std::size_t count(WordView word, const WordKey &key) {
        const std::size_t pos = find_slot(word, key);
        if (slots_[pos].tag == 0) {
            return append(word, key, pos);
        }
        return count_at(pos) ? pos : kNone;
    }

    // The slot that holds `word`, or the free slot where it belongs (same
    // conditions as count); for callers that add counts other than 1.
    std::size_t find(WordView word, const WordKey &key) const { return find_slot(word, key); }
    bool used(std::size_t pos) const { return slots_[pos].tag != 0; }

    // Adds `n` (at least 0) to the count of the word in slot `pos`; false,
    // with nothing changed, when that would take it past INT_MAX.
    bool add_at(std::size_t pos, int n) {
        Slot &slot = slots_[pos];
        if (slot.count > INT_MAX - n) {
            failure_ = overflow_failure();
            return false;
        }
        slot.count += n;
        return true;
    }
    // Takes back `n` that add_at or append_counted gave record `record`.
    void take_back(std::uint32_t record, int n) { slots_[slot_of(record)].count -= n; }

    // Appends a record for `word`, whose place is the free slot `pos`, with
    // the count `n`. The record takes `copy` (a padded heap copy, as the
    // index makes them) when given, else a copy is made. Returns the slot,
    // or kNone after a failure (the table unchanged, `copy` still the
    // caller's).
    std::size_t append_counted(WordView word, const WordKey &key, std::size_t pos, char *copy, int n) {
        pos = append(word, key, pos, copy);
        if (pos != kNone) {
            slots_[pos].count = n;
        }
        return pos;
    }

    // Appends a record that the index does not hold (a word longer than any
    // token), taking `word`; false after a failure, `word` still the
    // caller's.
    bool append_unindexed(char *word, int n);

    // Counts once more the word in slot `pos`; false when that would take
    // its count past INT_MAX.
    bool count_at(std::size_t pos) {
        Slot &slot = slots_[pos];
        if (slot.count == INT_MAX) {
            failure_ = overflow_failure();
            return false;
        }
        ++slot.count;
        return true;
    }

    // Takes back one occurrence that count or count_at gave record `record`.
    void uncount(std::uint32_t record) { --slots_[slot_of(record)].count; }

    // Counts record `record` once more, as count_at does its slot.
    bool count_record(std::uint32_t record) { return count_at(slot_of(record)); }

    // Adds `word` with the count 0 when it is missing; for a set of words.
    // False after a failure.
    bool insert(WordView word) {
        const WordKey key = key_of(word);
        const std::size_t pos = find_slot(word, key);
        return slots_[pos].tag != 0 || append(word, key, pos) != kNone;
    }

    // Whether the index holds `word` (same conditions as count).
    bool contains(WordView word) const { return slots_[find_slot(word, key_of(word))].tag != 0; }

    // Brings the slot where a word of this hash starts its search into the
    // cache, ahead of its count.
    void prefetch(std::uint64_t hash) const {
        const Slot *slot = &slots_[home(hash)];
        __builtin_prefetch(slot);
        __builtin_prefetch(reinterpret_cast<const char *>(slot + 1) - 1);  // a slot may end in the next line
        if (prefetch_lent_ != nullptr) {
            prefetch_lent_->prefetch(prefetch_lent_->context, hash);
        }
    }

    // Brings into the cache the record of the word in the home slot of a
    // word of this key and length, when it may be that word, and returns
    // it (or null); for words past kInlineBytes, whose rest is compared
    // with the record's copy. Call after prefetch(hash), once the slot may
    // be there, and prefetch_copy(returned) after that.
    const WordFrequency *prefetch_record(const WordKey &key, std::size_t len) const {
        const Slot &slot = slots_[home(key.hash)];
        if (len <= kInlineBytes || (slot.tag & ~kForeign) != tag_of(key.hash, len) || slot.head != key.head) {
            return nullptr;
        }
        const WordFrequency *record = &counter_->words[slot.record];
        __builtin_prefetch(record);
        return record;
    }
    // Brings the bytes past those in the slot of a record's copy into the
    // cache.
    static void prefetch_copy(const WordFrequency *record) {
        if (record != nullptr) {
            __builtin_prefetch(record->word + kInlineBytes);
        }
    }

    // The record that the slot at `pos` counts.
    std::uint32_t record_at(std::size_t pos) const { return slots_[pos].record; }

    // Changes whenever slots move: positions from before are stale.
    unsigned layout() const { return layout_; }

    // What the last failure was.
    const Failure &failure() const { return failure_; }

    // Writes the counts kept here into the table's records, as the
    // destructor does, while the index goes on.
    void write_counts();
    // The same, and the counts here start again from 0: the records then
    // hold what was counted since the last call.
    void take_counts();

    // New records take the lender's copies where it has them (null: none).
    void lend_from(const WordLender *lender) { lender_ = lender; }
    // Whether prefetch brings in the lender's copies too: for tables to
    // which most words are new.
    void prefetch_lent(bool on) {
        prefetch_lent_ = on && lender_ != nullptr && lender_->prefetch != nullptr ? lender_ : nullptr;
    }

    // The index counts while other threads of the process run: its arrays
    // are zeroed by writing (see allocate_zeroed). Before start.
    void among_threads() { among_threads_ = true; }

private:
    // A word's first kInlineBytes bytes are in its slot: only longer words
    // are compared with their record's copy, a second miss.
    static constexpr std::size_t kInlineBytes = 12;
    struct Slot {
        std::uint64_t head;
        std::uint32_t middle;  // bytes 8 to 11, zero-filled; see middle_of
        std::uint32_t tag;     // 0 for a free slot; see tag_of
        std::int32_t count;
        std::uint32_t record;  // the index of its record
    };
    // Bytes 8 to 11 of a word (followed by 8 readable bytes), zero-filled.
    static std::uint32_t middle_of(WordView word) {
        if (word.len <= 8) {
            return 0;
        }
        std::uint32_t v;
        std::memcpy(&v, word.bytes + 8, sizeof v);
        return word.len >= kInlineBytes ? v : v & static_cast<std::uint32_t>(low_bytes(word.len - 8));
    }
    // Tag bits: the length below bit 7, bit 7 for a used slot, kForeign, and
    // hash bits above.
    static constexpr std::uint32_t kForeign = 0x100;  // the record was in the table before
    static std::uint32_t tag_of(std::uint64_t hash, std::size_t len) {
        return (static_cast<std::uint32_t>(hash >> 16) & ~std::uint32_t{0x1FF}) | 0x80U |
               static_cast<std::uint32_t>(len);
    }
    static std::uint32_t position_hash(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
    std::size_t home(std::uint64_t hash) const { return position_hash(hash) >> shift_; }
    // Whether the slot at `pos` holds `word`, whose key and tag are given.
    bool holds(std::size_t pos, WordView word, std::uint64_t head, std::uint32_t tag) const {
        const Slot &slot = slots_[pos];
        if ((slot.tag & ~kForeign) != tag || slot.head != head) {
            return false;
        }
        if (word.len <= 8) {
            return true;
        }
        if (slot.middle != middle_of(word)) {
            return false;
        }
        if (word.len <= kInlineBytes) {
            return true;
        }
        const char *stored = counter_->words[slot.record].word;
        if ((slot.tag & kForeign) != 0) {
            return std::memcmp(stored + kInlineBytes, word.bytes + kInlineBytes, word.len - kInlineBytes) == 0;
        }
        // Copies made here are padded to whole 8-byte groups.
        for (std::size_t i = 8; i < word.len; i += 8) {
            const std::size_t left = word.len - i;
            if (((load8(stored + i) ^ load8(word.bytes + i)) & low_bytes(left < 8 ? left : 8)) != 0) {
                return false;
            }
        }
        return true;
    }
    // The slot that holds `word`, or the free slot where it belongs.
    std::size_t find_slot(WordView word, const WordKey &key) const {
        const std::uint32_t tag = tag_of(key.hash, word.len);
        for (std::size_t pos = home(key.hash);; pos = (pos + 1) & mask_) {
            if (slots_[pos].tag == 0 || holds(pos, word, key.head, tag)) {
                return pos;
            }
        }
    }
    // Appends a record for `word`, whose place is the free slot `pos`, with
    // the count 1; it takes `copy` when given. Returns its slot, or kNone
    // after a failure.
    std::size_t append(WordView word, const WordKey &key, std::size_t pos, char *copy = nullptr);
    bool grow_records();
    bool grow_slots();
    std::size_t free_slot(std::uint32_t position_hash) const;
    // The slot that counts record `record`, which count gave a slot.
    std::size_t slot_of(std::uint32_t record) const;
    std::size_t fail(const Failure &failure) {
        failure_ = failure;
        return kNone;
    }

    FrequencyCounter *counter_;
    const WordLender *lender_ = nullptr;
    const WordLender *prefetch_lent_ = nullptr;
    bool among_threads_ = false;
    // The slot arrays, zeroed, and their release, by their size.
    void *zeroed(std::size_t bytes) const;
    void release_zeroed(void *block, std::size_t bytes) const;
    std::size_t capacity_ = 0;                  // records the array has room for
    std::uint32_t *position_hashes_ = nullptr;  // per record: the hash bits that place it
    Slot *slots_ = nullptr;
    std::size_t mask_ = 0;  // slot count - 1; the slot count is a power of two
    unsigned shift_ = 32;   // 32 - log2(slot count)
    unsigned layout_ = 0;
    Failure failure_ = kSuccess;
};

}  // namespace cf

#endif

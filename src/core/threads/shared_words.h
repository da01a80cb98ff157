// The words of one threaded count, numbered: the threads that count its
// pieces give each distinct word one number, whichever thread meets it
// first, so that merging a counted piece into the caller's table is a walk
// through arrays rather than a search for every word.
#ifndef COMPT_FREQUENCE_SHARED_WORDS_H
#define COMPT_FREQUENCE_SHARED_WORDS_H

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "compt_frequence.h"
#include "failure.h"
#include "table/word_index.h"

namespace cf {

// A record of a counted piece, by number.
struct NumberedRecord {
    std::uint32_t id;  // the word's number
    std::int32_t count;
};

// A counted piece, by number: the counts that it added to the words that
// its thread's earlier pieces held, then those of the words new to the
// thread, in the order they first occurred, with their shared copies.
struct NumberedPiece {
    NumberedRecord *records;  // `old_count` old ones, then the new ones
    const char **words;       // per new record: the shared copy of its word
    std::size_t count;
    std::size_t old_count;
    std::size_t capacity;       // room of `records`
    std::size_t word_capacity;  // room of `words`
};

// Room for `records` records, `new_words` of them new; false for memory.
bool reserve_piece(NumberedPiece &piece, std::size_t records, std::size_t new_words);
void release_piece(NumberedPiece &piece);

// What a thread keeps from one numbering to the next, so that each piece
// need not allocate it again.
struct NumberingScratch {
    NumberingScratch() = default;
    ~NumberingScratch();
    NumberingScratch(const NumberingScratch &) = delete;
    NumberingScratch &operator=(const NumberingScratch &) = delete;

    WordKey *keys = nullptr;
    std::uint8_t *lengths = nullptr;
    std::uint32_t *order = nullptr;  // the records, shard by shard
    std::size_t capacity = 0;
    std::size_t first_shard = 0;  // where this thread starts its rounds of the shards
    // Numbers taken for this thread and not given yet: [next_id, end_id).
    std::uint32_t next_id = 0;
    std::uint32_t end_id = 0;
};

// The numbered words: shards, each a hash index behind its own lock, so
// that threads numbering at once seldom wait for one another.
class SharedWords {
public:
    SharedWords() = default;
    ~SharedWords();
    SharedWords(const SharedWords &) = delete;
    SharedWords &operator=(const SharedWords &) = delete;

    // Room for the shards; fails for memory.
    Failure start();

    // What number() tells of each record's copy of its word.
    enum Copy : std::uint8_t {
        kOwnCopy = 0,    // the record keeps its copy; the shared one is the caller's table's
        kTakenCopy = 1,  // the record's copy is now the shared one, this object's to free
        kOtherCopy = 2,  // another padded copy is shared: the record may take it for its own
    };

    // Numbers `count` records of a table that this module counted (its
    // words are padded heap copies of at most 99 bytes): for each, its
    // number and count into `out`, the shared copy of its word into
    // `words`, and what became of its own copy (Copy) into `shared`. Safe
    // from many threads at once. False for memory, or when numbers run out;
    // the numbers given before stay valid, but `out` is then incomplete.
    bool number(const WordFrequency *records, std::size_t count, NumberedRecord *out, const char **words,
                std::uint8_t *shared, NumberingScratch &scratch);

    // Whether `word` has a number and a padded shared copy (not one that
    // the caller's table keeps): then they are told.
    bool find_shared(WordView word, const WordKey &key, const char *&copy, std::uint32_t &id);
    // Brings into the cache the entry where find_shared starts for a word
    // of this hash.
    void prefetch(std::uint64_t hash) const {
        const Table *table = table_of(shard_of(hash));
        if (table != nullptr) {
            __builtin_prefetch(&table->entries()[(tag_of(hash, 0) >> 8) & table->mask]);
        }
    }

    // The number of `word` (at most 99 bytes, padded as key_of wants it),
    // whose copy `stored` the caller keeps: a new number when the word has
    // none yet. kNone for memory.
    static constexpr std::uint32_t kNone = ~std::uint32_t{0};
    std::uint32_t number_kept(WordView word, const WordKey &key, const char *stored);

    // Numbers given or taken so far: every number is below it.
    std::uint32_t size() const { return next_id_.value.load(); }

    // Frees the copies that it holds, but for those of the numbers that
    // `given` marks (taken by another table); called once, when no thread
    // numbers any more.
    void release_copies(const std::uint8_t *given, std::size_t given_count);

private:
    // Entries are written under the shard's lock, the word last (see
    // publish), and never change after; find_shared reads them without it.
    struct Entry {
        std::uint64_t head;
        const char *word;   // null for a free entry
        std::uint32_t tag;  // position bits above bit 8, bit 7 set, the length below
        std::uint32_t id;   // the number; kKept set when the caller keeps the copy
    };
    static constexpr std::uint32_t kKept = std::uint32_t{1} << 31;
    // A shard's entries, a power of two of them after this header.
    struct Table {
        std::size_t mask;  // entries - 1
        Table *older;      // the table that this one replaced, kept for readers that still look at it
        Entry *entries() { return reinterpret_cast<Entry *>(this + 1); }
        const Entry *entries() const { return reinterpret_cast<const Entry *>(this + 1); }
    };
    struct Shard {
        pthread_mutex_t mutex;
        std::size_t used;
    };
    // A shard's table, null until the first word, replaced as it grows.
    struct TableSlot {
        Table *table;
    };
    // Shard s's table, which lookups read without its lock.
    Table *table_of(std::size_t s) const { return __atomic_load_n(&tables_[s].table, __ATOMIC_ACQUIRE); }
    static const char *word_of(const Entry &entry) { return __atomic_load_n(&entry.word, __ATOMIC_ACQUIRE); }
    static constexpr unsigned kShardBits = 8;
    static constexpr std::size_t kShards = std::size_t{1} << kShardBits;
    static constexpr std::size_t kFirstEntries = 64;
    // Records numbered at a time: the scratch, one per thread, stays small
    // (21 KiB).
    static constexpr std::size_t kChunk = 1024;

    static std::size_t shard_of(std::uint64_t hash) { return static_cast<std::size_t>(hash >> (64 - kShardBits)); }
    static std::uint32_t tag_of(std::uint64_t hash, std::size_t len) {
        return (static_cast<std::uint32_t>(hash >> 24) & ~std::uint32_t{0xFF}) | 0x80U |
               static_cast<std::uint32_t>(len);
    }
    // The entry of the table that holds the word, or the free one where it
    // belongs; under the shard's lock (find_shared reads without it).
    static Entry &find(Table &table, const char *word, std::size_t len, std::uint64_t head, std::uint32_t tag);
    // Makes room for one more entry in shard s; false for memory. Under
    // its lock.
    bool reserve(std::size_t s);
    // Numbers up to kChunk records, as number() does.
    bool number_chunk(const WordFrequency *records, std::size_t count, NumberedRecord *out, const char **words,
                      std::uint8_t *shared, NumberingScratch &scratch);
    // Numbers records[order[from, to)], all of shard s, under its lock.
    bool number_in(std::size_t s, const WordFrequency *records, std::size_t from, std::size_t to, NumberedRecord *out,
                   const char **words, std::uint8_t *shared, NumberingScratch &scratch);
    // Enters the word at the free entry, under the lock; kNone when numbers
    // run out.
    std::uint32_t enter(Shard &shard, Entry &entry, const char *word, std::uint64_t head, std::uint32_t tag, bool kept,
                        NumberingScratch *scratch);
    // A new number, from the scratch's block when it is given one; kNone
    // when numbers run out.
    std::uint32_t take_number(NumberingScratch *scratch);
    // Numbers a thread takes at a time, so that its new words need not each
    // write the counter that all threads share.
    static constexpr std::uint32_t kNumberBlock = 64;

    Shard *shards_ = nullptr;
    // Per shard: its table. Apart from the locks, whose lines every
    // numbering writes, so that the lookups of other threads seldom miss it
    // in their caches.
    TableSlot *tables_ = nullptr;
    std::size_t shards_made_ = 0;  // shards whose lock is set up
    // The next number, which all threads take from (a block at a time when
    // they number a piece's words): a cache line apart from the fields
    // above, which every lookup reads, and from what follows the object.
    struct Apart {
        char before[64];
        std::atomic<std::uint32_t> value;
        char after[64];
    };
    Apart next_id_{{}, {0}, {}};
};

}  // namespace cf

#endif

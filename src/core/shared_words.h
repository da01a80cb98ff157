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
#include "word_index.h"

namespace cf {

// A record of a counted piece, by number.
struct NumberedRecord {
    const char *word;  // the shared copy of the word
    std::uint32_t id;  // the word's number
    std::int32_t count;
};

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

    // Numbers `count` records of a table that this module counted (its
    // words are padded heap copies of at most 99 bytes): for each, its
    // number, the shared copy of its word and its count, into `out`. A word
    // numbered here first shares the record's copy, and `shared` marks it:
    // the copy is then this object's to free. Safe from many threads at
    // once. False for memory, or when numbers run out; the numbers given
    // before stay valid, but `out` is then incomplete.
    bool number(const WordFrequency *records, std::size_t count, NumberedRecord *out, std::uint8_t *shared,
                NumberingScratch &scratch);

    // The number of `word` (at most 99 bytes, padded as key_of wants it),
    // whose copy `stored` the caller keeps: a new number when the word has
    // none yet. kNone for memory.
    static constexpr std::uint32_t kNone = ~std::uint32_t{0};
    std::uint32_t number_kept(WordView word, const WordKey &key, const char *stored);

    // Numbers given so far: every number is below it.
    std::uint32_t size() const { return next_id_.load(); }

    // Frees the copies that it holds, but for those of the numbers that
    // `given` marks (taken by another table); called once, when no thread
    // numbers any more.
    void release_copies(const std::uint8_t *given, std::size_t given_count);

private:
    struct Entry {
        std::uint64_t head;
        const char *word;   // null for a free entry
        std::uint32_t tag;  // position bits above bit 8, bit 7 set, the length below
        std::uint32_t id;   // the number; kKept set when the caller keeps the copy
    };
    static constexpr std::uint32_t kKept = std::uint32_t{1} << 31;
    struct Shard {
        pthread_mutex_t mutex;
        Entry *entries;
        std::size_t mask;  // entries - 1, a power of two less one
        std::size_t used;
    };
    static constexpr unsigned kShardBits = 8;
    static constexpr std::size_t kShards = std::size_t{1} << kShardBits;
    static constexpr std::size_t kFirstEntries = 64;

    static std::size_t shard_of(std::uint64_t hash) { return static_cast<std::size_t>(hash >> (64 - kShardBits)); }
    static std::uint32_t tag_of(std::uint64_t hash, std::size_t len) {
        return (static_cast<std::uint32_t>(hash >> 24) & ~std::uint32_t{0xFF}) | 0x80U |
               static_cast<std::uint32_t>(len);
    }
    // The entry of the shard that holds the word, or the free one where it
    // belongs.
    static std::size_t find(const Shard &shard, const char *word, std::size_t len, std::uint64_t head,
                            std::uint32_t tag);
    // Makes room for one more entry; false for memory. Under the lock.
    static bool reserve(Shard &shard);
    // Enters the word at the free entry `pos`, under the lock; kNone when
    // numbers or room run out.
    std::uint32_t enter(Shard &shard, std::size_t pos, const char *word, std::uint64_t head, std::uint32_t tag,
                        bool kept);

    Shard *shards_ = nullptr;
    std::size_t shards_made_ = 0;  // shards whose lock is set up
    std::atomic<std::uint32_t> next_id_{0};
};

}  // namespace cf

#endif

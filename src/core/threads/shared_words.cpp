// The shards of numbered words, and the numbering of a counted piece's
// records, shard by shard, each under its lock once.
#include "threads/shared_words.h"

#include <climits>
#include <cstring>

#include "alloc.h"

namespace cf {

// The three arrays are made and replaced together by make_room, and the scratch is their only
// owner. The numbers left in its block are not handed back, so the numbers in use may have gaps.
NumberingScratch::~NumberingScratch() {
    release(keys);
    release(lengths);
    release(order);
}

namespace {

// Grows the scratch to hold `records` entries in each array. Nothing is carried over: the old
// arrays are freed before the new ones are made, so it may be called only when their contents are
// no longer needed, as at the start of a chunk.
bool make_room(NumberingScratch &scratch, std::size_t records) {
    if (records <= scratch.capacity) {
        return true;
    }
    release(scratch.keys);
    release(scratch.lengths);
    release(scratch.order);
    scratch.keys = static_cast<WordKey *>(allocate(records * sizeof(WordKey)));
    scratch.lengths = static_cast<std::uint8_t *>(allocate(records));
    scratch.order = static_cast<std::uint32_t *>(allocate(records * sizeof(std::uint32_t)));
    const bool made = scratch.keys != nullptr && scratch.lengths != nullptr && scratch.order != nullptr;
    // If one of the three allocations fails, a capacity of 0 makes the next call with records free
    // whatever was made and try again, rather than use a partial set.
    scratch.capacity = made ? records : 0;
    return made;
}

}  // namespace

// Makes room for the two arrays separately, each one only ever growing. An array that grows loses
// its contents, so a piece must be reserved before it is filled. A failed array gets capacity 0,
// which makes the last comparison return false, while the other one stays usable.
bool reserve_piece(NumberedPiece &piece, std::size_t records, std::size_t new_words) {
    if (records > piece.capacity) {
        release(piece.records);
        piece.records = static_cast<NumberedRecord *>(allocate(records * sizeof(NumberedRecord)));
        piece.capacity = piece.records != nullptr ? records : 0;
    }
    if (new_words > piece.word_capacity) {
        release(piece.words);
        piece.words = static_cast<const char **>(allocate(new_words * sizeof(const char *)));
        piece.word_capacity = piece.words != nullptr ? new_words : 0;
    }
    return records <= piece.capacity && new_words <= piece.word_capacity;
}

void release_piece(NumberedPiece &piece) {
    release(piece.records);
    release(piece.words);
    // Pointers and capacities are reset together, so that a later reserve_piece does not take
    // freed arrays for room that it still has.
    piece = NumberedPiece{};
}

Failure SharedWords::start() {
    // Zeroed, because a null table is how reserve and find_shared recognise a shard that holds no
    // word yet.
    tables_ = static_cast<TableSlot *>(allocate_zeroed(kShards * sizeof(TableSlot)));
    shards_ = static_cast<Shard *>(allocate(kShards * sizeof(Shard)));
    if (tables_ == nullptr || shards_ == nullptr) {
        return memory_failure();
    }
    // shards_made_ counts the mutexes made so far. After a failed allocation above it has not
    // moved, so the destructor destroys no mutex that was never initialised.
    for (; shards_made_ < kShards; ++shards_made_) {
        Shard &shard = shards_[shards_made_];
        shard.used = 0;
        pthread_mutex_init(&shard.mutex, nullptr);
    }
    return kSuccess;
}

SharedWords::~SharedWords() {
    for (std::size_t s = 0; s < shards_made_; ++s) {
        pthread_mutex_destroy(&shards_[s].mutex);
        // A table that reserve replaced stays linked through `older`, since a reader without the
        // lock may still be looking at it. The whole chain is freed here, so no thread may be
        // searching any more. The words themselves are not freed: that is the work of
        // release_copies, which needs the tables and must come before.
        for (Table *table = tables_[s].table; table != nullptr;) {
            Table *older = table->older;
            release(table);
            table = older;
        }
    }
    release(shards_);
    release(tables_);
}

// Frees the words that the tables hold, except the kept ones and those whose number is marked in
// `given`. With given_count 3 and given = {1, 0, 1}, the copies numbered 1, and 3 and above, are
// freed; 0 and 2 stay. The entries still point to the freed words afterwards, so it can run only
// once, when nobody reads them.
void SharedWords::release_copies(const std::uint8_t *given, std::size_t given_count) {
    for (std::size_t s = 0; s < shards_made_; ++s) {
        // Only the newest table is walked: reserve carried every entry over to it, and going
        // through the older ones too would free the same words twice.
        Table *table = tables_[s].table;
        for (std::size_t i = 0; table != nullptr && i <= table->mask; ++i) {
            const Entry &entry = table->entries()[i];
            if (entry.word == nullptr || (entry.id & kKept) != 0) {
                continue;
            }
            if (entry.id >= given_count || given[entry.id] == 0) {
                release(const_cast<char *>(entry.word));
            }
        }
    }
}

// Returns the word's entry, or the free entry where it belongs, for the caller to fill. The caller
// holds the shard's lock and has called reserve first: the search stops only at a match or a free
// entry, and would go round a full table forever.
SharedWords::Entry &SharedWords::find(Table &table, const char *word, std::size_t len, std::uint64_t head,
                                      std::uint32_t tag) {
    Entry *entries = table.entries();
    for (std::size_t pos = (tag >> 8) & table.mask;; pos = (pos + 1) & table.mask) {
        Entry &entry = entries[pos];
        const char *stored = word_of(entry);
        if (stored == nullptr) {
            return entry;
        }
        // Words past 8 bytes compare their rest; a copy kept by the caller
        // need not be padded, so memcmp.
        if (entry.tag == tag && entry.head == head && (len <= 8 || std::memcmp(stored + 8, word + 8, len - 8) == 0)) {
            return entry;
        }
    }
}

// Makes sure that one more word fits in shard s, under its lock, with the table at most three
// quarters full. With 1024 entries, the 768th word still fits (4 * 768 = 3 * 1024), and the next
// one doubles the table to 2048. Without a table the test is 4 <= 0, so the first one is made
// here. On failure the old table stays in place, intact.
bool SharedWords::reserve(std::size_t s) {
    const Shard &shard = shards_[s];
    Table *const old = tables_[s].table;
    const std::size_t entries_now = old == nullptr ? 0 : old->mask + 1;
    if (4 * (shard.used + 1) <= 3 * entries_now) {
        return true;
    }
    const std::size_t grown = entries_now == 0 ? kFirstEntries : 2 * entries_now;
    auto *table = static_cast<Table *>(allocate_zeroed(sizeof(Table) + grown * sizeof(Entry)));
    if (table == nullptr) {
        return false;
    }
    table->mask = grown - 1;
    table->older = old;
    Entry *entries = table->entries();
    for (std::size_t i = 0; i < entries_now; ++i) {
        const Entry &entry = old->entries()[i];
        if (entry.word != nullptr) {
            // The tag alone gives the place, so no word is read or hashed again. The words are
            // already distinct, so the first free entry will do.
            std::size_t pos = (entry.tag >> 8) & (grown - 1);
            while (entries[pos].word != nullptr) {
                pos = (pos + 1) & (grown - 1);
            }
            entries[pos] = entry;
        }
    }
    // Readers that still look at the old table find fewer words there,
    // which only costs them a copy of their own; it is freed at the end.
    __atomic_store_n(&tables_[s].table, table, __ATOMIC_RELEASE);
    return true;
}

// Gives the next number, or kNone when they have run out. A scratch takes a block at a time and
// then serves itself from [next_id, end_id) without touching the shared counter; with no scratch,
// a single number is taken.
std::uint32_t SharedWords::take_number(NumberingScratch *scratch) {
    if (scratch != nullptr && scratch->next_id != scratch->end_id) {
        return scratch->next_id++;
    }
    // No table holds more than INT_MAX records, so no more numbers are
    // needed; the count that meets the limit fails there.
    constexpr auto kLimit = static_cast<std::uint32_t>(INT_MAX);
    std::uint32_t first = next_id_.value.load();
    std::uint32_t taken = 1;
    do {
        if (first >= kLimit) {
            return kNone;
        }
        // The last block is cut at the limit: if 3 numbers are left and a block is larger, the 3
        // are taken. A failed exchange reloads `first`, so both the limit and the size are worked
        // out again on each turn.
        taken = scratch == nullptr ? 1 : kLimit - first < kNumberBlock ? kLimit - first : kNumberBlock;
    } while (!next_id_.value.compare_exchange_weak(first, first + taken));
    if (scratch != nullptr) {
        scratch->next_id = first + 1;
        scratch->end_id = first + taken;
    }
    return first;
}

// Fills a free entry that find returned, under the shard's lock. The table stores the pointer, not
// a copy, so the word must stay in memory for as long as the entry is used.
std::uint32_t SharedWords::enter(Shard &shard, Entry &entry, const char *word, std::uint64_t head, std::uint32_t tag,
                                 bool kept, NumberingScratch *scratch) {
    const std::uint32_t id = take_number(scratch);
    // Checked before anything is written, so that a failure leaves the entry free and the shard's
    // count right.
    if (id == kNone) {
        return kNone;
    }
    entry.head = head;
    entry.tag = tag;
    entry.id = kept ? id | kKept : id;
    // The word last: a reader that sees it sees the rest.
    __atomic_store_n(&entry.word, word, __ATOMIC_RELEASE);
    ++shard.used;
    return id;
}

bool SharedWords::find_shared(WordView word, const WordKey &key, const char *&copy, std::uint32_t &id) {
    // Without the lock: a word entered meanwhile, or one in a table that
    // replaced the one looked at, is missed, which costs a copy. A free
    // entry ends the search; once seen free, it may be taken at any time,
    // so it is read once.
    Table *table = table_of(shard_of(key.hash));
    // The table is read once into a local, so that the entries and the mask belong together even
    // if reserve replaces the table during the search.
    if (table == nullptr) {
        return false;
    }
    const std::uint32_t tag = tag_of(key.hash, word.len);
    const Entry *entries = table->entries();
    for (std::size_t pos = (tag >> 8) & table->mask;; pos = (pos + 1) & table->mask) {
        const Entry &entry = entries[pos];
        const char *stored = word_of(entry);
        if (stored == nullptr) {
            return false;
        }
        if (entry.tag == tag && entry.head == key.head &&
            (word.len <= 8 || std::memcmp(stored + 8, word.bytes + 8, word.len - 8) == 0)) {
            // A kept word counts as not found, since its bytes are not the tables' to share
            // (release_copies passes over them too). `copy` and `id` are then left as they were.
            if ((entry.id & kKept) != 0) {
                return false;
            }
            copy = stored;
            id = entry.id;
            return true;
        }
    }
}

// Numbers a word whose copy `stored` stays with the caller. If the word is already there, its
// number is returned and the entry is not changed: neither its copy nor its mark. kNone means no
// memory or no number left.
std::uint32_t SharedWords::number_kept(WordView word, const WordKey &key, const char *stored) {
    const std::size_t s = shard_of(key.hash);
    Shard &shard = shards_[s];
    const std::uint32_t tag = tag_of(key.hash, word.len);
    pthread_mutex_lock(&shard.mutex);
    std::uint32_t id = kNone;
    if (reserve(s)) {
        Entry &entry = find(*tables_[s].table, word.bytes, word.len, key.head, tag);
        id = entry.word != nullptr ? entry.id & ~kKept : enter(shard, entry, stored, key.head, tag, true, nullptr);
    }
    pthread_mutex_unlock(&shard.mutex);
    return id;
}

// Numbers the records order[from..to), all of shard s, whose lock the caller holds. Results go to
// the record's own index r, so the output keeps the order of the input. On false, the records
// already done stay entered, and the table points to their words.
bool SharedWords::number_in(std::size_t s, const WordFrequency *records, std::size_t from, std::size_t to,
                            NumberedRecord *out, const char **words, std::uint8_t *shared, NumberingScratch &scratch) {
    Shard &shard = shards_[s];
    for (std::size_t k = from; k < to; ++k) {
        // Entries are fetched ahead: another thread may have written them.
        constexpr std::size_t kAhead = 16;
        if (k + kAhead < to && tables_[s].table != nullptr) {
            // A length of 0 will do here: the place is taken from the tag above its low 8 bits.
            const std::uint32_t ahead = tag_of(scratch.keys[scratch.order[k + kAhead]].hash, 0);
            __builtin_prefetch(&tables_[s].table->entries()[(ahead >> 8) & tables_[s].table->mask]);
        }
        const std::uint32_t r = scratch.order[k];
        const WordFrequency &record = records[r];
        const WordKey &key = scratch.keys[r];
        const std::size_t len = scratch.lengths[r];
        const std::uint32_t tag = tag_of(key.hash, len);
        // Asked before each find, as any record may add a word, and growing the table after find
        // would leave `entry` in the replaced one.
        if (!reserve(s)) {
            return false;
        }
        Entry &entry = find(*tables_[s].table, record.word, len, key.head, tag);
        if (entry.word == nullptr) {
            const std::uint32_t id = enter(shard, entry, record.word, key.head, tag, false, &scratch);
            if (id == kNone) {
                return false;
            }
            out[r] = NumberedRecord{id, record.frequency};
            words[r] = record.word;
            // From here on the table holds the record's own word. In the cases below, words[r] is
            // instead the copy entered earlier, and shared[r] tells whether that one is kept or
            // the tables'.
            shared[r] = kTakenCopy;
            continue;
        }
        out[r] = NumberedRecord{entry.id & ~kKept, record.frequency};
        words[r] = entry.word;
        shared[r] = (entry.id & kKept) != 0 ? kOwnCopy : kOtherCopy;
    }
    return true;
}

// Works through the records kChunk at a time, which bounds the scratch arrays; each chunk goes
// through the shards anew. If a chunk fails, those before it remain numbered.
bool SharedWords::number(const WordFrequency *records, std::size_t count, NumberedRecord *out, const char **words,
                         std::uint8_t *shared, NumberingScratch &scratch) {
    for (std::size_t at = 0; at < count; at += kChunk) {
        const std::size_t chunk = count - at < kChunk ? count - at : kChunk;
        if (!number_chunk(records + at, chunk, out + at, words + at, shared + at, scratch)) {
            return false;
        }
    }
    return true;
}

bool SharedWords::number_chunk(const WordFrequency *records, std::size_t count, NumberedRecord *out, const char **words,
                               std::uint8_t *shared, NumberingScratch &scratch) {
    if (!make_room(scratch, count)) {
        return false;
    }
    // Keyed first, and sorted by shard (stably, by counting), so that each
    // shard's lock is taken once.
    std::size_t starts[kShards + 1] = {};
    for (std::size_t r = 0; r < count; ++r) {
        const char *word = records[r].word;
        const void *nul = std::memchr(word, 0, kMaxWordBytes + 1);
        if (nul == nullptr) {
            return false;  // no counted word is this long
        }
        const std::size_t len = static_cast<std::size_t>(static_cast<const char *>(nul) - word);
        scratch.lengths[r] = static_cast<std::uint8_t>(len);
        scratch.keys[r] = key_of(WordView{word, len});
        // Counted one place up, so that the sums below turn counts into starts. For records in
        // shards 2, 0, 2, starts begins 0, 1, 1, 3, and the order becomes 1, 0, 2.
        ++starts[shard_of(scratch.keys[r].hash) + 1];
    }
    for (std::size_t s = 0; s < kShards; ++s) {
        starts[s + 1] += starts[s];
    }
    std::size_t fill[kShards];
    // The filling moves its positions forward, so it works on a copy: `starts` is still needed as
    // the bounds of each shard.
    std::memcpy(fill, starts, sizeof fill);
    for (std::size_t r = 0; r < count; ++r) {
        scratch.order[fill[shard_of(scratch.keys[r].hash)]++] = static_cast<std::uint32_t>(r);
    }
    // Threads start at different shards, and pass by a shard that another
    // holds to come back to it at the end, so as to seldom wait for a lock.
    std::uint16_t busy[kShards];
    std::size_t busy_count = 0;
    for (std::size_t round = 0; round < kShards; ++round) {
        // With first_shard 5, the shards go 5, 6, and so on to the last, then 0 to 4.
        const std::size_t s = (round + scratch.first_shard) % kShards;
        if (starts[s] == starts[s + 1]) {
            continue;
        }
        Shard &shard = shards_[s];
        if (pthread_mutex_trylock(&shard.mutex) != 0) {
            busy[busy_count++] = static_cast<std::uint16_t>(s);
            continue;
        }
        const bool ok = number_in(s, records, starts[s], starts[s + 1], out, words, shared, scratch);
        // Each lock is given back before the next is tried, here and below, so a thread never
        // holds two and threads cannot block each other in a circle.
        pthread_mutex_unlock(&shard.mutex);
        if (!ok) {
            return false;
        }
    }
    // Now the thread does wait, since only the shards passed by are left. Each is done once, so
    // every record has been numbered when this returns true.
    for (std::size_t i = 0; i < busy_count; ++i) {
        Shard &shard = shards_[busy[i]];
        pthread_mutex_lock(&shard.mutex);
        const bool ok = number_in(busy[i], records, starts[busy[i]], starts[busy[i] + 1], out, words, shared, scratch);
        pthread_mutex_unlock(&shard.mutex);
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace cf

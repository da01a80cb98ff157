// The merge by hash ranges: each table's records sorted by range, each
// range merged in a small hash table of its own (which stays in the cache),
// then the new words of each piece written, in piece order, straight to
// their places in the target's new array.
#include "threads/range_merge.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "alloc.h"
#include "table/word_index.h"

namespace cf {

// A record to merge: its hash, where it is, and its count (its word is
// the record's, read only to compare it: the items of all tables are held
// at once).
struct RangeItem {
    std::uint64_t hash;
    std::uint32_t record;
    std::int32_t count;
};

namespace {

// The ranges: enough for the largest tables' ranges to stay in the cache,
// and for the threads that merge them to end at about the same time.
constexpr std::size_t kRanges = 1024;
std::size_t range_of(std::uint64_t hash) { return static_cast<std::size_t>(hash >> 32) & (kRanges - 1); }

// The hash of a record's word, or false for a word longer than any token
// (which only the caller's table may hold); `padded` (room for any token)
// for a table whose copies may not be padded.
bool hash_of(const WordFrequency &record, char *padded, std::uint64_t &hash) {
    WordView word{record.word, 0};
    if (padded == nullptr) {
        word.len = std::strlen(word.bytes);
    } else if (!pad_table_word(word.bytes, padded, word)) {
        return false;
    }
    hash = key_of(word).hash;
    return true;
}

// The table's records sorted by range into `items`, range g in
// [starts[g], starts[g + 1]); both made here, null for memory.
Failure sort_by_range(const FrequencyCounter &table, bool padded_copies, RangeItem *&items, std::uint32_t *&starts) {
    const auto count = static_cast<std::size_t>(table.count);
    starts = static_cast<std::uint32_t *>(allocate_zeroed((kRanges + 1) * sizeof(std::uint32_t)));
    items = static_cast<RangeItem *>(allocate((count > 0 ? count : 1) * sizeof(RangeItem)));
    auto *at = static_cast<std::uint32_t *>(allocate(kRanges * sizeof(std::uint32_t)));
    if (starts == nullptr || items == nullptr || at == nullptr) {
        release(at);
        return memory_failure();
    }
    // Counted by range, then placed: the records are read in order twice,
    // rather than their hashes kept between.
    char buffer[kMaxWordBytes + kLoadSlack] = {};
    char *padded = padded_copies ? nullptr : buffer;
    std::uint64_t hash = 0;
    for (std::size_t r = 0; r < count; ++r) {
        if (hash_of(table.words[r], padded, hash)) {
            ++starts[range_of(hash) + 1];
        }
    }
    for (std::size_t g = 0; g < kRanges; ++g) {
        starts[g + 1] += starts[g];
    }
    std::memcpy(at, starts, kRanges * sizeof(std::uint32_t));
    for (std::size_t r = 0; r < count; ++r) {
        if (hash_of(table.words[r], padded, hash)) {
            const WordFrequency &record = table.words[r];
            items[at[range_of(hash)]++] = RangeItem{hash, static_cast<std::uint32_t>(r), record.frequency};
        }
    }
    release(at);
    return kSuccess;
}

// Runs task(i, worker) for every i below `count` on up to `threads`
// threads, this one among them, each with its number `worker` (below
// `threads`); returns the first failure of a task, if any.
// The threads of a merge, at most.
constexpr unsigned kMaxTaskThreads = 64;

template <class Task>
class TaskRun {
public:
    TaskRun(Task &task, std::size_t count) : task_(task), count_(count) {}

    Failure run(unsigned threads) {
        pthread_t ids[kMaxTaskThreads];
        unsigned started = 0;
        const std::size_t wanted = std::min<std::size_t>({threads, count_, kMaxTaskThreads});
        while (started + 1 < wanted && pthread_create(&ids[started], nullptr, &TaskRun::main, this) == 0) {
            ++started;
        }
        work(0);
        for (unsigned i = 0; i < started; ++i) {
            pthread_join(ids[i], nullptr);
        }
        return failed_.load() ? failure_ : kSuccess;
    }

private:
    static void *main(void *self) {
        auto *tasks = static_cast<TaskRun *>(self);
        tasks->work(tasks->workers_.fetch_add(1));
        return nullptr;
    }
    void work(unsigned worker) {
        for (std::size_t i = next_.fetch_add(1); i < count_ && !failed_.load(); i = next_.fetch_add(1)) {
            const Failure failure = task_(i, worker);
            if (failure.failed() && !failed_.exchange(true)) {
                failure_ = failure;  // read once every thread is joined
            }
        }
    }
    Task &task_;
    const std::size_t count_;
    std::atomic<std::size_t> next_{0};
    std::atomic<unsigned> workers_{1};  // 0 is the calling thread
    std::atomic<bool> failed_{false};
    Failure failure_ = kSuccess;
};

template <class Task>
Failure run_tasks(unsigned threads, std::size_t count, Task &&task) {
    TaskRun<Task> run(task, count);
    return run.run(threads);
}

// The target or one of the tables, with its records sorted by range.
struct Source {
    WordFrequency *records;
    const OwnTable *own;    // null for the target
    RangeItem *items;       // the records, range by range
    std::uint32_t *starts;  // range g holds items[starts[g], starts[g + 1])
};

// A word of a range's table: where its first occurrence is, and the count
// of all its records.
struct Entry {
    std::uint64_t hash;
    const char *word;
    long long total;
    std::uint32_t source;  // kFree for a free entry
    std::uint32_t record;
    std::uint32_t first;  // 0 for the target, else 1 + the piece that appended the record
};
constexpr std::uint32_t kFree = ~std::uint32_t{0};

class RangeMerge {
public:
    RangeMerge(FrequencyCounter *target, OwnTable *tables, std::size_t table_count, std::size_t piece_total,
               FailedWord *failed_word)
        : target_(target),
          tables_(tables),
          table_count_(table_count),
          piece_total_(piece_total),
          failed_word_(failed_word) {}
    ~RangeMerge() {
        release_items();
        release(sources_);
        release(totals_);
        release(new_in_piece_);
        for (const Scratch &scratch : scratch_) {
            release(scratch.entries);
        }
        release(fresh_);
    }
    RangeMerge(const RangeMerge &) = delete;
    RangeMerge &operator=(const RangeMerge &) = delete;

    Failure run(unsigned threads);

private:
    // The tables' records by range, read no more once the ranges are merged.
    void release_items() {
        if (sources_ != nullptr) {
            release(sources_[0].items);
            release(sources_[0].starts);
            sources_[0].items = nullptr;
            sources_[0].starts = nullptr;
        }
        for (std::size_t t = 0; t < table_count_; ++t) {
            release_own_table(tables_[t]);
        }
    }
    Failure merge_range(std::size_t g, unsigned worker);
    std::size_t range_words(std::size_t g) const {
        std::size_t words = 0;
        for (std::size_t s = 0; s < source_count_; ++s) {
            words += sources_[s].starts[g + 1] - sources_[s].starts[g];
        }
        return words;
    }
    // A range's table: a power of two, at most half full.
    static unsigned entry_bits(std::size_t words) {
        unsigned bits = 4;
        while ((std::size_t{1} << bits) < 2 * words) {
            ++bits;
        }
        return bits;
    }
    Failure write_new(std::size_t t, WordFrequency *out);
    // Of the words whose copy failed, the first in the input is told.
    void note_failed_word(std::size_t piece, const char *word) {
        pthread_mutex_lock(&failed_mutex_);
        if (piece < failed_word_->piece) {
            failed_word_->piece = piece;
            failed_word_->word = word;
        }
        pthread_mutex_unlock(&failed_mutex_);
    }

    // Where record r of a table was appended: 1 + its piece.
    static std::uint32_t first_of(const OwnTable &own, std::uint32_t r) {
        const std::uint32_t *end = own.firsts + own.piece_count;
        const std::uint32_t *at = std::upper_bound(own.firsts, end, r);
        return 1 + own.pieces[at - own.firsts - 1];
    }

    FrequencyCounter *target_;
    OwnTable *tables_;
    std::size_t table_count_;
    std::size_t piece_total_;
    Source *sources_ = nullptr;  // the target, then the tables
    std::size_t source_count_ = 0;
    long long *totals_ = nullptr;          // per target record: its count after the merge
    std::size_t *new_in_piece_ = nullptr;  // per piece: where the words that it brings first go; then the end
    struct Scratch {
        Entry *entries;             // room for the largest range
        std::size_t *new_in_piece;  // per piece: the words that it brings first, of this thread's ranges
    };
    std::size_t *fresh_ = nullptr;           // the threads' new_in_piece, one after another
    Scratch scratch_[kMaxTaskThreads] = {};  // per thread of the merge
    FailedWord *failed_word_;
    pthread_mutex_t failed_mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

Failure RangeMerge::merge_range(std::size_t g, unsigned worker) {
    const std::size_t words = range_words(g);
    if (words == 0) {
        return kSuccess;
    }
    const unsigned bits = entry_bits(words);
    const std::size_t mask = (std::size_t{1} << bits) - 1;
    // Each thread keeps its entries from one range to the next.
    Scratch &scratch = scratch_[worker];
    Entry *entries = scratch.entries;
    for (std::size_t i = 0; i <= mask; ++i) {
        entries[i].source = kFree;
    }
    for (std::size_t s = 0; s < source_count_; ++s) {
        const Source &source = sources_[s];
        const RangeItem *items = source.items + source.starts[g];
        const std::size_t count = source.starts[g + 1] - source.starts[g];
        for (std::size_t k = 0; k < count; ++k) {
            // The records, and then their words, are read at random places:
            // fetched ahead.
            constexpr std::size_t kAhead = 8;
            if (k + 2 * kAhead < count) {
                __builtin_prefetch(&source.records[items[k + 2 * kAhead].record]);
            }
            if (k + kAhead < count) {
                __builtin_prefetch(source.records[items[k + kAhead].record].word);
            }
            const RangeItem &item = items[k];
            const char *word = source.records[item.record].word;
            std::size_t pos = static_cast<std::size_t>(item.hash >> (64 - bits));
            while (entries[pos].source != kFree &&
                   (entries[pos].hash != item.hash || std::strcmp(entries[pos].word, word) != 0)) {
                pos = (pos + 1) & mask;
            }
            Entry &entry = entries[pos];
            if (entry.source == kFree) {
                const std::uint32_t first = source.own == nullptr ? 0 : first_of(*source.own, item.record);
                entry = Entry{item.hash, word, item.count, static_cast<std::uint32_t>(s), item.record, first};
                continue;
            }
            if (source.own == nullptr) {
                continue;  // a later record of the target for a word that it holds: the first counts
            }
            // Of a word's records, only that of its first occurrence keeps a
            // count (the total, in the end).
            entry.total += item.count;
            const std::uint32_t first = first_of(*source.own, item.record);
            if (first < entry.first) {
                if (entry.source != 0) {
                    sources_[entry.source].records[entry.record].frequency = 0;
                }
                entry.first = first;
                entry.source = static_cast<std::uint32_t>(s);
                entry.record = item.record;
                entry.word = word;
            } else {
                source.records[item.record].frequency = 0;
            }
        }
    }
    Failure failure = kSuccess;
    for (std::size_t i = 0; i <= mask; ++i) {
        const Entry &entry = entries[i];
        if (entry.source == kFree) {
            continue;
        }
        if (entry.total > INT_MAX) {
            failure = overflow_failure();
        } else if (entry.source == 0) {
            totals_[entry.record] = entry.total;
        } else {
            sources_[entry.source].records[entry.record].frequency = static_cast<int>(entry.total);
            ++scratch.new_in_piece[entry.first - 1];
        }
    }
    return failure;
}

// The words new to the target of table t's pieces, with the target's own
// copies of them, at their places in `out` (which was zeroed).
Failure RangeMerge::write_new(std::size_t t, WordFrequency *out) {
    const OwnTable &own = tables_[t];
    const auto records = static_cast<std::uint32_t>(own.table->count);
    std::size_t fresh = 0;
    for (std::size_t i = 0; i < own.piece_count; ++i) {
        fresh += new_in_piece_[own.pieces[i] + 1] - new_in_piece_[own.pieces[i]];
    }
    // A copy takes 32 bytes of malloc's for most words.
    reserve_heap(fresh * 32);
    for (std::size_t i = 0; i < own.piece_count; ++i) {
        const std::uint32_t end = i + 1 < own.piece_count ? own.firsts[i + 1] : records;
        WordFrequency *to = out + new_in_piece_[own.pieces[i]];
        for (std::uint32_t r = own.firsts[i]; r < end; ++r) {
            const WordFrequency &record = own.table->words[r];
            if (record.frequency == 0) {
                continue;
            }
            const std::size_t len = std::strlen(record.word);
            const std::size_t size = (len + 8) & ~std::size_t{7};  // padded as the word index pads them
            auto *copy = static_cast<char *>(allocate(size));
            if (copy == nullptr) {
                note_failed_word(own.pieces[i], record.word);
                return memory_failure();
            }
            std::memset(copy + size - 8, 0, 8);
            std::memcpy(copy, record.word, len + 1);
            *to++ = WordFrequency{copy, record.frequency};
        }
    }
    return kSuccess;
}

Failure RangeMerge::run(unsigned threads) {
    source_count_ = table_count_ + 1;
    sources_ = static_cast<Source *>(allocate_zeroed(source_count_ * sizeof(Source)));
    const auto old_count = static_cast<std::size_t>(target_->count);
    totals_ = static_cast<long long *>(allocate((old_count > 0 ? old_count : 1) * sizeof(long long)));
    new_in_piece_ = static_cast<std::size_t *>(allocate_zeroed((piece_total_ + 1) * sizeof(std::size_t)));
    if (sources_ == nullptr || totals_ == nullptr || new_in_piece_ == nullptr) {
        return memory_failure();
    }
    sources_[0] = Source{target_->words, nullptr, nullptr, nullptr};
    Failure failure = sort_by_range(*target_, false, sources_[0].items, sources_[0].starts);
    if (failure.failed()) {
        return failure;
    }
    for (std::size_t r = 0; r < old_count; ++r) {
        totals_[r] = target_->words[r].frequency;
    }
    for (std::size_t t = 0; t < table_count_; ++t) {
        sources_[t + 1] = Source{tables_[t].table->words, &tables_[t], tables_[t].items, tables_[t].starts};
    }
    // The threads' scratch is made here rather than as each one needs it:
    // the allocations are then the same whichever threads merge which
    // ranges.
    const std::size_t merging = std::min<std::size_t>({threads, kRanges, kMaxTaskThreads});
    fresh_ = static_cast<std::size_t *>(allocate_zeroed(merging * piece_total_ * sizeof(std::size_t) + 1));
    if (fresh_ == nullptr) {
        return memory_failure();
    }
    std::size_t largest = 0;
    for (std::size_t g = 0; g < kRanges; ++g) {
        largest = std::max(largest, range_words(g));
    }
    const std::size_t room = std::size_t{1} << entry_bits(largest);
    for (std::size_t w = 0; w < merging; ++w) {
        scratch_[w].new_in_piece = fresh_ + w * piece_total_;
        scratch_[w].entries = static_cast<Entry *>(allocate(room * sizeof(Entry)));
        if (scratch_[w].entries == nullptr) {
            return memory_failure();
        }
    }
    failure = run_tasks(threads, kRanges, [this](std::size_t g, unsigned worker) { return merge_range(g, worker); });
    if (failure.failed()) {
        return failure;
    }
    // Each piece's new words go after those of the pieces before it.
    std::size_t place = old_count;
    for (std::size_t p = 0; p < piece_total_; ++p) {
        std::size_t fresh = 0;
        for (std::size_t w = 0; w < merging; ++w) {
            fresh += fresh_[w * piece_total_ + p];
        }
        new_in_piece_[p] = place;
        place += fresh;
    }
    new_in_piece_[piece_total_] = place;
    if (place > INT_MAX) {
        return overflow_failure();
    }
    if (place == 0) {
        return kSuccess;
    }
    auto *out = static_cast<WordFrequency *>(allocate_zeroed(place * sizeof(WordFrequency)));
    if (out == nullptr) {
        return memory_failure();
    }
    failed_word_->piece = piece_total_;
    failure = run_tasks(threads, table_count_, [this, out](std::size_t t, unsigned /*worker*/) {
        release_own_table(tables_[t]);  // its records by range, read no more
        const Failure written = write_new(t, out);
        if (!written.failed() && tables_[t].done != nullptr) {
            tables_[t].done(tables_[t].context);
        }
        return written;
    });
    if (failure.failed()) {
        for (std::size_t i = old_count; i < place; ++i) {
            release(out[i].word);
        }
        release(out);
        return failure;
    }
    for (std::size_t r = 0; r < old_count; ++r) {
        out[r] = WordFrequency{target_->words[r].word, static_cast<int>(totals_[r])};
    }
    release(target_->words);
    target_->words = out;
    target_->count = static_cast<int>(place);
    return kSuccess;
}

}  // namespace

Failure sort_own_table(OwnTable &own) { return sort_by_range(*own.table, true, own.items, own.starts); }

void release_own_table(OwnTable &own) {
    release(own.items);
    release(own.starts);
    own.items = nullptr;
    own.starts = nullptr;
}

Failure merge_own_tables(FrequencyCounter *target, OwnTable *tables, std::size_t table_count, std::size_t piece_total,
                         unsigned threads, FailedWord *failed_word) {
    failed_word->piece = piece_total;
    failed_word->word = nullptr;
    RangeMerge merge(target, tables, table_count, piece_total, failed_word);
    return merge.run(threads < 1 ? 1 : threads);
}

}  // namespace cf

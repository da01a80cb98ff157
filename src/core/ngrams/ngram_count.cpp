// The n-gram counts of streams, bytes, byte ranges and files, on one thread
// or many, and their hand-over as a table of keys.
#include "ngrams/ngram_count.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

#include "alloc.h"
#include "input/decompressor.h"
#include "input/tokenizer.h"
#include "ngrams/ngram_table.h"
#include "table/merge.h"
#include "table/word_index.h"
#include "words/boundary_words.h"
#include "words/normalize_token.h"
#include "words/unicode_word.h"

#ifndef CF_PIECE_MIN_BYTES
#define CF_PIECE_MIN_BYTES (1 << 20)
#endif

namespace cf {

namespace {

constexpr unsigned long long kMinRangeBytes = CF_PIECE_MIN_BYTES;

inline constexpr const char *kOrdersError =
    "Erreur : appel invalide : l'argument %s demande des n-grammes hors des ordres 1 \303\240 8.\n";

// A table that the n-gram count owns, released with it.
struct OwnedTable {
    FrequencyCounter table{nullptr, 0};
    OwnedTable() = default;
    OwnedTable(const OwnedTable &) = delete;
    OwnedTable &operator=(const OwnedTable &) = delete;
    ~OwnedTable() { cf_release(&table); }
    // The table, no longer owned here.
    FrequencyCounter take() {
        const FrequencyCounter taken = table;
        table = FrequencyCounter{nullptr, 0};
        return taken;
    }
};

// A set of words, built before any count and only read by them, from as
// many threads as count.
class StopWords {
public:
    StopWords() : index_(&words_.table) {}
    Failure start(const FrequencyCounter *source) {
        Failure failure = index_.start();
        for (int r = 0; !failure.failed() && source != nullptr && r < source->count; ++r) {
            char padded[kMaxWordBytes + kLoadSlack] = {};
            WordView view{};
            // A word longer than any token is the word of none.
            if (source->words[r].word != nullptr && pad_table_word(source->words[r].word, padded, view) &&
                !index_.insert(view)) {
                failure = index_.failure();
            }
        }
        return failure;
    }
    bool holds(WordView word) const { return words_.table.count > 0 && index_.contains(word); }

private:
    OwnedTable words_;  // before index_, which refers to it
    WordIndex index_;
};

// The word of a raw token by rule `kRule`, in `out` (room for 99 bytes and
// kLoadSlack), followed by 8 readable bytes: as TokenCounter makes it.
template <WordRule kRule>
WordView word_of(const char *bytes, std::size_t len, char *out) {
    if constexpr (kRule == WordRule::kBytes) {
        return normalize_token(bytes, len, out);
    } else if constexpr (kRule == WordRule::kUnicode) {
        if (!has_high_byte(bytes, len)) {
            return normalize_token(bytes, len < kMaxWordBytes ? len : kMaxWordBytes, out);
        }
        return normalize_unicode_token(bytes, len, out);
    } else {
        const std::size_t cut = len < kMaxWordBytes ? len : kMaxWordBytes;
        if (!has_high_byte(bytes, len)) {
            for (std::size_t i = 0; i < cut; i += 8) {
                const std::uint64_t v = lower8(load8(bytes + i));
                std::memcpy(out + i, &v, sizeof v);
            }
            return WordView{out, cut};
        }
        if (folds_to_itself(reinterpret_cast<const unsigned char *>(bytes), len)) {
            std::memcpy(out, bytes, cut);
            return WordView{out, cut};
        }
        return fold_word(bytes, len, out);
    }
}

// The words of a routed count, numbered for all its threads: shards by the
// hash of the spelling, each a word index behind its own lock. A number is
// the word's record in its shard, shifted, and the shard.
class SharedNumbers {
public:
    SharedNumbers() = default;
    ~SharedNumbers() {
        for (std::size_t s = 0; s < made_; ++s) {
            shards_[s].~Shard();
        }
        release(shards_);
    }
    SharedNumbers(const SharedNumbers &) = delete;
    SharedNumbers &operator=(const SharedNumbers &) = delete;

    Failure start() {
        shards_ = static_cast<Shard *>(allocate(kShards * sizeof(Shard)));
        if (shards_ == nullptr) {
            return memory_failure();
        }
        for (; made_ < kShards; ++made_) {
            Shard *shard = new (&shards_[made_]) Shard();
            shard->index.among_threads();
            const Failure failure = shard->index.start();
            if (failure.failed()) {
                ++made_;
                return failure;
            }
        }
        return kSuccess;
    }

    // The number of `word` (at most 99 bytes, padded as key_of wants it)
    // for all threads, given it when new; kNone after a failure. Safe from
    // many threads at once.
    static constexpr std::uint32_t kNone = ~std::uint32_t{0};
    std::uint32_t number(WordView word, const WordKey &key) {
        const std::size_t s = static_cast<std::size_t>(key.hash >> (64 - kShardBits));
        Shard &shard = shards_[s];
        const std::lock_guard<std::mutex> hold(shard.lock);
        std::size_t pos = shard.index.find(word, key);
        if (!shard.index.used(pos)) {
            if (shard.words.table.count >= kMaxRecord) {
                return kNone;
            }
            pos = shard.index.append_counted(word, key, pos, nullptr, 0);
            if (pos == WordIndex::kNone) {
                return kNone;
            }
        }
        return shard.index.record_at(pos) << kShardBits | static_cast<std::uint32_t>(s);
    }

    // The word numbered `id`; once no thread numbers any more.
    const char *word(std::uint32_t id) const {
        return shards_[id & (kShards - 1)].words.table.words[id >> kShardBits].word;
    }

private:
    struct Shard {
        std::mutex lock;
        OwnedTable words;  // before index, which refers to it
        WordIndex index{&words.table};
    };
    static constexpr unsigned kShardBits = 6;
    static constexpr std::size_t kShards = std::size_t{1} << kShardBits;
    static constexpr int kMaxRecord = 1 << (32 - kShardBits);
    Shard *shards_ = nullptr;
    std::size_t made_ = 0;
};

// The n-grams of one part of the keys, routed there by a count of a piece
// of the input: records of 1 + the longest order numbers each, the first
// the n-gram's place among those the piece counts (shifted by 4) and its
// order, then its words.
struct RoutedBuffer {
    std::uint32_t *records = nullptr;
    std::size_t size = 0;  // numbers used
    std::size_t capacity = 0;
};

// The n-grams of a run of inputs (or of one byte range and the words that
// follow it), counted into a table of its own with words of its own, or
// routed into the buffers of the parts of the keys.
class NgramCount {
public:
    NgramCount(const NgramOrders &orders, const StopWords &stops)
        : min_(orders.min), max_(orders.max), stops_(stops), index_(&words_.table) {}
    ~NgramCount() {
        release(stop_flags_);
        release(globals_);
    }
    NgramCount(const NgramCount &) = delete;
    NgramCount &operator=(const NgramCount &) = delete;

    // The words are numbered by `shared` too, and the n-grams formed of
    // those numbers; before start.
    void number_by(SharedNumbers *shared) { shared_ = shared; }
    // The n-grams from now on go to `parts` buffers, by their hash, rather
    // than into the table. Each call starts a piece: its n-grams are
    // numbered from 0 again.
    void route_to(RoutedBuffer *buffers, unsigned parts) {
        routes_ = buffers;
        parts_ = parts;
        routed_ = 0;
    }
    Failure start(bool among_threads) {
        if (among_threads) {
            index_.among_threads();
        }
        return index_.start();
    }

    // One raw token; false after a failure (see failure()). Its word may
    // wait in a queue, numbered in its turn: everything that must see every
    // word calls flush_words() first.
    template <WordRule kRule>
    bool token(const char *bytes, std::size_t len) {
        if (len <= 8) {
            // Most tokens are repeats of a few short raw forms: their words'
            // numbers are cached by the raw bytes (a token holds no NUL, so
            // the zeros past its end tell its length).
            const std::uint64_t raw = load8(bytes) & low_bytes(len);
            const RawToken &cached = cache_[cache_index(raw)];
            if (cached.raw == raw && cached.id != 0) {
                return cached.id == kEmptyWord || follow(cached.id - 1);
            }
        }
        return queue_word<kRule>(bytes, len);
    }

    // After the words of a range: those that follow only finish its n-grams.
    // Marks the count as reading past its range: the words from now on are
    // not the range's own, and are counted as they come. False after a
    // failure.
    bool past_range() {
        if (!flush_words()) {
            return false;
        }
        owned_ = count_;
        closed_ = true;
        return true;
    }
    // Whether the n-grams that start in the range still need words.
    bool wants_more() const { return owned_ > 0; }

    // The end of an input: its last n-grams, shorter than the longest order.
    bool end_input() {
        if (!flush_words()) {
            return false;
        }
        for (; owned_ > 0; --owned_, ++first_, --count_) {
            if (!emit(count_ < max_ ? count_ : max_)) {
                return false;
            }
        }
        first_ = 0;
        count_ = 0;
        closed_ = false;
        return flush();
    }
    // A failure of the input's reading at this point: the n-grams before the
    // first that the failure cuts short.
    bool cut() { return flush_words() && cut_window(); }

    // Numbers the queued words and slides the window over them, in order;
    // false after a failure.
    bool flush_words() {
        const std::size_t n = sequence_count_;
        sequence_count_ = 0;
        waiting_ = 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t id = sequence_[i];
            if ((id & kWaiting) != 0) {
                const WaitingWord &w = waiting_words_[id & ~kWaiting];
                if (!number(WordView{w.bytes + w.start, w.len}, w.key, id)) {
                    return false;
                }
                if (w.cache) {
                    cache_[cache_index(w.raw)] = RawToken{w.raw, id + 1};
                }
            }
            if (!push(id)) {
                return false;
            }
        }
        return true;
    }

    const Failure &failure() const { return failure_; }
    const FrequencyCounter &words() const { return words_.table; }
    const NgramTable &grams() const { return grams_; }

private:
    // The number of `word` (not empty), given it when new; false after a
    // failure.
    bool number(WordView word, const WordKey &key, std::uint32_t &id) {
        std::size_t pos = index_.find(word, key);
        if (!index_.used(pos)) {
            pos = index_.append_counted(word, key, pos, nullptr, 0);
            if (pos == WordIndex::kNone || !note_word(stops_.holds(word), word, key)) {
                failure_ = pos == WordIndex::kNone ? index_.failure() : memory_failure();
                cut_window();
                return false;
            }
        }
        id = index_.record_at(pos);
        return true;
    }
    static std::size_t cache_index(std::uint64_t raw) { return (raw * kHashMul) >> (64 - kCacheBits); }
    // The word numbered `id` comes next: slid into the window at once,
    // unless words wait before it.
    bool follow(std::uint32_t id) {
        if (waiting_ == 0) {
            return push(id);
        }
        sequence_[sequence_count_++] = id;
        return sequence_count_ < kSequence || flush_words();
    }
    // A token that the cache does not tell: its word made and keyed, its
    // slot in the index fetched from memory while the tokens after it are
    // read, and numbered in its turn.
    template <WordRule kRule>
    bool queue_word(const char *bytes, std::size_t len) {
        WaitingWord &w = waiting_words_[waiting_];
        const WordView word = word_of<kRule>(bytes, len, w.bytes);
        w.cache = len <= 8;
        w.raw = w.cache ? load8(bytes) & low_bytes(len) : 0;
        if (word.len == 0) {
            if (w.cache) {
                cache_[cache_index(w.raw)] = RawToken{w.raw, kEmptyWord};
            }
            return true;
        }
        w.start = static_cast<std::uint32_t>(word.bytes - w.bytes);
        w.len = static_cast<std::uint32_t>(word.len);
        w.key = key_of(word);
        index_.prefetch(w.key.hash);
        sequence_[sequence_count_++] = kWaiting | waiting_;
        ++waiting_;
        // Past the range, each word is told at once whether it is needed.
        if (closed_ || waiting_ == kWaitingWords || sequence_count_ == kSequence) {
            return flush_words();
        }
        return true;
    }
    // The next word of the sequence, unless a stop word; false after a
    // failure.
    bool push(std::uint32_t id) {
        if (stop_flags_[id] != 0) {
            return true;
        }
        if (shared_ != nullptr) {
            id = globals_[id];
        }
        if (first_ + count_ == kWindow) {
            std::memmove(window_, window_ + first_, kMaxNgramOrder * sizeof *window_);  // count_ < max_
            first_ = 0;
        }
        window_[first_ + count_++] = id;
        if (owned_ < count_ && !closed()) {
            ++owned_;
        }
        if (count_ < max_) {
            return true;
        }
        if (owned_ == 0) {
            ++first_;  // a word past the range, before the range's need is known: not counted here
            --count_;
            return true;
        }
        const bool counted = emit(max_);
        ++first_;
        --count_;
        --owned_;
        return counted;
    }
    bool closed() const { return closed_; }
    // cut() once the queued words are in the window.
    bool cut_window() {
        const bool counted = (owned_ == 0 || emit(count_)) && flush();
        owned_ = 0;
        count_ = 0;
        first_ = 0;
        return counted;
    }
    // Counts the n-grams of orders min_ to `longest` that start at the
    // window's first word: queued, their slots fetched from memory while
    // the words after them are read.
    bool emit(unsigned longest) {
        if (routes_ != nullptr) {
            return route(longest);
        }
        for (unsigned n = min_; n <= longest; ++n) {
            if (queued_ == kQueue && !count_oldest()) {
                return false;
            }
            Pending &p = queue_[(oldest_ + queued_) % kQueue];
            // Word by word: a copy of the whole window would read the
            // numbers just written as one, which stalls.
            for (unsigned k = 0; k < n; ++k) {
                p.ids[k] = window_[first_ + k];
            }
            p.order = n;
            p.hash = NgramTable::hash_of(p.ids, n);
            grams_.prefetch(p.hash, n);
            ++queued_;
        }
        return true;
    }
    bool count_oldest() {
        const Pending &p = queue_[oldest_];
        oldest_ = (oldest_ + 1) % kQueue;
        --queued_;
        if (!grams_.add(p.ids, p.order, p.hash)) {
            failure_ = grams_.failure();
            queued_ = 0;  // those after the failing one are not counted
            return false;
        }
        return true;
    }

public:
    // Counts what waits in the queue; false after a failure.
    bool flush() {
        while (queued_ > 0) {
            if (!count_oldest()) {
                return false;
            }
        }
        return true;
    }

private:
    bool note_word(bool stop, WordView word, const WordKey &key) {
        const auto records = static_cast<std::size_t>(words_.table.count);
        if (records > stop_capacity_) {
            const std::size_t next = stop_capacity_ < 1024 ? 1024 : stop_capacity_ * 2;
            auto *grown = static_cast<unsigned char *>(reallocate(stop_flags_, next));
            if (grown == nullptr) {
                return false;
            }
            stop_flags_ = grown;
            if (shared_ != nullptr) {
                auto *numbers = static_cast<std::uint32_t *>(reallocate(globals_, next * sizeof *globals_));
                if (numbers == nullptr) {
                    return false;
                }
                globals_ = numbers;
            }
            stop_capacity_ = next;
        }
        stop_flags_[records - 1] = stop ? 1 : 0;
        if (shared_ != nullptr) {
            globals_[records - 1] = shared_->number(word, key);
            return globals_[records - 1] != SharedNumbers::kNone;
        }
        return true;
    }
    // emit() for a routed count: each n-gram into the buffer of its part.
    bool route(unsigned longest) {
        const std::uint32_t *ids = window_ + first_;
        const std::size_t stride = std::size_t{1} + max_;
        for (unsigned n = min_; n <= longest; ++n) {
            // The high bits of the hash: the low ones place the key in its part's table.
            const std::uint64_t h = NgramTable::hash_of(ids, n);
            RoutedBuffer &buffer = routes_[((h >> 32) * parts_) >> 32];
            if (routed_ >= kMaxRouted) {
                failure_ = overflow_failure();
                return false;
            }
            if (buffer.size + stride > buffer.capacity) {
                const std::size_t next = buffer.capacity < 4096 ? 4096 : buffer.capacity * 2;
                auto *grown = static_cast<std::uint32_t *>(reallocate(buffer.records, next * sizeof *buffer.records));
                if (grown == nullptr) {
                    failure_ = memory_failure();
                    return false;
                }
                buffer.records = grown;
                buffer.capacity = next;
            }
            std::uint32_t *record = buffer.records + buffer.size;
            record[0] = routed_++ << 4 | n;
            for (unsigned k = 0; k < n; ++k) {
                record[1 + k] = ids[k];
            }
            buffer.size += stride;
        }
        return true;
    }

    static constexpr std::size_t kWindow = std::size_t{2} * kMaxNgramOrder;
    // A raw token of at most eight bytes and the number of its word.
    struct RawToken {
        std::uint64_t raw;  // zero-filled
        std::uint32_t id;   // number + 1; 0 for none, kEmptyWord for the empty word
    };
    static constexpr std::uint32_t kEmptyWord = ~std::uint32_t{0};
    static constexpr unsigned kCacheBits = 14;
    RawToken cache_[std::size_t{1} << kCacheBits] = {};
    // A word waiting for its number.
    struct WaitingWord {
        WordKey key;
        std::uint64_t raw;  // the raw token, when `cache`
        std::uint32_t start;
        std::uint32_t len;
        bool cache;  // whether the raw token may go into the cache
        char bytes[kMaxWordBytes + kLoadSlack];
    };
    static constexpr std::uint32_t kWaitingWords = 16;
    WaitingWord waiting_words_[kWaitingWords] = {};
    std::uint32_t waiting_ = 0;
    // The sequence since the first waiting word: numbers, or kWaiting and
    // the waiting word.
    static constexpr std::uint32_t kWaiting = std::uint32_t{1} << 31;
    static constexpr std::size_t kSequence = 64;
    std::uint32_t sequence_[kSequence] = {};
    std::size_t sequence_count_ = 0;
    // An n-gram waiting to be counted.
    struct Pending {
        std::uint32_t ids[kMaxNgramOrder];
        unsigned order;
        std::uint64_t hash;
    };
    static constexpr unsigned kQueue = 16;
    Pending queue_[kQueue] = {};
    unsigned oldest_ = 0;
    unsigned queued_ = 0;
    unsigned min_;
    unsigned max_;
    const StopWords &stops_;
    OwnedTable words_;  // before index_, which refers to it
    WordIndex index_;
    NgramTable grams_;
    unsigned char *stop_flags_ = nullptr;  // per word: whether it is a stop word
    SharedNumbers *shared_ = nullptr;
    std::uint32_t *globals_ = nullptr;  // with shared_: per word, its number there
    std::size_t stop_capacity_ = 0;     // words that both have room for
    RoutedBuffer *routes_ = nullptr;    // when routed: a buffer per part
    unsigned parts_ = 0;
    std::uint32_t routed_ = 0;  // n-grams routed
    static constexpr std::uint32_t kMaxRouted = std::uint32_t{1} << 28;
    std::uint32_t window_[kWindow + kMaxNgramOrder] = {};
    std::size_t first_ = 0;
    unsigned count_ = 0;  // words in the window
    unsigned owned_ = 0;  // of them, the first that start n-grams of this count
    bool closed_ = false;
    Failure failure_ = kSuccess;
};

// Counts what `source` hands out; with `lookahead`, only as far as the
// n-grams of the range before need. `stop`, when set, stops the count as an
// interrupt does.
template <WordRule kRule, class Source>
Failure scan_into(NgramCount &count, Source &source, const char *name, bool lookahead,
                  const std::atomic<bool> *stop = nullptr) {
    bool enough = false;
    bool stopped = false;
    const ScanEnd end = scan_words<kRule>(source, [&](const char *bytes, std::size_t len) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            stopped = true;
            return false;
        }
        if (!count.template token<kRule>(bytes, len)) {
            return false;
        }
        if (lookahead && !count.wants_more()) {
            enough = true;
            return false;
        }
        return true;
    });
    switch (end) {
        case ScanEnd::kStopped:
            if (enough) {
                return kSuccess;
            }
            if (stopped) {
                return count.cut() ? interrupted_failure() : count.failure();
            }
            return count.failure();
        case ScanEnd::kNoMemory:
            return count.cut() ? memory_failure() : count.failure();
        case ScanEnd::kReadError:
            if constexpr (std::is_same_v<Source, StreamSource>) {
                return count.cut() ? source.failure(name) : count.failure();
            } else {
                return count.cut() ? read_failure(source.error(), name) : count.failure();
            }
        case ScanEnd::kEndOfInput:
            break;
    }
    return kSuccess;
}

template <class Source>
Failure scan_by_rule(NgramCount &count, Source &source, const char *name, WordRule rule, bool lookahead,
                     const std::atomic<bool> *stop = nullptr) {
    switch (rule) {
        case WordRule::kUnicode:
            return scan_into<WordRule::kUnicode>(count, source, name, lookahead, stop);
        case WordRule::kBoundaries:
            return scan_into<WordRule::kBoundaries>(count, source, name, lookahead, stop);
        case WordRule::kBytes:
            break;
    }
    return scan_into<WordRule::kBytes>(count, source, name, lookahead, stop);
}

// Counts the range of the open file with the reader of `rule`.
Failure scan_range(NgramCount &count, int fd, const char *name, unsigned long long offset, unsigned long long length,
                   ReadReport report, WordRule rule, bool lookahead, const std::atomic<bool> *stop) {
    if (rule == WordRule::kBytes) {
        RangeSource source(fd, offset, length, report);
        return scan_by_rule(count, source, name, rule, lookahead, stop);
    }
    if (rule == WordRule::kBoundaries) {
        LineRangeSource source(fd, offset, length, report);
        return scan_by_rule(count, source, name, rule, lookahead, stop);
    }
    // Large: not on the stack of a counting thread.
    void *room = allocate(sizeof(UnicodeRangeSource));
    if (room == nullptr) {
        return count.cut() ? memory_failure() : count.failure();
    }
    auto *source = new (room) UnicodeRangeSource(fd, offset, length, report);
    const Failure failure = scan_by_rule(count, *source, name, rule, lookahead, stop);
    source->~UnicodeRangeSource();
    release(room);
    return failure;
}

// The n-grams that start in the range, and the words after it that they
// need; `length` ULLONG_MAX - offset or more: to the end of the file.
Failure count_range_of(NgramCount &count, int fd, const char *name, unsigned long long offset,
                       unsigned long long length, ReadReport report, WordRule rule, const std::atomic<bool> *stop) {
    Failure failure = scan_range(count, fd, name, offset, length, report, rule, false, stop);
    if (!failure.failed() && length < ULLONG_MAX - offset) {
        if (!count.past_range()) {
            failure = count.failure();
        } else if (count.wants_more()) {
            failure = scan_range(count, fd, name, offset + length, ULLONG_MAX - (offset + length), ReadReport{}, rule,
                                 true, stop);
        }
    }
    if (!failure.failed() && !count.end_input()) {
        failure = count.failure();
    }
    return failure;
}

// The key of the n-gram `ids[0..order)`, whose words word(id) spells:
// words joined by one blank, in a copy of its own; null for memory.
template <class Word>
char *spell_key(const std::uint32_t *ids, unsigned order, const Word &word) {
    std::size_t lengths[kMaxNgramOrder] = {};
    std::size_t total = order - 1;
    for (unsigned k = 0; k < order; ++k) {
        lengths[k] = std::strlen(word(ids[k]));
        total += lengths[k];
    }
    char *key = static_cast<char *>(allocate(total + 1));
    if (key == nullptr) {
        return nullptr;
    }
    char *at = key;
    for (unsigned k = 0; k < order; ++k) {
        if (k > 0) {
            *at++ = ' ';
        }
        std::memcpy(at, word(ids[k]), lengths[k]);
        at += lengths[k];
    }
    *at = '\0';
    return key;
}

// Hands a spelled table to `target`: taken whole by an empty one, else
// merged into it.
Failure hand_to(FrequencyCounter *target, OwnedTable &spelled) {
    if (target->count == 0) {
        cf_release(target);
        *target = spelled.take();
        return kSuccess;
    }
    return merge_tables(target, &spelled.table);
}

// Spells out the keys of `count` into `target`: words joined by one blank.
Failure spell_into(FrequencyCounter *target, const FrequencyCounter &words, const NgramTable &grams) {
    OwnedTable spelled;
    const std::size_t size = grams.size();
    if (size > 0) {
        spelled.table.words = static_cast<WordFrequency *>(allocate(size * sizeof(WordFrequency)));
        if (spelled.table.words == nullptr) {
            return memory_failure();
        }
    }
    const auto word = [&words](std::uint32_t id) { return words.words[id].word; };
    constexpr std::size_t kAhead = 16;  // counts fetched ahead: they lie anywhere in the slots
    for (std::size_t i = 0; i < size; ++i) {
        if (i + kAhead < size) {
            grams.prefetch_count(i + kAhead);
        }
        char *key = spell_key(grams.key(i), grams.order(i), word);
        if (key == nullptr) {
            return memory_failure();
        }
        spelled.table.words[i] = WordFrequency{key, grams.count(i)};
        spelled.table.count = static_cast<int>(i + 1);
    }
    return hand_to(target, spelled);
}

// The n-gram tables of many counts merged, in input order, into one with
// words of its own.
class NgramGather {
public:
    NgramGather() : index_(&words_.table) {}
    ~NgramGather() { release(map_); }
    NgramGather(const NgramGather &) = delete;
    NgramGather &operator=(const NgramGather &) = delete;
    Failure start() { return index_.start(); }

    Failure absorb(const NgramCount &count) {
        const FrequencyCounter &words = count.words();
        const auto n = static_cast<std::size_t>(words.count);
        if (n > map_capacity_) {
            auto *grown = static_cast<std::uint32_t *>(reallocate(map_, n * sizeof *map_));
            if (grown == nullptr) {
                return memory_failure();
            }
            map_ = grown;
            map_capacity_ = n;
        }
        for (std::size_t r = 0; r < n; ++r) {
            char padded[kMaxWordBytes + kLoadSlack] = {};
            WordView view{};
            (void)pad_table_word(words.words[r].word, padded, view);  // words of tokens: at most 99 bytes
            const WordKey key = key_of(view);
            std::size_t pos = index_.find(view, key);
            if (!index_.used(pos)) {
                pos = index_.append_counted(view, key, pos, nullptr, 0);
                if (pos == WordIndex::kNone) {
                    return index_.failure();
                }
            }
            map_[r] = index_.record_at(pos);
        }
        const NgramTable &grams = count.grams();
        for (std::size_t i = 0; i < grams.size(); ++i) {
            std::uint32_t ids[kMaxNgramOrder];
            const unsigned order = grams.order(i);
            for (unsigned k = 0; k < order; ++k) {
                ids[k] = map_[grams.key(i)[k]];
            }
            if (!grams_.add(ids, order, grams.count(i))) {
                return grams_.failure();
            }
        }
        return kSuccess;
    }
    Failure hand_over(FrequencyCounter *target) const { return spell_into(target, words_.table, grams_); }

private:
    OwnedTable words_;  // before index_
    WordIndex index_;
    NgramTable grams_;
    std::uint32_t *map_ = nullptr;  // per word of the count absorbed: its number here
    std::size_t map_capacity_ = 0;
};

// A count allocated as the module allocates, or null.
NgramCount *new_count(const NgramOrders &orders, const StopWords &stops) {
    void *room = allocate(sizeof(NgramCount));
    return room == nullptr ? nullptr : new (room) NgramCount(orders, stops);
}
void delete_count(NgramCount *count) {
    if (count != nullptr) {
        count->~NgramCount();
        release(count);
    }
}

}  // namespace

Failure check_orders(const NgramOrders &orders) {
    const bool valid = orders.min >= 1 && orders.max <= kMaxNgramOrder && orders.min <= orders.max;
    return valid ? kSuccess : misuse_failure(kOrdersError, "options");
}

namespace {

// The n-grams that scan(count) counts, spelled into `counter`, once the
// stop words and the count have started.
template <class Scan>
Failure count_ngrams_with(FrequencyCounter *counter, WordRule rule, const NgramOrders &orders, Scan &&scan) {
    if (!rule_supported(rule)) {
        return unsupported_failure();
    }
    StopWords stops;
    NgramCount count(orders, stops);
    Failure failure = stops.start(orders.stop_words);
    if (!failure.failed()) {
        failure = count.start(false);
    }
    if (failure.failed()) {
        return failure;
    }
    failure = scan(count);
    const Failure handed = spell_into(counter, count.words(), count.grams());
    return failure.failed() ? failure : handed;
}

// The n-grams of the one input that make() opens, spelled into `counter`.
template <class MakeSource>
Failure count_ngrams_of(FrequencyCounter *counter, const char *name, WordRule rule, const NgramOrders &orders,
                        MakeSource &&make) {
    return count_ngrams_with(counter, rule, orders, [&](NgramCount &count) {
        auto source = make();
        Failure failure = scan_by_rule(count, source, name, rule, false);
        if (source.interrupted() && failure.status == CF_ERROR_READ) {
            failure = interrupted_failure();
        }
        if (!failure.failed() && !count.end_input()) {
            failure = count.failure();
        }
        return failure;
    });
}

}  // namespace

Failure count_ngrams_stream(FrequencyCounter *counter, std::FILE *file, const char *name, cf_progress_fn progress,
                            void *context, WordRule rule, const NgramOrders &orders, Interrupt *interrupt,
                            bool decompress) {
    return count_ngrams_of(counter, name, rule, orders,
                           [&] { return StreamSource(file, progress, context, false, interrupt, decompress); });
}

Failure count_ngrams_text(FrequencyCounter *counter, const char *text, std::size_t length, WordRule rule,
                          const NgramOrders &orders, Interrupt *interrupt) {
    return count_ngrams_of(counter, nullptr, rule, orders, [&] { return TextSource(text, length, interrupt); });
}

Failure count_ngrams_range(FrequencyCounter *counter, const char *filename, unsigned long long offset,
                           unsigned long long length, ReadReport report, WordRule rule, const NgramOrders &orders) {
    return count_ngrams_with(counter, rule, orders, [&](NgramCount &count) {
        const int fd = open(filename, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return open_failure(errno, filename);
        }
        const Failure failure = count_range_of(count, fd, filename, offset, length, report, rule, nullptr);
        (void)close(fd);
        return failure;
    });
}

namespace {

// A part of cf_count_files' work: a file, or a byte range of it.
struct Job {
    std::size_t file;
    int fd;
    unsigned long long offset;
    unsigned long long length;  // ULLONG_MAX: to the end
    bool compressed;            // read through as a stream and decoded
};

// The bytes read so far by all threads, told one call at a time; and the
// caller's interrupt, asked after each read.
struct FilesProgress {
    cf_progress_fn fn = nullptr;
    void *context = nullptr;
    Interrupt *interrupt = nullptr;
    std::atomic<bool> *stop = nullptr;
    std::mutex lock;
    unsigned long long total = 0;
    static void on_read(void *self, std::size_t bytes) {
        auto *p = static_cast<FilesProgress *>(self);
        if (p->interrupt != nullptr && p->interrupt->requested()) {
            p->stop->store(true, std::memory_order_relaxed);
        }
        if (p->fn != nullptr) {
            const std::lock_guard<std::mutex> hold(p->lock);
            p->total += bytes;
            p->fn(p->context, p->total);
        }
    }
};

// The jobs of the files, in order, up to the first that cannot be opened or
// looked at (its failure in `failure`); the big regular files cut into one
// range a thread.
Failure plan_jobs(const char *const *filenames, std::size_t file_count, unsigned threads, bool decompress, Job *&jobs,
                  std::size_t &job_count) {
    std::size_t capacity = 0;
    auto push = [&](const Job &job) {
        if (job_count == capacity) {
            const std::size_t next = capacity < 16 ? 16 : capacity * 2;
            auto *grown = static_cast<Job *>(reallocate(jobs, next * sizeof(Job)));
            if (grown == nullptr) {
                return false;
            }
            jobs = grown;
            capacity = next;
        }
        jobs[job_count++] = job;
        return true;
    };
    for (std::size_t f = 0; f < file_count; ++f) {
        const int fd = open(filenames[f], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Failure failure = open_failure(errno, filenames[f]);
            failure.input = f;
            return failure;
        }
        struct stat st {};
        unsigned long long ranges = 1;
        bool compressed = false;
        if (decompress && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            unsigned char head[kMagicBytes];
            const ssize_t got = pread(fd, head, sizeof head, 0);
            compressed = got > 0 && recognise(head, static_cast<std::size_t>(got)) != Compression::kNone;
        }
        if (threads > 1 && !compressed && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            const auto size = static_cast<unsigned long long>(st.st_size);
            ranges = std::min<unsigned long long>(threads, size / kMinRangeBytes);
            ranges = ranges == 0 ? 1 : ranges;
        }
        const unsigned long long step =
            ranges == 1 ? ULLONG_MAX : (static_cast<unsigned long long>(st.st_size) + ranges - 1) / ranges;
        for (unsigned long long r = 0; r < ranges; ++r) {
            const bool last = r + 1 == ranges;
            if (!push(Job{f, r == 0 ? fd : -1, r * (ranges == 1 ? 0 : step), last ? ULLONG_MAX : step, compressed})) {
                if (r == 0) {
                    (void)close(fd);
                }
                return memory_failure();
            }
        }
    }
    return kSuccess;
}

// The failure about file `file`, named so unless it is an interrupt.
Failure of_file(Failure failure, std::size_t file) {
    if (failure.failed() && failure.status != CF_ERROR_INTERRUPTED) {
        failure.input = file;
    }
    return failure;
}

// A compressed file, read through from its start on its own descriptor and
// decoded; its progress in bytes of text.
Failure count_compressed_job(NgramCount &count, int fd, const char *name, WordRule rule, FilesProgress &progress) {
    const int own = dup(fd);
    std::FILE *file = own < 0 ? nullptr : fdopen(own, "rb");
    if (file == nullptr) {
        const int error = errno;
        if (own >= 0) {
            (void)close(own);
        }
        return count.cut() ? read_failure(error, name) : count.failure();
    }
    Failure failure = kSuccess;
    if (lseek(own, 0, SEEK_SET) != 0) {
        failure = count.cut() ? read_failure(errno, name) : count.failure();
    } else {
        StreamSource source(file, nullptr, nullptr, false, nullptr, true);
        failure = scan_by_rule(count, source, name, rule, false, progress.stop);
        FilesProgress::on_read(&progress, 0);
    }
    (void)std::fclose(file);  // read only: nothing to lose
    if (!failure.failed() && !count.end_input()) {
        failure = count.failure();
    }
    return failure;
}

// Runs job `j`: the descriptor of its file is that of the file's first job.
Failure run_job(NgramCount &count, const Job *jobs, std::size_t j, const char *const *filenames, WordRule rule,
                FilesProgress &progress) {
    std::size_t first = j;
    while (jobs[first].fd < 0) {
        --first;
    }
    const Job &job = jobs[j];
    if (job.compressed) {
        return of_file(count_compressed_job(count, jobs[first].fd, filenames[job.file], rule, progress), job.file);
    }
    const ReadReport report{&FilesProgress::on_read, &progress};
    const unsigned long long length = job.length == ULLONG_MAX ? ULLONG_MAX - job.offset : job.length;
    Failure failure =
        count_range_of(count, jobs[first].fd, filenames[job.file], job.offset, length, report, rule, progress.stop);
    if (failure.failed() && failure.status != CF_ERROR_INTERRUPTED) {
        failure.input = job.file;
    }
    return failure;
}

void close_jobs(const Job *jobs, std::size_t job_count) {
    for (std::size_t j = 0; j < job_count; ++j) {
        if (jobs[j].fd >= 0) {
            (void)close(jobs[j].fd);
        }
    }
}

// Counts the jobs on `threads` threads, each into a count of its own,
// merged in order into `gather` by the calling thread as they end; sets
// `broken` when a merge failed halfway, which leaves `gather` unfit to hand
// over.
Failure run_on_threads(NgramGather &gather, const Job *jobs, std::size_t job_count, const char *const *filenames,
                       unsigned threads, WordRule rule, const NgramOrders &orders, const StopWords &stops,
                       FilesProgress &progress, bool &broken) {
    struct Result {
        NgramCount *count = nullptr;
        Failure failure = kSuccess;
        bool taken = false;
        bool done = false;
    };
    auto *results = static_cast<Result *>(allocate(job_count * sizeof(Result)));
    auto *pool = static_cast<pthread_t *>(allocate(threads * sizeof(pthread_t)));
    if (results == nullptr || pool == nullptr) {
        release(results);
        release(pool);
        return memory_failure();
    }
    for (std::size_t j = 0; j < job_count; ++j) {
        new (&results[j]) Result{};
    }
    std::mutex lock;
    std::condition_variable changed;
    std::size_t next = 0;
    std::size_t merged = 0;
    bool closed = false;  // no job is taken any more
    // Jobs counted ahead of the merge, so that memory stays bounded.
    std::size_t ahead = 2 * static_cast<std::size_t>(threads);
    auto work = [&] {
        for (;;) {
            std::size_t j = 0;
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return closed || next >= job_count || next - merged < ahead; });
                const bool interrupted = progress.interrupt != nullptr && progress.interrupt->requested();
                if (interrupted || progress.stop->load(std::memory_order_relaxed)) {
                    progress.stop->store(true, std::memory_order_relaxed);
                    closed = true;
                }
                if (closed || next >= job_count) {
                    changed.notify_all();
                    return;
                }
                j = next++;
                results[j].taken = true;
            }
            Result &result = results[j];
            result.count = new_count(orders, stops);
            result.failure = result.count == nullptr ? memory_failure() : result.count->start(true);
            if (!result.failure.failed()) {
                result.failure = run_job(*result.count, jobs, j, filenames, rule, progress);
            }
            const std::lock_guard<std::mutex> hold(lock);
            result.done = true;
            changed.notify_all();
        }
    };
    using Work = decltype(work);
    const auto thread_main = [](void *self) -> void * {
        (*static_cast<Work *>(self))();
        return nullptr;
    };
    unsigned started = 0;
    while (started < threads && pthread_create(&pool[started], nullptr, thread_main, &work) == 0) {
        ++started;
    }
    if (started == 0) {
        ahead = job_count;  // no thread to be had: the calling thread counts alone
        work();
    }
    Failure failure = kSuccess;
    for (std::size_t j = 0; j < job_count && !failure.failed(); ++j) {
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return results[j].done || (closed && !results[j].taken); });
        }
        Result &result = results[j];
        if (!result.done) {
            failure = interrupted_failure();
        } else if (result.count != nullptr) {
            const Failure absorbed = gather.absorb(*result.count);
            delete_count(result.count);
            result.count = nullptr;
            if (absorbed.failed()) {
                broken = true;
                failure = absorbed;
            }
        }
        if (!failure.failed()) {
            failure = result.failure;
        }
        const std::lock_guard<std::mutex> hold(lock);
        merged = j + 1;
        if (failure.failed()) {
            progress.stop->store(true, std::memory_order_relaxed);
            closed = true;
        }
        changed.notify_all();
    }
    for (unsigned t = 0; t < started; ++t) {
        (void)pthread_join(pool[t], nullptr);
    }
    release(pool);
    for (std::size_t j = 0; j < job_count; ++j) {
        delete_count(results[j].count);
    }
    release(results);
    return failure;
}

// A piece of a regular file: the n-grams that start in its bytes.
struct Piece {
    std::size_t file;
    int fd;
    unsigned long long offset;
    unsigned long long length;  // ULLONG_MAX - offset: to the end
};

// The bytes of a piece: small, so that the buffers of the pieces counted
// ahead of the parts' tables stay small.
constexpr unsigned long long kRoutedPieceBytes = kMinRangeBytes < (1ULL << 17) ? kMinRangeBytes : (1ULL << 17);

// The pieces of the files that plan_jobs opened, or a failure for memory;
// `routed` false when a file is not a regular one read as it is, which a
// routed count does not take.
Failure plan_pieces(const Job *jobs, std::size_t job_count, Piece *&pieces, std::size_t &piece_count, bool &routed) {
    routed = false;
    std::size_t capacity = 0;
    for (std::size_t j = 0; j < job_count; ++j) {
        if (jobs[j].fd < 0) {
            continue;
        }
        struct stat st {};
        if (jobs[j].compressed || fstat(jobs[j].fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            return kSuccess;
        }
        const auto size = static_cast<unsigned long long>(st.st_size);
        const unsigned long long count =
            size <= kRoutedPieceBytes ? 1 : (size + kRoutedPieceBytes - 1) / kRoutedPieceBytes;
        for (unsigned long long k = 0; k < count; ++k) {
            if (piece_count == capacity) {
                const std::size_t next = capacity < 64 ? 64 : capacity * 2;
                auto *grown = static_cast<Piece *>(reallocate(pieces, next * sizeof(Piece)));
                if (grown == nullptr) {
                    return memory_failure();
                }
                pieces = grown;
                capacity = next;
            }
            const unsigned long long offset = k * kRoutedPieceBytes;
            const unsigned long long length = k + 1 == count ? ULLONG_MAX - offset : kRoutedPieceBytes;
            pieces[piece_count++] = Piece{jobs[j].file, jobs[j].fd, offset, length};
        }
    }
    routed = true;
    return kSuccess;
}

// Counts the pieces on `threads` threads, the keys parted among them by a
// hash of their words: a thread counts a piece with words of its own,
// routing each n-gram into the piece's buffer of its part, numbers the
// piece's words for all threads and writes those numbers into the buffers;
// a part's buffers are counted, piece after piece in input order, into the
// part's table by one thread at a time. Each key is so counted in one
// table, and the place of its first occurrence (piece, then place in the
// piece) puts the tables' keys back in the order of the whole. Counting
// stops after the first piece that fails, which is the failure told. Sets
// `broken` when a part's table or the numbering ran out of memory, which
// leaves nothing fit to hand over.
class RoutedCount {
public:
    RoutedCount(const NgramOrders &orders, const StopWords &stops, const Piece *pieces, std::size_t piece_count,
                const char *const *filenames, unsigned threads, WordRule rule, FilesProgress &progress)
        : orders_(orders),
          stops_(stops),
          pieces_(pieces),
          piece_count_(piece_count),
          filenames_(filenames),
          threads_(threads),
          parts_(threads < kMaxParts ? threads : kMaxParts),
          window_(std::size_t{threads} + 2),
          ring_slots_(window_),
          rule_(rule),
          progress_(progress),
          end_(piece_count) {}
    ~RoutedCount() {
        for (std::size_t w = 0; w < ring_made_; ++w) {
            release(ring_[w].records);
        }
        release(ring_);
        release(ready_);
        for (std::size_t p = 0; p < parts_made_; ++p) {
            parts_array_[p].~Part();
        }
        release(parts_array_);
    }
    RoutedCount(const RoutedCount &) = delete;
    RoutedCount &operator=(const RoutedCount &) = delete;

    // Counts; the failure of the first piece that failed, or of memory
    // with `broken` set.
    Failure run(bool &broken);
    // Spells the keys of the parts, in the order of the whole, into `target`.
    Failure hand_over(FrequencyCounter *target) const;

private:
    struct Part {
        Part() = default;
        ~Part() { release(firsts); }
        Part(const Part &) = delete;
        Part &operator=(const Part &) = delete;
        NgramTable grams;
        Failure failure = kSuccess;       // of the table, when it fails
        std::uint64_t *firsts = nullptr;  // per key: piece << 32, then its place there
        std::size_t first_capacity = 0;
        std::size_t next = 0;  // the piece to count next
        bool busy = false;
    };
    static constexpr unsigned kMaxParts = 64;
    static constexpr int kMostWords = 1 << 17;  // words a thread's count holds before it starts again

    void work();
    // What a thread keeps from piece to piece: its count, with the words
    // it met and their numbers for all threads.
    struct Scratch {
        NgramCount *count = nullptr;
        RoutedBuffer buffers[kMaxParts];
        Scratch() = default;
        ~Scratch() { delete_count(count); }
        Scratch(const Scratch &) = delete;
        Scratch &operator=(const Scratch &) = delete;
    };
    // Counts piece `i` into its buffers; `failure` tells how it ended.
    void count_piece(std::size_t i, Failure &failure, Scratch &scratch);
    // Counts the buffers of part `p` of pieces [from, to) into its table;
    // false for memory.
    bool count_part(std::size_t p, std::size_t from, std::size_t to);
    // Tells the threads that wait: there may be work. Under the lock.
    void wake() {
        if (waiting_ > 0) {
            changed_.notify_all();
        }
    }
    std::size_t limit() const { return end_ < piece_count_ ? end_ : piece_count_; }
    std::size_t slowest() const {
        std::size_t least = piece_count_;
        for (std::size_t p = 0; p < parts_; ++p) {
            least = std::min(least, parts_array_[p].next);
        }
        return least;
    }

    const NgramOrders &orders_;
    const StopWords &stops_;
    const Piece *pieces_;
    std::size_t piece_count_;
    const char *const *filenames_;
    unsigned threads_;
    std::size_t parts_;
    std::size_t window_;      // pieces whose buffers are held at most
    std::size_t ring_slots_;  // pieces the ring has room for
    WordRule rule_;
    FilesProgress &progress_;
    SharedNumbers numbers_;
    Part *parts_array_ = nullptr;
    std::size_t parts_made_ = 0;
    RoutedBuffer *ring_ = nullptr;  // ring_slots_ pieces of parts_ buffers
    std::size_t ring_made_ = 0;
    std::size_t *ready_ = nullptr;  // per piece of the ring: 1 + the piece counted and numbered there
    std::mutex lock_;
    std::condition_variable changed_;
    std::size_t next_piece_ = 0;
    std::size_t contiguous_ = 0;  // pieces 0 to this one all ready
    std::size_t end_;             // after the first piece that failed
    unsigned waiting_ = 0;        // threads that wait for work
    Failure first_failure_ = kSuccess;
    bool broken_ = false;
    Failure broken_failure_ = kSuccess;
};

Failure RoutedCount::run(bool &broken) {
    Failure failure = numbers_.start();
    if (failure.failed()) {
        broken = true;
        return failure;
    }
    parts_array_ = static_cast<Part *>(allocate(parts_ * sizeof(Part)));
    ring_ = static_cast<RoutedBuffer *>(allocate(ring_slots_ * parts_ * sizeof(RoutedBuffer)));
    ready_ = static_cast<std::size_t *>(allocate_zeroed(ring_slots_ * sizeof(std::size_t)));
    auto *pool = static_cast<pthread_t *>(allocate(threads_ * sizeof(pthread_t)));
    if (parts_array_ == nullptr || ring_ == nullptr || ready_ == nullptr || pool == nullptr) {
        release(pool);
        broken = true;
        return memory_failure();
    }
    for (; parts_made_ < parts_; ++parts_made_) {
        new (&parts_array_[parts_made_]) Part();
    }
    for (; ring_made_ < ring_slots_ * parts_; ++ring_made_) {
        new (&ring_[ring_made_]) RoutedBuffer{};
    }
    const auto thread_main = [](void *self) -> void * {
        static_cast<RoutedCount *>(self)->work();
        return nullptr;
    };
    unsigned started = 0;
    while (started < threads_ && pthread_create(&pool[started], nullptr, thread_main, this) == 0) {
        ++started;
    }
    if (started == 0) {
        window_ = 1;  // the calling thread counts alone, a piece at a time
        work();
    }
    for (unsigned t = 0; t < started; ++t) {
        (void)pthread_join(pool[t], nullptr);
    }
    release(pool);
    broken = broken_;
    return broken_ ? broken_failure_ : first_failure_;
}

void RoutedCount::work() {
    Scratch scratch;
    std::unique_lock<std::mutex> hold(lock_);
    while (!broken_) {
        const std::size_t last = limit();
        // A part whose next pieces are ready comes first: counting them
        // makes room for more pieces.
        const std::size_t to = std::min(last, contiguous_);
        std::size_t p = 0;
        while (p < parts_ && (parts_array_[p].busy || parts_array_[p].next >= to)) {
            ++p;
        }
        if (p < parts_) {
            Part &part = parts_array_[p];
            part.busy = true;
            const std::size_t from = part.next;
            hold.unlock();
            const bool counted = count_part(p, from, to);
            hold.lock();
            part.busy = false;
            part.next = to;
            if (!counted) {
                broken_ = true;
                broken_failure_ = part.failure;
            }
            wake();
        } else if (next_piece_ < last && next_piece_ < slowest() + window_) {
            const std::size_t i = next_piece_++;
            hold.unlock();
            Failure failure = kSuccess;
            count_piece(i, failure, scratch);
            hold.lock();
            ready_[i % ring_slots_] = i + 1;
            while (contiguous_ < piece_count_ && ready_[contiguous_ % ring_slots_] == contiguous_ + 1) {
                ++contiguous_;
            }
            if (failure.failed() && i < end_) {
                end_ = i + 1;
                first_failure_ = failure;
            }
            wake();
        } else if (slowest() >= last) {
            break;
        } else {
            ++waiting_;
            changed_.wait(hold);
            --waiting_;
        }
    }
    changed_.notify_all();
}

void RoutedCount::count_piece(std::size_t i, Failure &failure, Scratch &scratch) {
    RoutedBuffer *buffers = ring_ + (i % ring_slots_) * parts_;
    for (std::size_t p = 0; p < parts_; ++p) {
        buffers[p].size = 0;
    }
    const bool interrupted = progress_.interrupt != nullptr && progress_.interrupt->requested();
    if (interrupted || progress_.stop->load(std::memory_order_relaxed)) {
        progress_.stop->store(true, std::memory_order_relaxed);
        failure = interrupted_failure();
        return;
    }
    const Piece &piece = pieces_[i];
    // A count whose words grew many starts again: a thread holds few.
    if (scratch.count != nullptr && scratch.count->words().count > kMostWords) {
        delete_count(scratch.count);
        scratch.count = nullptr;
    }
    if (scratch.count == nullptr) {
        scratch.count = new_count(orders_, stops_);
        if (scratch.count != nullptr) {
            scratch.count->number_by(&numbers_);
        }
        failure = scratch.count == nullptr ? memory_failure() : scratch.count->start(true);
        if (failure.failed()) {
            delete_count(scratch.count);
            scratch.count = nullptr;
            return;
        }
    }
    NgramCount &count = *scratch.count;
    // Routed into buffers of the thread's own, apart from those that other
    // threads write, and handed back to the ring at the end.
    std::copy(buffers, buffers + parts_, scratch.buffers);
    count.route_to(scratch.buffers, static_cast<unsigned>(parts_));
    const ReadReport report{&FilesProgress::on_read, &progress_};
    failure = of_file(count_range_of(count, piece.fd, filenames_[piece.file], piece.offset, piece.length, report, rule_,
                                     progress_.stop),
                      piece.file);
    std::copy(scratch.buffers, scratch.buffers + parts_, buffers);
    // After a failure of its own, a count is not used again.
    if (count.failure().failed()) {
        delete_count(scratch.count);
        scratch.count = nullptr;
    }
}

bool RoutedCount::count_part(std::size_t p, std::size_t from, std::size_t to) {
    Part &part = parts_array_[p];
    const std::size_t stride = std::size_t{1} + orders_.max;
    constexpr std::size_t kAhead = 8;  // keys hashed ahead, their slots fetched meanwhile
    std::uint64_t hashes[kAhead];
    for (std::size_t i = from; i < to; ++i) {
        const RoutedBuffer &buffer = ring_[(i % ring_slots_) * parts_ + p];
        const std::size_t count = buffer.size / stride;
        const auto hash_of = [&](std::size_t k) {
            const std::uint32_t *record = buffer.records + k * stride;
            return NgramTable::hash_of(record + 1, record[0] & 0xF);
        };
        for (std::size_t k = 0; k < kAhead && k < count; ++k) {
            hashes[k] = hash_of(k);
            part.grams.prefetch(hashes[k], buffer.records[k * stride] & 0xF);
        }
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t *record = buffer.records + k * stride;
            const std::uint64_t hash = hashes[k % kAhead];
            if (k + kAhead < count) {
                hashes[k % kAhead] = hash_of(k + kAhead);
                part.grams.prefetch(hashes[k % kAhead], buffer.records[(k + kAhead) * stride] & 0xF);
            }
            const std::size_t before = part.grams.size();
            if (!part.grams.add(record + 1, record[0] & 0xF, hash)) {
                part.failure = part.grams.failure();
                return false;
            }
            if (part.grams.size() == before) {
                continue;
            }
            if (before == part.first_capacity) {
                const std::size_t next = before < 1024 ? 1024 : before * 2;
                auto *grown = static_cast<std::uint64_t *>(reallocate(part.firsts, next * sizeof *part.firsts));
                if (grown == nullptr) {
                    part.failure = memory_failure();
                    return false;
                }
                part.firsts = grown;
                part.first_capacity = next;
            }
            part.firsts[before] = static_cast<std::uint64_t>(i) << 32 | record[0];
        }
    }
    return true;
}

Failure RoutedCount::hand_over(FrequencyCounter *target) const {
    std::size_t total = 0;
    for (std::size_t p = 0; p < parts_; ++p) {
        total += parts_array_[p].grams.size();
    }
    if (total > static_cast<std::size_t>(INT_MAX)) {
        return overflow_failure();
    }
    OwnedTable spelled;
    auto *at = static_cast<std::size_t *>(allocate_zeroed(parts_ * sizeof(std::size_t)));
    if (total > 0) {
        spelled.table.words = static_cast<WordFrequency *>(allocate(total * sizeof(WordFrequency)));
    }
    if (at == nullptr || (total > 0 && spelled.table.words == nullptr)) {
        release(at);
        return memory_failure();
    }
    const auto word = [this](std::uint32_t id) { return numbers_.word(id); };
    for (std::size_t k = 0; k < total; ++k) {
        // The part whose next key occurred first.
        std::size_t best = parts_;
        for (std::size_t p = 0; p < parts_; ++p) {
            const Part &part = parts_array_[p];
            if (at[p] < part.grams.size() &&
                (best == parts_ || part.firsts[at[p]] < parts_array_[best].firsts[at[best]])) {
                best = p;
            }
        }
        const NgramTable &grams = parts_array_[best].grams;
        const std::size_t e = at[best]++;
        char *key = spell_key(grams.key(e), grams.order(e), word);
        if (key == nullptr) {
            release(at);
            return memory_failure();
        }
        spelled.table.words[k] = WordFrequency{key, grams.count(e)};
        spelled.table.count = static_cast<int>(k + 1);
    }
    release(at);
    return hand_to(target, spelled);
}

}  // namespace

Failure count_ngrams_files(FrequencyCounter *counter, const char *const *filenames, std::size_t file_count,
                           unsigned threads, cf_progress_fn progress, void *context, WordRule rule,
                           const NgramOrders &orders, Interrupt *interrupt, bool decompress) {
    if (!rule_supported(rule)) {
        return unsupported_failure();
    }
    if (threads == 0) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        threads = online > 0 ? static_cast<unsigned>(online) : 1;
    }
    threads = std::min(threads, 1024U);
    StopWords stops;
    Failure failure = stops.start(orders.stop_words);
    if (failure.failed()) {
        return failure;
    }
    Job *jobs = nullptr;
    std::size_t job_count = 0;
    const Failure planned = plan_jobs(filenames, file_count, threads, decompress, jobs, job_count);
    if (planned.failed() && planned.input == kNoInput) {
        close_jobs(jobs, job_count);
        release(jobs);
        return planned;
    }
    std::atomic<bool> stop{false};
    FilesProgress reads;
    reads.fn = progress;
    reads.context = context;
    reads.interrupt = interrupt;
    reads.stop = &stop;
    if (threads == 1 || job_count <= 1) {
        // One count through all the files, each its own text.
        NgramCount count(orders, stops);
        failure = count.start(false);
        for (std::size_t j = 0; !failure.failed() && j < job_count; ++j) {
            if (interrupt != nullptr && interrupt->requested()) {
                failure = interrupted_failure();
                break;
            }
            failure = run_job(count, jobs, j, filenames, rule, reads);
        }
        close_jobs(jobs, job_count);
        release(jobs);
        const Failure handed = spell_into(counter, count.words(), count.grams());
        failure = failure.failed() ? failure : planned.failed() ? planned : handed;
        return failure;
    }
    Piece *pieces = nullptr;
    std::size_t piece_count = 0;
    bool routed_count = false;
    failure = plan_pieces(jobs, job_count, pieces, piece_count, routed_count);
    if (failure.failed()) {
        close_jobs(jobs, job_count);
        release(jobs);
        release(pieces);
        return failure;
    }
    if (routed_count) {
        RoutedCount routed(orders, stops, pieces, piece_count, filenames, threads, rule, reads);
        bool broken = false;
        failure = routed.run(broken);
        close_jobs(jobs, job_count);
        release(jobs);
        release(pieces);
        if (broken) {
            return failure;
        }
        const Failure handed = routed.hand_over(counter);
        return failure.failed() ? failure : planned.failed() ? planned : handed;
    }
    release(pieces);
    NgramGather gather;
    bool broken = false;
    failure = gather.start();
    if (!failure.failed()) {
        failure = run_on_threads(gather, jobs, job_count, filenames, threads, rule, orders, stops, reads, broken);
    }
    close_jobs(jobs, job_count);
    release(jobs);
    if (broken) {
        return failure;
    }
    const Failure handed = gather.hand_over(counter);
    return failure.failed() ? failure : planned.failed() ? planned : handed;
}

}  // namespace cf

// Counts raw tokens into a word index: normalises each, maps the frequent
// short raw forms straight to their slot through a small cache, and counts
// the others a batch at a time while their slots are fetched from memory.
#ifndef COMPT_FREQUENCE_TOKEN_COUNTER_H
#define COMPT_FREQUENCE_TOKEN_COUNTER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "alloc.h"
#include "hot_path.h"
#include "table/raw_spellings.h"
#include "table/word_index.h"
#include "words/boundary_words.h"
#include "words/normalize_token.h"
#include "words/unicode_word.h"
#include "words/word_rule.h"

namespace cf {

class TokenCounter {
public:
    explicit TokenCounter(WordIndex &index) : index_(index) {}
    ~TokenCounter() {
        release(cache_);
        release(normal_);
    }
    TokenCounter(const TokenCounter &) = delete;
    TokenCounter &operator=(const TokenCounter &) = delete;

    // Makes room for the cache; fails for memory.
    Failure start() {
        cache_ = static_cast<CachedToken *>(allocate_zeroed(kCacheEntries * sizeof(CachedToken)));
        return cache_ != nullptr ? kSuccess : memory_failure();
    }

    // count_token for the Unicode mode (after start), with a token
    // as for_each_token<true> gives it: one of ASCII bytes alone takes the
    // default path, cut to 99 bytes; the others are normalised as UTF-8,
    // their words remembered by raw bytes. `ascii`: the token is known to
    // hold ASCII bytes alone, and need not be tested.
    CF_ALWAYS_INLINE bool count_unicode_token(const char *bytes, std::size_t len, bool ascii = false) {
        if (ascii || !has_high_byte(bytes, len)) {
            return count_token(bytes, len < kMaxWordBytes ? len : kMaxWordBytes);
        }
        return count_beyond_ascii(bytes, len);
    }

    // count_token for the word-boundary rule (after start), with a raw word
    // as for_each_boundary_word gives it: one of ASCII bytes alone is
    // lowered and cut to 99 bytes, any other folded and composed (see
    // fold_word); nothing is stripped.
    bool count_boundary_word(const char *bytes, std::size_t len) {
        Pending &p = pending_[pending_count_];
        p.normal = false;
        p.tentative = false;
        const bool ascii = !has_high_byte(bytes, len);
        if (ascii && len <= 8) {
            const std::uint64_t raw = load8(bytes) & low_bytes(len);
            const CachedToken &cached = cache_[cache_index(raw)];
            if (cached.raw == raw && cached.slot != 0) {
                return count_cached(cached);
            }
            const ShortWord word{lower8(raw), len};
            p.head = word.head;
            p.hash = key_of_short(word).hash;
            p.raw = raw;
            p.start = 0;
            p.len = static_cast<std::uint32_t>(len);
            p.cache = true;
            std::memcpy(p.bytes, &word.head, sizeof word.head);
        } else {
            WordView word{p.bytes, len < kMaxWordBytes ? len : kMaxWordBytes};
            const auto *raw = reinterpret_cast<const unsigned char *>(bytes);
            if (ascii) {
                for (std::size_t i = 0; i < word.len; i += 8) {
                    const std::uint64_t v = lower8(load8(bytes + i));
                    std::memcpy(p.bytes + i, &v, sizeof v);
                }
            } else if (folds_to_itself(raw, len)) {
                std::memcpy(p.bytes, bytes, word.len);  // 99 bytes end a character of three
            } else {
                word = fold_word(bytes, len, p.bytes);
            }
            const WordKey key = key_of(word);
            p.head = key.head;
            p.hash = key.hash;
            p.start = static_cast<std::uint32_t>(word.bytes - p.bytes);
            p.len = static_cast<std::uint32_t>(word.len);
            p.cache = false;
        }
        p.hits_before = hit_count_;
        index_.prefetch(p.hash);
        if (++pending_count_ == kBatch) {
            return flush();
        }
        return true;
    }

private:
    // count_unicode_token for a token with a byte of 0x80 or more; kept out
    // of the loop over the tokens, which ASCII text keeps to.
    [[gnu::noinline]] bool count_beyond_ascii(const char *bytes, std::size_t len) {
        Pending &p = pending_[pending_count_];
        p.normal = false;
        p.tentative = false;
        std::uint64_t raw = 0;
        if (len <= 8) {
            raw = load8(bytes) & low_bytes(len);
            const CachedToken &cached = cache_[cache_index(raw)];
            if (cached.raw == raw && cached.slot != 0) {
                return count_cached(cached);
            }
        }
        WordView simple{};
        if (normalize_simple_token(bytes, len, p.bytes, simple)) {
            // Letters of Latin, Greek, Cyrillic...: their word is made at
            // once, and counted as the byte rule's words are.
            const WordKey key = key_of(simple);
            p.head = key.head;
            p.hash = key.hash;
            p.start = static_cast<std::uint32_t>(simple.bytes - p.bytes);
            p.len = static_cast<std::uint32_t>(simple.len);
        } else if (len <= kMaxWordBytes) {
            // Most other tokens are written as their words already: the raw
            // token waits, keyed, and is looked up as a word when its turn
            // comes. Copied in whole groups, which the token's slack allows.
            for (std::size_t i = 0; i < len; i += 8) {
                std::memcpy(p.bytes + i, bytes + i, 8);
            }
            const WordKey key = key_of(WordView{bytes, len});
            p.head = key.head;
            p.hash = key.hash;
            p.start = 0;
            p.len = static_cast<std::uint32_t>(len);
            p.tentative = true;
            spellings_.prefetch(p.hash);
        } else {
            const WordView word = normalize_unicode_token(bytes, len, p.bytes);
            const WordKey key = key_of(word);
            p.head = key.head;
            p.hash = key.hash;
            p.start = static_cast<std::uint32_t>(word.bytes - p.bytes);
            p.len = static_cast<std::uint32_t>(word.len);
        }
        p.raw = raw;
        p.cache = len <= 8;
        p.hits_before = hit_count_;
        index_.prefetch(p.hash);
        if (++pending_count_ == kBatch) {
            return flush();
        }
        return true;
    }

public:
    // Normalises a token as for_each_token gives it and counts its word.
    // Counts may wait in a queue: call flush() before anything that must see
    // every count. False after a failure (in index().failure()), and the
    // table then holds exactly the tokens before the failing one.
    CF_ALWAYS_INLINE bool count_token(const char *bytes, std::size_t len) {
        if (len <= 8) {
            // Most tokens are repeats of a few raw forms: counted here, the
            // rest out of the loop, which stays small.
            const std::uint64_t raw = load8(bytes) & low_bytes(len);
            const CachedToken &cached = cache_[cache_index(raw)];
            if (cached.raw == raw && cached.slot != 0) {
                return count_cached(cached);
            }
        }
        return queue_token(bytes, len);
    }

    // count_token for a token that the cache does not hold: normalised and
    // queued.
    [[gnu::noinline]] bool queue_token(const char *bytes, std::size_t len) {
        Pending &p = pending_[pending_count_];
        if (len > 8) {
            const WordView word = normalize_token(bytes, len, p.bytes);
            const WordKey key = key_of(word);
            p.head = key.head;
            p.hash = key.hash;
            p.start = static_cast<std::uint32_t>(word.bytes - p.bytes);
            p.len = static_cast<std::uint32_t>(word.len);
            p.cache = false;
        } else {
            const std::uint64_t raw = load8(bytes) & low_bytes(len);
            const ShortWord word = normalize_short_token(bytes, len);
            p.head = word.head;
            p.hash = key_of_short(word).hash;
            p.raw = raw;
            p.start = 0;
            p.len = static_cast<std::uint32_t>(word.len);
            p.cache = true;
            std::memcpy(p.bytes, &word.head, sizeof word.head);
        }
        p.normal = false;
        p.tentative = false;
        p.hits_before = hit_count_;
        index_.prefetch(p.hash);
        if (++pending_count_ == kBatch) {
            return flush();
        }
        return true;
    }

    // Counts the queued tokens; false after a failure.
    bool flush();

    const WordIndex &index() const { return index_; }

private:
    // A raw token of at most eight bytes and where its word is counted.
    struct CachedToken {
        std::uint64_t raw;     // the token's bytes, zero-filled
        std::uint32_t slot;    // position + 1 of the word's slot; 0 for none
        std::uint32_t record;  // the word's record
    };
    static constexpr unsigned kCacheBits = 12;
    static constexpr std::size_t kCacheEntries = std::size_t{1} << kCacheBits;
    static std::size_t cache_index(std::uint64_t raw) { return (raw * kHashMul) >> (64 - kCacheBits); }

    // A normalised word waiting to be counted.
    struct Pending {
        std::uint64_t head;
        std::uint64_t hash;
        std::uint64_t raw;    // the raw token, when `cache`
        std::uint32_t start;  // where the word begins in `bytes`
        std::uint32_t len;
        std::uint32_t hits_before;  // cache hits logged when it was queued
        bool cache;                 // whether the raw token may go into the cache
        bool normal;                // the Unicode mode's raw token is its own word
        bool tentative;             // `bytes` holds the Unicode mode's raw token, not yet normalised
        char bytes[kMaxWordBytes + kLoadSlack];
    };
    static constexpr std::size_t kBatch = 16;
    static constexpr std::size_t kMaxHits = 256;

    // A cached token is counted at once, ahead of the queue; while words wait
    // there, its record is logged, so that a failure in the queue can take
    // back what came after the failing token, and count it again in its
    // turn when the failure was owed to it (see recount_from).
    bool count_cached(const CachedToken &cached) {
        if (!index_.count_at(cached.slot - 1)) {
            flush();  // the waiting tokens came first, and their failure too
            return false;
        }
        if (pending_count_ != 0) {
            hits_[hit_count_++] = cached.record;
            if (hit_count_ == kMaxHits) {
                return flush();
            }
        }
        return true;
    }

    // Counts a queued token and caches its slot; kNone after a failure.
    std::size_t count_pending(Pending &p);
    // After the queued token `first` failed: leaves the table holding exactly
    // the tokens before the one that fails in its own turn; true only when
    // none of the waiting tokens does.
    bool recount_from(std::size_t first);
    // Per record, in the Unicode mode: whether its word is known to be the
    // word of the raw token of the same bytes, which folding and composition
    // leave as it is and of which nothing is cut or stripped, so that such a
    // token needs no normalising. Only a help: without room for it, nothing
    // is marked.
    // One bit a record.
    bool is_normal(std::uint32_t record) const {
        return record / 8 < normal_size_ && (normal_[record / 8] >> (record % 8) & 1) != 0;
    }
    void mark_normal(std::uint32_t record);
    // Counts a tentative token: as the word its bytes are, when that is
    // known to be its word, or where spellings_ remembers it, or else
    // normalised (and remembered). Returns as WordIndex::count.
    std::size_t count_tentative(Pending &p);

    WordIndex &index_;
    std::uint8_t *normal_ = nullptr;
    std::size_t normal_size_ = 0;   // bytes
    CachedToken *cache_ = nullptr;  // kCacheEntries entries
    RawSpellings spellings_;        // the Unicode mode's raw tokens that are not their own words
    unsigned layout_ = 0;           // the index's layout that the cache's slots belong to
    Pending pending_[kBatch] = {};
    std::size_t pending_count_ = 0;
    std::uint32_t hits_[kMaxHits] = {};
    std::uint32_t hit_count_ = 0;
};

// Counts a token or word as scan_words<kRule> hands it out.
// `ascii` as for_each_token tells it.
template <WordRule kRule>
CF_ALWAYS_INLINE inline bool count_word(TokenCounter &tokens, const char *bytes, std::size_t len, bool ascii = false) {
    if constexpr (kRule == WordRule::kBoundaries) {
        return tokens.count_boundary_word(bytes, len);
    } else if constexpr (kRule == WordRule::kUnicode) {
        return tokens.count_unicode_token(bytes, len, ascii);
    } else {
        return tokens.count_token(bytes, len);
    }
}

}  // namespace cf

#endif

// The token counter's queue: the waiting words counted in order, and how a
// failure among them is made to leave exactly the tokens before it.
#include "table/token_counter.h"

namespace cf {

// Inlined, as flush's loop is on the hot path.
[[gnu::always_inline]] inline std::size_t TokenCounter::count_pending(Pending &p) {
    const std::size_t pos =
        p.tentative ? count_tentative(p) : index_.count(WordView{p.bytes + p.start, p.len}, WordKey{p.head, p.hash});
    if (pos == WordIndex::kNone) {
        // Slots move in a failure only when memory runs out, and the cache
        // is not used after that.
        return pos;
    }
    if (index_.layout() != layout_) {
        // The slots moved: every cached position is stale.
        std::memset(cache_, 0, kCacheEntries * sizeof(CachedToken));
        spellings_.clear();
        layout_ = index_.layout();
    }
    if (p.normal) {
        mark_normal(index_.record_at(pos));
    }
    if (p.cache) {
        cache_[cache_index(p.raw)] = CachedToken{p.raw, static_cast<std::uint32_t>(pos + 1), index_.record_at(pos)};
    }
    return pos;
}

bool TokenCounter::flush() {
    // A word longer than its slot holds is compared with its record's copy,
    // two loads that each may miss: both are fetched for the whole queue
    // first, so that the misses overlap. A tentative token is looked up
    // first as the word its bytes are, so its record is fetched as well.
    const WordFrequency *records[kBatch];
    for (std::size_t i = 0; i < pending_count_; ++i) {
        const Pending &p = pending_[i];
        records[i] = index_.prefetch_record(WordKey{p.head, p.hash}, p.len);
    }
    for (std::size_t i = 0; i < pending_count_; ++i) {
        WordIndex::prefetch_copy(records[i]);
    }
    for (std::size_t i = 0; i < pending_count_; ++i) {
        const std::size_t pos = count_pending(pending_[i]);
        if (pos == WordIndex::kNone) {
            return recount_from(i);
        }
    }
    pending_count_ = 0;
    hit_count_ = 0;
    return true;
}

// Run only after a failure: kept out of the way of flush's loop.
[[gnu::cold]] bool TokenCounter::recount_from(std::size_t first) {
    // The hits logged after the failing token came after it, though they
    // were counted first: taken back, they leave exactly the tokens before it.
    for (std::uint32_t h = pending_[first].hits_before; h < hit_count_; ++h) {
        index_.uncount(hits_[h]);
    }
    // But a count may have passed INT_MAX only for those hits, counted
    // ahead of their turn (a later "abc" from the cache ahead of a queued
    // "Abc"): the rest is counted again one token at a time, in order,
    // until one fails in its own turn. A failure for memory is the failing
    // token's own, whatever the order.
    bool counted = index_.failure().status == CF_ERROR_OVERFLOW;
    for (std::size_t i = first; counted && i < pending_count_; ++i) {
        counted = count_pending(pending_[i]) != WordIndex::kNone;
        const std::uint32_t end = i + 1 < pending_count_ ? pending_[i + 1].hits_before : hit_count_;
        for (std::uint32_t h = pending_[i].hits_before; counted && h < end; ++h) {
            counted = index_.count_record(hits_[h]);
        }
    }
    pending_count_ = 0;
    hit_count_ = 0;
    return counted;
}

std::size_t TokenCounter::count_tentative(Pending &p) {
    const std::size_t pos = index_.find(WordView{p.bytes, p.len}, WordKey{p.head, p.hash});
    if (index_.used(pos) && is_normal(index_.record_at(pos))) {
        return index_.count_at(pos) ? pos : WordIndex::kNone;
    }
    const std::uint32_t known = spellings_.find(p.bytes, p.len, p.hash);
    if (known != 0) {
        return index_.count_at(known - 1) ? known - 1 : WordIndex::kNone;
    }
    // A token that is such a word followed by one or two ASCII punctuation
    // bytes has that word: an ASCII character is never the second of a
    // composition, nor changed by folding, so the word's bytes come out of
    // folding and composition as they were, and the one or two bytes after
    // them, all punctuation, are stripped, while the word's own last
    // character is not punctuation. These tokens are many ("это,"), and
    // being found so they need no room among the spellings.
    std::size_t trail = 0;
    while (trail < 2 && p.len - trail > 1 && is_punct(static_cast<unsigned char>(p.bytes[p.len - 1 - trail]))) {
        ++trail;
    }
    if (trail != 0) {
        const WordView stem{p.bytes, p.len - trail};
        const std::size_t at = index_.find(stem, key_of(stem));
        if (index_.used(at) && is_normal(index_.record_at(at))) {
            return index_.count_at(at) ? at : WordIndex::kNone;
        }
    }
    char normalised[kMaxWordBytes + kLoadSlack];
    bool whole = false;
    const WordView word = normalize_unicode_token(p.bytes, p.len, normalised, whole);
    p.normal = whole && word.len == p.len && std::memcmp(word.bytes, p.bytes, p.len) == 0;
    const std::size_t counted = index_.count(word, key_of(word));
    if (counted != WordIndex::kNone && !p.normal) {
        // Should the slots have moved meanwhile, flush forgets it again.
        spellings_.add(p.bytes, p.len, p.hash, static_cast<std::uint32_t>(counted));
    }
    return counted;
}

void TokenCounter::mark_normal(std::uint32_t record) {
    if (record / 8 >= normal_size_) {
        std::size_t size = normal_size_ != 0 ? normal_size_ : 256;
        while (size <= record / 8) {
            size *= 2;
        }
        auto *grown = static_cast<std::uint8_t *>(allocate_zeroed(size));
        if (grown == nullptr) {
            return;
        }
        if (normal_ != nullptr) {
            std::memcpy(grown, normal_, normal_size_);
            release(normal_);
        }
        normal_ = grown;
        normal_size_ = size;
    }
    normal_[record / 8] = static_cast<std::uint8_t>(normal_[record / 8] | 1U << (record % 8));
}

}  // namespace cf

// The token counter's queue: the waiting words counted in order, and how a
// failure among them is made to leave exactly the tokens before it.
#include "token_counter.h"

namespace cf {

// Inlined, as flush's loop is on the hot path.
[[gnu::always_inline]] inline std::size_t TokenCounter::count_pending(const Pending &p) {
    const std::size_t pos = index_.count(WordView{p.bytes + p.start, p.len}, WordKey{p.head, p.hash});
    if (pos == WordIndex::kNone) {
        // Slots move in a failure only when memory runs out, and the cache
        // is not used after that.
        return pos;
    }
    if (index_.layout() != layout_) {
        // The slots moved: every cached position is stale.
        std::memset(cache_, 0, kCacheEntries * sizeof(CachedToken));
        layout_ = index_.layout();
    }
    if (p.cache) {
        cache_[cache_index(p.raw)] = CachedToken{p.raw, static_cast<std::uint32_t>(pos + 1), index_.record_at(pos)};
    }
    return pos;
}

bool TokenCounter::flush() {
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

}  // namespace cf

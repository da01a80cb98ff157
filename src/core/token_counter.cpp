// The token counter's queue: the waiting words counted in order, and what a
// failure among them takes back.
#include "token_counter.h"

namespace cf {

bool TokenCounter::flush() {
    for (std::size_t i = 0; i < pending_count_; ++i) {
        const Pending &p = pending_[i];
        const std::size_t pos = index_.count(WordView{p.bytes + p.start, p.len}, WordKey{p.head, p.hash});
        if (pos == WordIndex::kNone) {
            for (std::uint32_t h = p.hits_before; h < hit_count_; ++h) {
                index_.uncount(hits_[h]);
            }
            pending_count_ = 0;
            hit_count_ = 0;
            return false;
        }
        if (index_.layout() != layout_) {
            // The slots moved: every cached position is stale.
            std::memset(cache_, 0, kCacheEntries * sizeof(CachedToken));
            layout_ = index_.layout();
        }
        if (p.cache) {
            cache_[cache_index(p.raw)] = CachedToken{p.raw, static_cast<std::uint32_t>(pos + 1), index_.record_at(pos)};
        }
    }
    pending_count_ = 0;
    hit_count_ = 0;
    return true;
}

}  // namespace cf

// The Unicode mode's memory of raw spellings that are not their own words
// ("Straße,", "ÉTÉ"), each with the slot of the word index where its word is
// counted, so that a spelling seen before is never normalised again.
#ifndef COMPT_FREQUENCE_RAW_SPELLINGS_H
#define COMPT_FREQUENCE_RAW_SPELLINGS_H

#include <cstddef>
#include <cstdint>

namespace cf {

// A hash map from raw bytes (1 to 255 of them) to a slot position, keyed by
// a 64-bit hash that the caller computes (its high bits place a spelling).
// It grows with the spellings; without room it stops growing, and the
// spellings it cannot hold go unremembered: that costs time, never a count.
class RawSpellings {
public:
    RawSpellings() = default;
    ~RawSpellings();
    RawSpellings(const RawSpellings &) = delete;
    RawSpellings &operator=(const RawSpellings &) = delete;

    // Starts fetching where `hash` would be found.
    void prefetch(std::uint64_t hash) const {
        if (probes_ != nullptr) {
            __builtin_prefetch(&probes_[home(tag_of(hash))]);
        }
    }

    // The position remembered for the `len` bytes at `raw`, plus 1; 0 when
    // the spelling is unknown.
    std::uint32_t find(const char *raw, std::size_t len, std::uint64_t hash) const;

    // Remembers `pos` for a spelling that find does not know.
    void add(const char *raw, std::size_t len, std::uint64_t hash, std::uint32_t pos);

    // Forgets every spelling (the slots moved), keeping the room.
    void clear();

private:
    // A place of the open-addressing table: the spelling's tag (the hash's
    // high half, never 0) and where its entry begins in bytes_; tag 0 for
    // an empty place. An entry is the position (4 bytes), the length (1
    // byte), then the raw bytes.
    struct Probe {
        std::uint32_t tag;
        std::uint32_t at;
    };
    static constexpr std::size_t kHeader = 5;

    static std::uint32_t tag_of(std::uint64_t hash) {
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        return tag != 0 ? tag : 1;
    }
    std::size_t home(std::uint32_t tag) const { return tag >> shift_; }
    bool grow_probes();
    bool grow_bytes(std::size_t need);

    Probe *probes_ = nullptr;
    std::size_t mask_ = 0;  // probe count - 1
    unsigned shift_ = 32;   // 32 - log2(probe count)
    std::size_t used_ = 0;  // entries
    char *bytes_ = nullptr;
    std::size_t bytes_used_ = 0;
    std::size_t bytes_size_ = 0;
    bool full_ = false;  // room ran out: nothing more is added
};

}  // namespace cf

#endif

// The raw-spelling map: linear probing over tags, entries packed in one
// growing block of bytes.
#include "table/raw_spellings.h"

#include <cstdint>
#include <cstring>

#include "alloc.h"

namespace cf {

namespace {

constexpr unsigned kFirstProbeBits = 10;
constexpr std::size_t kFirstBytes = std::size_t{16} << 10;
// Offsets are 32 bits: the block stays below 4 GiB.
constexpr std::size_t kMaxBytes = UINT32_MAX;

}  // namespace

RawSpellings::~RawSpellings() {
    release(probes_);
    release(bytes_);
}

// Probing ends at the first empty place, which exists because add() leaves at least one in eight
// free. The result is the position plus 1, so that position 0 differs from "unknown".
std::uint32_t RawSpellings::find(const char *raw, std::size_t len, std::uint64_t hash) const {
    if (probes_ == nullptr) {
        return 0;
    }
    const std::uint32_t tag = tag_of(hash);
    for (std::size_t i = home(tag);; i = (i + 1) & mask_) {
        const Probe probe = probes_[i];
        if (probe.tag == 0) {
            return 0;
        }
        const char *entry = bytes_ + probe.at;
        // Different spellings can share a tag, so length and bytes decide. The cast matters where
        // char is signed: a length of 200 would read as -56.
        if (probe.tag == tag && static_cast<unsigned char>(entry[4]) == len &&
            std::memcmp(entry + kHeader, raw, len) == 0) {
            std::uint32_t pos;
            std::memcpy(&pos, entry, sizeof pos);
            return pos + 1;
        }
    }
}

// Does not look for duplicates, so the caller must have had 0 from find() first. Once full_ is set
// it stays set, even after clear(), while the spellings already held can still be found.
void RawSpellings::add(const char *raw, std::size_t len, std::uint64_t hash, std::uint32_t pos) {
    if (full_ || len == 0 || len > UINT8_MAX) {
        return;
    }
    // At most seven places in eight are taken: a probe reads on along a
    // line or two of tags, and the table stays small.
    if (probes_ == nullptr || (used_ + 1) * 8 > (mask_ + 1) * 7) {
        if (!grow_probes()) {
            full_ = true;
            return;
        }
    }
    const std::size_t need = kHeader + len;
    // Growing may move the block, so it comes before `entry` is taken, and probes hold offsets
    // rather than pointers.
    if (bytes_size_ - bytes_used_ < need && !grow_bytes(need)) {
        full_ = true;
        return;
    }
    char *entry = bytes_ + bytes_used_;
    std::memcpy(entry, &pos, sizeof pos);
    entry[4] = static_cast<char>(len);
    std::memcpy(entry + kHeader, raw, len);
    const std::uint32_t tag = tag_of(hash);
    std::size_t i = home(tag);
    while (probes_[i].tag != 0) {
        i = (i + 1) & mask_;
    }
    probes_[i] = Probe{tag, static_cast<std::uint32_t>(bytes_used_)};
    bytes_used_ += need;
    ++used_;
}

// Only the tags need wiping: entry bytes are reached through them and get overwritten later.
void RawSpellings::clear() {
    if (probes_ != nullptr && used_ != 0) {
        std::memset(probes_, 0, (mask_ + 1) * sizeof(Probe));
    }
    used_ = 0;
    bytes_used_ = 0;
}

bool RawSpellings::grow_probes() {
    // 32 - shift_ is the present number of bits, so one more doubles the table: shift 22 (1024
    // places) gives 11 bits.
    const unsigned bits = probes_ == nullptr ? kFirstProbeBits : 32 - shift_ + 1;
    if (bits > 31) {
        return false;
    }
    const std::size_t count = std::size_t{1} << bits;
    auto *grown = static_cast<Probe *>(allocate_zeroed(count * sizeof(Probe)));
    if (grown == nullptr) {
        return false;
    }
    const unsigned shift = 32 - bits;
    for (std::size_t i = 0; probes_ != nullptr && i <= mask_; ++i) {
        if (probes_[i].tag != 0) {
            // The stored tag is enough to place an entry again, without its raw bytes. Tag
            // 0xC0000000 moves from home 768 of 1024 to 1536 of 2048.
            std::size_t j = probes_[i].tag >> shift;
            while (grown[j].tag != 0) {
                j = (j + 1) & (count - 1);
            }
            grown[j] = probes_[i];
        }
    }
    release(probes_);
    probes_ = grown;
    mask_ = count - 1;
    shift_ = shift;
    return true;
}

bool RawSpellings::grow_bytes(std::size_t need) {
    std::size_t size = bytes_size_ != 0 ? bytes_size_ : kFirstBytes;
    // Sizes double from 16 KiB, so 2 GiB is the largest that passes the limit below.
    while (size - bytes_used_ < need) {
        size *= 2;
    }
    if (size > kMaxBytes) {
        return false;
    }
    auto *grown = static_cast<char *>(reallocate(bytes_, size));
    if (grown == nullptr) {
        return false;
    }
    bytes_ = grown;
    bytes_size_ = size;
    return true;
}

}  // namespace cf

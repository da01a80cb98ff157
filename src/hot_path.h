// The batch count's hot path: the block reader and tokenizer, the word hash
// and the transient hash index that counts words into a table.
#ifndef COMPT_FREQUENCE_HOT_PATH_H
#define COMPT_FREQUENCE_HOT_PATH_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__) && !defined(CF_PORTABLE_SCAN)
#include <emmintrin.h>
#endif

#include "byte_class.h"
#include "compt_frequence.h"

namespace cf {

// A word holds at most this many bytes: readers work with 100-byte buffers.
inline constexpr std::size_t kMaxWordBytes = 99;
#ifndef CF_BLOCK_BYTES
#define CF_BLOCK_BYTES (1 << 17)  // fuzzing builds set a tiny block to reach every boundary
#endif
inline constexpr std::size_t kBlockBytes = CF_BLOCK_BYTES;
// Bytes past the end of a buffer that 8-byte loads may touch.
inline constexpr std::size_t kLoadSlack = 16;
// Bytes are classified 64 at a time.
inline constexpr std::size_t kGroupBytes = 64;
static_assert(kBlockBytes % kGroupBytes == 0 && kBlockBytes > 0, "a block holds whole groups");

// One block of input, with room for reads of a whole group past its data.
class Block {
public:
    Block();
    ~Block();
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    unsigned char *data() { return data_; }

private:
    unsigned char *data_;
};

inline std::uint64_t load8(const void *p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The bytes of `v` that are 0 get bit 7 set, all others none.
inline std::uint64_t zero_bytes(std::uint64_t v) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    return ~(((v & kLow7) + kLow7) | v | kLow7);
}

// Bit i is set when byte i of the group at `p` is whitespace.
inline std::uint64_t space_mask(const unsigned char *p) {
#if defined(__SSE2__) && !defined(CF_PORTABLE_SCAN)
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        const __m128i blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
        const __m128i from_tab = _mm_sub_epi8(v, _mm_set1_epi8('\t'));  // \t..\r become 0..4
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8(4)), from_tab);
        const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(blank, control)));
        mask |= static_cast<std::uint64_t>(bits) << (16 * i);
    }
    return mask;
#else
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::uint64_t v = load8(p + 8 * i);
        const std::uint64_t low7 = v & (0x7F * kOnes);
        const std::uint64_t control = ((low7 + (0x80 - '\t') * kOnes) ^ (low7 + (0x80 - '\r' - 1) * kOnes)) & ~v;
        const std::uint64_t flags = (zero_bytes(v ^ (' ' * kOnes)) | control) & (0x80 * kOnes);
        mask |= ((flags >> 7) * 0x0102040810204080ULL >> 56) << (8 * i);
    }
    return mask;
#endif
}

// Whitespace bits of the group at `base` of a block of `n` bytes; bytes past
// the end count as whitespace.
inline std::uint64_t group_space_mask(const unsigned char *buf, std::size_t base, std::size_t n) {
    std::uint64_t mask = space_mask(buf + base);
    if (n - base < kGroupBytes) {
        mask |= ~std::uint64_t{0} << (n - base);
    }
    return mask;
}

inline unsigned lowest_bit(std::uint64_t v) { return static_cast<unsigned>(__builtin_ctzll(v)); }

// Calls on_token(bytes, length) for each token of `file`, in order. The bytes
// are the token's first 99 bytes, cut at its first NUL; the rest of a longer
// token is skipped, it is no new token. They are not NUL-terminated, are
// followed by at least 8 readable bytes of any value, and stay valid only
// during the call. Returns false after a read error.
template <class OnToken>
bool for_each_token(std::FILE *file, OnToken &&on_token) {
    Block block;
    unsigned char *const buf = block.data();
    // A token that runs across the end of a block is gathered here.
    char carry[kMaxWordBytes + kLoadSlack] = {};
    std::size_t carry_len = 0;
    bool carry_full = false;  // 99 bytes kept or a NUL met: the rest is skipped
    auto gather = [&](const unsigned char *from, std::size_t n) {
        if (carry_full) {
            return;
        }
        const std::size_t room = kMaxWordBytes - carry_len;
        std::size_t take = n < room ? n : room;
        const void *nul = std::memchr(from, 0, take);
        if (nul != nullptr) {
            take = static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - from);
        }
        std::memcpy(carry + carry_len, from, take);
        carry_len += take;
        carry_full = nul != nullptr || carry_len == kMaxWordBytes;
    };

    bool open = false;        // inside a token at the current position
    bool from_carry = false;  // the open token began in an earlier block
    std::size_t n;
    do {
        n = std::fread(buf, 1, kBlockBytes, file);
        const bool has_nul = std::memchr(buf, 0, n) != nullptr;
        auto emit = [&](std::size_t start, std::size_t end) {
            if (from_carry) {
                gather(buf, end);
                on_token(static_cast<const char *>(carry), carry_len);
                from_carry = false;
                return;
            }
            std::size_t len = end - start;
            if (len > kMaxWordBytes) {
                len = kMaxWordBytes;
            }
            if (has_nul) {
                const void *nul = std::memchr(buf + start, 0, len);
                if (nul != nullptr) {
                    len = static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - (buf + start));
                }
            }
            on_token(reinterpret_cast<const char *>(buf + start), len);
        };
        std::size_t start = 0;
        std::uint64_t prev_space = open ? 0 : 1;
        for (std::size_t base = 0; base < n; base += kGroupBytes) {
            const std::uint64_t space = group_space_mask(buf, base, n);
            // Bit i: byte i is whitespace and byte i - 1 is not, or the other way.
            std::uint64_t edges = space ^ ((space << 1) | prev_space);
            prev_space = space >> 63;
            if (open && edges != 0) {
                emit(start, base + lowest_bit(edges));
                edges &= edges - 1;
                open = false;
            }
            while (edges != 0) {
                start = base + lowest_bit(edges);
                edges &= edges - 1;
                if (edges == 0) {
                    open = true;
                    break;
                }
                emit(start, base + lowest_bit(edges));
                edges &= edges - 1;
            }
        }
        if (open && !from_carry) {
            carry_len = 0;
            carry_full = false;
            gather(buf + start, n - start);
            from_carry = true;
        } else if (open) {
            gather(buf, n);
        }
    } while (n == kBlockBytes);
    if (open) {
        on_token(static_cast<const char *>(carry), carry_len);
    }
    return std::ferror(file) == 0;
}

// Number of words (maximal runs of non-whitespace bytes) in the rest of
// `file`, or -1 after a read error. Not limited to the range of int.
long long count_words_in_stream(std::FILE *file);

// Lowers the ASCII capitals of eight bytes at once.
inline std::uint64_t lower8(std::uint64_t v) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    const std::uint64_t low7 = v & (0x7F * kOnes);
    const std::uint64_t above_z = low7 + (0x7F - 'Z') * kOnes;
    const std::uint64_t from_a = low7 + (0x80 - 'A') * kOnes;
    const std::uint64_t upper = (from_a ^ above_z) & ~v & (0x80 * kOnes);
    return v | (upper >> 2);
}

// A token normalised as normalize_word does, without its terminator.
struct WordView {
    const char *bytes;
    std::size_t len;
};

// Normalises the token `bytes` (at most 99 bytes, followed by 8 readable
// bytes) into `out`, which has room for 99 bytes plus kLoadSlack.
inline WordView normalize_token(const char *bytes, std::size_t len, char *out) {
    for (std::size_t i = 0; i < len; i += 8) {
        const std::uint64_t v = lower8(load8(bytes + i));
        std::memcpy(out + i, &v, sizeof v);
    }
    std::size_t start = 0;
    if (len > 0 && is_punct(static_cast<unsigned char>(out[0]))) {
        start = 1;
    }
    for (int pass = 0; pass < 2 && len > start && is_punct(static_cast<unsigned char>(out[len - 1])); ++pass) {
        --len;
    }
    return WordView{out + start, len - start};
}

inline constexpr std::uint64_t kLowBytes[9] = {
    0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF, 0xFFFFFFFFFFFF, 0xFFFFFFFFFFFFFF, ~std::uint64_t{0},
};

// The low `n` bytes (0 to 8) of a 64-bit group set.
inline std::uint64_t low_bytes(std::size_t n) { return kLowBytes[n]; }

// What the index keys a word by: its first eight bytes, zero-filled past the
// end (for words of up to eight bytes, the whole word), and a hash of it all.
struct WordKey {
    std::uint64_t head;
    std::uint64_t hash;
};

inline constexpr std::uint64_t kHashMul = 0x9E3779B97F4A7C15ULL;

// Reads whole 8-byte groups, so `word` must be followed by 8 readable bytes.
// The high bits of the hash are the well-mixed ones: they place the word.
inline WordKey key_of(WordView word) {
    const std::uint64_t head = load8(word.bytes) & low_bytes(word.len < 8 ? word.len : 8);
    std::uint64_t h = head ^ word.len;
    for (std::size_t i = 8; i < word.len; i += 8) {
        h *= kHashMul;
        h = (h << 31 | h >> 33) ^ (load8(word.bytes + i) & low_bytes(word.len - i < 8 ? word.len - i : 8));
    }
    return WordKey{head, h * kHashMul};
}

// The key of a word of at most eight bytes held in `head`; equal to key_of.
inline WordKey key_of_short(std::uint64_t head, std::size_t len) { return WordKey{head, (head ^ len) * kHashMul}; }

// A table word copied into `padded` (room for 99 bytes and kLoadSlack), so
// that it can be keyed; false when it is longer than any token can be.
bool pad_table_word(const char *word, char *padded, WordView &view);

// A hash index over the words of a table, alive while a reader or the
// filter runs. It counts words into the table exactly as record_word does:
// same records, same order of first occurrence, same counts. Counts are kept
// in the index and written back to the records by the destructor, which
// also trims the record array to exactly `count` records again.
class WordIndex {
public:
    // Indexes the records `counter` already holds; of equal words the first
    // record is the one that counts, as with record_word.
    explicit WordIndex(FrequencyCounter *counter);
    ~WordIndex();
    WordIndex(const WordIndex &) = delete;
    WordIndex &operator=(const WordIndex &) = delete;

    // Raises the count of `word` (at most 99 bytes, no NUL, followed by 8
    // readable bytes) or appends a record for it. Fatal when memory runs
    // out or a count would pass INT_MAX.
    void count(WordView word) { count_key(word, key_of(word)); }

    // Normalises a token as for_each_token gives it and counts its word.
    // Words that take a look into the slots are queued and counted in order
    // a batch at a time, their slots fetched from memory meanwhile; call
    // flush() before anything that must see every count.
    void count_token(const char *bytes, std::size_t len) {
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
            // Most tokens are repeats of a few raw forms: a small cache maps
            // the raw bytes straight to the slot of their word.
            const std::uint64_t raw = load8(bytes) & low_bytes(len);
            const CachedToken &cached = token_cache_[cache_index(raw)];
            if (cached.raw == raw && cached.slot != 0) {
                bump(slots_[cached.slot - 1]);
                return;
            }
            // Short tokens are normalised in a register. Lowering changes no
            // punctuation, so the raw bytes tell what to strip: one leading
            // byte, then up to two trailing ones of what is left.
            const auto *b = reinterpret_cast<const unsigned char *>(bytes);
            const std::size_t lead = static_cast<std::size_t>(len != 0) & is_punct(b[0]);
            const std::size_t rest = len - lead;
            const std::size_t trail1 = static_cast<std::size_t>(rest >= 1) & is_punct(b[len - (len != 0)]);
            const std::size_t trail2 =
                trail1 & static_cast<std::size_t>(rest >= 2) & is_punct(b[len >= 2 ? len - 2 : 0]);
            const std::size_t n = rest - trail1 - trail2;
            const std::uint64_t head = lower8(load8(b + lead)) & low_bytes(n);
            p.head = head;
            p.hash = key_of_short(head, n).hash;
            p.raw = raw;
            p.start = 0;
            p.len = static_cast<std::uint32_t>(n);
            p.cache = true;
            std::memcpy(p.bytes, &head, sizeof head);
        }
        __builtin_prefetch(&slots_[home(p.hash)]);
        if (++pending_count_ == kBatch) {
            flush();
        }
    }

    // Counts the queued words.
    void flush();

    // Whether the index holds `word` (same conditions as count).
    bool contains(WordView word) const;

private:
    // A raw token of at most eight bytes and the slot of its word.
    struct CachedToken {
        std::uint64_t raw;   // the token's bytes, zero-filled
        std::uint32_t slot;  // position + 1 of the word's slot; 0 for none
    };
    static constexpr unsigned kCacheBits = 12;
    static std::size_t cache_index(std::uint64_t raw) { return (raw * kHashMul) >> (64 - kCacheBits); }

    // A normalised word waiting to be counted.
    struct Pending {
        std::uint64_t head;
        std::uint64_t hash;
        std::uint64_t raw;    // the raw token, when `cache`
        std::uint32_t start;  // where the word begins in `bytes`
        std::uint32_t len;
        bool cache;  // whether the raw token may go into the cache
        char bytes[kMaxWordBytes + kLoadSlack];
    };
    static constexpr std::size_t kBatch = 16;

    struct Slot {
        std::uint64_t head;
        std::uint32_t tag;  // 0 for a free slot; see tag_of
        std::int32_t count;
    };
    // Tag bits: the length below bit 7, bit 7 for a used slot, kForeign, and
    // hash bits above.
    static constexpr std::uint32_t kForeign = 0x100;  // the record was in the table before
    static std::uint32_t tag_of(std::uint64_t hash, std::size_t len) {
        return (static_cast<std::uint32_t>(hash >> 16) & ~std::uint32_t{0x1FF}) | 0x80U |
               static_cast<std::uint32_t>(len);
    }
    static std::uint32_t position_hash(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
    std::size_t home(std::uint64_t hash) const { return position_hash(hash) >> shift_; }
    // Whether the slot at `pos` holds `word`, whose key and tag are given.
    bool holds(std::size_t pos, WordView word, std::uint64_t head, std::uint32_t tag) const {
        const Slot &slot = slots_[pos];
        if ((slot.tag & ~kForeign) != tag || slot.head != head) {
            return false;
        }
        if (word.len <= 8) {
            return true;
        }
        const char *stored = counter_->words[slot_records_[pos]].word;
        if ((slot.tag & kForeign) != 0) {
            return std::memcmp(stored + 8, word.bytes + 8, word.len - 8) == 0;
        }
        // Copies made here are padded to whole 8-byte groups.
        for (std::size_t i = 8; i < word.len; i += 8) {
            const std::size_t left = word.len - i;
            if (((load8(stored + i) ^ load8(word.bytes + i)) & low_bytes(left < 8 ? left : 8)) != 0) {
                return false;
            }
        }
        return true;
    }
    // The slot that holds `word`, or the free slot where it belongs.
    std::size_t find_slot(WordView word, const WordKey &key) const {
        const std::uint32_t tag = tag_of(key.hash, word.len);
        for (std::size_t pos = home(key.hash);; pos = (pos + 1) & mask_) {
            if (slots_[pos].tag == 0 || holds(pos, word, key.head, tag)) {
                return pos;
            }
        }
    }
    // Counts the word; returns the position of its slot, or kMoved when the
    // slots were just rearranged to make room for it.
    std::size_t count_key(WordView word, const WordKey &key) {
        const std::size_t pos = find_slot(word, key);
        if (slots_[pos].tag == 0) {
            return append(word, key, pos, tag_of(key.hash, word.len)) ? kMoved : pos;
        }
        bump(slots_[pos]);
        return pos;
    }
    static constexpr std::size_t kMoved = ~std::size_t{0};
    static void bump(Slot &slot) {
        if (slot.count == INT_MAX) {
            overflow();
        }
        ++slot.count;
    }
    [[noreturn]] static void overflow();
    // Appends a record for `word` in the free slot `pos`; true when the slots
    // were rearranged to make room.
    bool append(WordView word, const WordKey &key, std::size_t pos, std::uint32_t tag);
    void grow_records();
    void grow_slots();
    std::size_t free_slot(std::uint32_t position_hash) const;

    FrequencyCounter *counter_;
    std::size_t capacity_;            // records the array has room for
    std::uint32_t *position_hashes_;  // per record: the hash bits that place it
    Slot *slots_;
    std::uint32_t *slot_records_;  // per slot: the index of its record
    std::size_t mask_;             // slot count - 1; the slot count is a power of two
    unsigned shift_;               // 32 - log2(slot count)
    CachedToken *token_cache_;     // 2^kCacheBits entries
    Pending pending_[kBatch] = {};
    std::size_t pending_count_ = 0;
};

}  // namespace cf

#endif

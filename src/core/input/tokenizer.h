// The block reader and the tokenizer: input read in large blocks from a
// stream or from memory, whitespace found 64 bytes at a time, and the tokens
// of the input handed out in order.
#ifndef COMPT_FREQUENCE_TOKENIZER_H
#define COMPT_FREQUENCE_TOKENIZER_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__SSE2__) && !defined(CF_PORTABLE_SCAN)
#include <emmintrin.h>
#endif

#include "compt_frequence.h"
#include "failure.h"
#include "hot_path.h"
#include "input/unicode_space.h"
#include "interrupt.h"

namespace cf {

// A word holds at most this many bytes: readers work with 100-byte buffers.
inline constexpr std::size_t kMaxWordBytes = 99;
#ifndef CF_BLOCK_BYTES
#define CF_BLOCK_BYTES (1 << 17)  // fuzzing builds set a tiny block to reach every boundary
#endif
inline constexpr std::size_t kBlockBytes = CF_BLOCK_BYTES;
// Input that may trickle, from a stream whose buffer stdio does not let us
// see into, is read in smaller pieces, for a timely progress.
inline constexpr std::size_t kTrickleBytes = kBlockBytes < (1 << 14) ? kBlockBytes : (1 << 14);
// Bytes past the end of a buffer that 8-byte loads may touch.
inline constexpr std::size_t kLoadSlack = 16;
// Bytes are classified 64 at a time.
inline constexpr std::size_t kGroupBytes = 64;
static_assert(kBlockBytes % kGroupBytes == 0 && kBlockBytes > 0, "a block holds whole groups");

// One block of input, with room for reads of a whole group past its data.
// It is made, zeroed, at the first call of data(), and may serve one scan
// after another: a scan reads no byte of it that the scan did not write,
// except past the end of a piece, where any value does.
class Block {
public:
    Block() = default;
    ~Block();
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    // Null when there was no memory for it.
    unsigned char *data();

private:
    unsigned char *data_ = nullptr;
};

class Decompressor;
struct Fault;

// Reads an open stream; remembers the errno of a failed read and tells the
// caller's progress function how far it got. With `count_cut_token`, the
// token that a read error cuts short still counts, as the program's readers
// have always had it. With `decompress`, a stream that starts with the magic
// bytes of a compressed format is decoded as it is read (see
// decompressor.h): the reads hand out its text, and the progress tells the
// bytes of text.
class StreamSource {
public:
    explicit StreamSource(std::FILE *file, cf_progress_fn progress = nullptr, void *context = nullptr,
                          bool count_cut_token = false, Interrupt *interrupt = nullptr, bool decompress = false,
                          unsigned decode_threads = 1);
    ~StreamSource();
    StreamSource(const StreamSource &) = delete;
    StreamSource &operator=(const StreamSource &) = delete;
    // How much to read at once.
    std::size_t read_size() const { return read_size_; }
    // Reads up to `n` bytes: as many as there are, from a regular file; from
    // a pipe or a terminal that someone watches, what is there, since such
    // input may trickle.
    std::size_t read(unsigned char *buf, std::size_t n) {
        const std::size_t got = decoding_ ? read_decoded(buf, n) : read_raw(buf, n);
        bytes_read_ += got;
        if (progress_ != nullptr) {
            progress_(context_, bytes_read_);
        }
        if (interrupt_ != nullptr && !ended_ && interrupt_->requested()) {
            // As a read error: the token that the stop cuts short is not
            // counted.
            interrupted_ = true;
            ended_ = true;
            fail(0);
        }
        return got;
    }
    // Whether a read has met the end of the input or failed: there is
    // nothing more to read.
    bool ended() const { return ended_; }
    bool failed() const { return failed_; }
    int error() const { return error_; }
    // Whether a read error has cut the input short, so that the token at its
    // end is a fragment. Corrupt compressed input always does.
    bool cut_short() const { return failed_ && (interrupted_ || !count_cut_token_ || fault_ != nullptr || no_memory_); }
    // Whether the interrupt function stopped the reading.
    bool interrupted() const { return interrupted_; }
    // The failure of a failed read, on the stream called `name` (null:
    // standard input): a read error, memory that ran out, a format that this
    // build cannot decode, or corrupt compressed input.
    Failure failure(const char *name) const;

private:
    std::size_t read_raw(unsigned char *buf, std::size_t n) {
        return follow_ ? read_available(buf, n) : read_whole(buf, n);
    }
    std::size_t read_whole(unsigned char *buf, std::size_t n) {
        errno = 0;
        const std::size_t got = std::fread(buf, 1, n, file_);
        if (got < n) {
            ended_ = true;
            if (std::ferror(file_) != 0) {
                fail(errno);
            }
        }
        return got;
    }
    std::size_t read_available(unsigned char *buf, std::size_t n);
    void fail(int error) {
        failed_ = true;
        error_ = error != 0 ? error : EIO;
    }
    // The reads of a stream that may be compressed: its first bytes looked
    // at, then its text decoded, or those first bytes handed out as they are.
    std::size_t read_decoded(unsigned char *buf, std::size_t n);
    std::size_t look(unsigned char *buf, std::size_t n);
    std::size_t take_looked(unsigned char *buf, std::size_t n);
    void fill_input();
    void stop(bool no_memory, const Fault *fault);

    std::FILE *file_;
    cf_progress_fn progress_;
    void *context_;
    bool count_cut_token_;
    Interrupt *interrupt_;
    bool interrupted_ = false;
    bool follow_ = false;  // a single read(2) at a time, see read()
    std::size_t read_size_ = kBlockBytes;
    unsigned long long bytes_read_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    int error_ = 0;
    // Decompression: until the first bytes are looked at, and while a
    // decoder or those bytes are read from.
    bool decoding_;
    unsigned decode_threads_;  // that a decoder may decode independent frames on
    bool looked_ = false;
    unsigned char *in_ = nullptr;  // compressed bytes, or the first bytes as they are
    std::size_t in_pos_ = 0;
    std::size_t in_len_ = 0;
    bool raw_ended_ = false;  // the stream itself is read to its end
    Decompressor *decoder_ = nullptr;
    const Fault *fault_ = nullptr;  // corrupt input, or a format not in this build
    bool unsupported_ = false;
    bool no_memory_ = false;
};

// Reads bytes held in memory.
class TextSource {
public:
    TextSource(const char *text, std::size_t length, Interrupt *interrupt = nullptr)
        : text_(text), left_(length), interrupt_(interrupt) {}
    std::size_t read(unsigned char *buf, std::size_t n) {
        if (interrupt_ != nullptr && interrupt_->requested()) {
            // As a read error: the token that the stop cuts short is not
            // counted.
            ended_ = true;
            failed_ = true;
            return 0;
        }
        const std::size_t take = n < left_ ? n : left_;
        ended_ = take < n;
        if (take > 0) {
            std::memcpy(buf, text_, take);
            text_ += take;
            left_ -= take;
        }
        return take;
    }
    // The next bytes to scan, up to `n`: where they lie in the text, whole
    // groups with kLoadSlack bytes of the text after them, or else read
    // into `block` (the last few bytes of the text); their number in `got`.
    const unsigned char *view(unsigned char *block, std::size_t n, std::size_t &got) {
        constexpr std::size_t kGroupMask = ~(kGroupBytes - 1);
        const std::size_t in_place = left_ > kLoadSlack ? ((left_ - kLoadSlack) & kGroupMask) : 0;
        if (in_place == 0 || (interrupt_ != nullptr && interrupt_->requested())) {
            got = read(block, n);
            return block;
        }
        got = in_place < (n & kGroupMask) ? in_place : (n & kGroupMask);
        const auto *bytes = reinterpret_cast<const unsigned char *>(text_);
        text_ += got;
        left_ -= got;
        return bytes;
    }
    bool ended() const { return ended_; }
    // Only the interrupt fails a text.
    bool failed() const { return failed_; }
    bool interrupted() const { return failed_; }
    static int error() { return 0; }
    bool cut_short() const { return failed_; }
    static Failure failure(const char *name) { return read_failure(0, name); }
    static std::size_t read_size() { return kBlockBytes; }

private:
    const char *text_;
    std::size_t left_;
    Interrupt *interrupt_;
    bool ended_ = false;
    bool failed_ = false;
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

// Whitespace bits of the group at `base` of a piece of `n` bytes. The bytes
// past its end take the class of its last byte, so that they make no edge:
// a token at the end of the piece stays open, as the next piece may go on
// with it, and a piece that ends in whitespace opens no token.
inline std::uint64_t group_space_mask(const unsigned char *buf, std::size_t base, std::size_t n) {
    std::uint64_t mask = space_mask(buf + base);
    if (n - base < kGroupBytes) {
        const std::size_t used = n - base;  // 1 to 63
        const std::uint64_t past_end = ~std::uint64_t{0} << used;
        mask = (mask >> (used - 1) & 1) != 0 ? mask | past_end : mask & ~past_end;
    }
    return mask;
}

// Bit i is set when byte i of the group at `p` is 0x80 or more.
inline std::uint64_t high_mask(const unsigned char *p) {
#if defined(__SSE2__) && !defined(CF_PORTABLE_SCAN)
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(v))) << (16 * i);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::uint64_t flags = load8(p + 8 * i) & 0x8080808080808080ULL;
        mask |= ((flags >> 7) * 0x0102040810204080ULL >> 56) << (8 * i);
    }
    return mask;
#endif
}

// Hands a token to on_token, with whether it is known to hold ASCII bytes
// alone when on_token takes that too.
template <class OnToken>
CF_ALWAYS_INLINE inline bool hand_out(OnToken &on_token, const char *bytes, std::size_t len, bool ascii) {
    if constexpr (std::is_invocable_v<OnToken &, const char *, std::size_t, bool>) {
        return on_token(bytes, len, ascii);
    } else {
        (void)ascii;
        return on_token(bytes, len);
    }
}

inline unsigned lowest_bit(std::uint64_t v) { return static_cast<unsigned>(__builtin_ctzll(v)); }

// Whether a source hands out bytes to scan where they lie (see
// TextSource::view), so that they need no copy.
template <class Source, class = void>
struct ScansInPlace : std::false_type {};
template <class Source>
struct ScansInPlace<Source,
                    std::void_t<decltype(std::declval<Source &>().view(nullptr, 0, std::declval<std::size_t &>()))>>
    : std::true_type {};

// How a scan of the input ended.
enum class ScanEnd {
    kEndOfInput,
    kStopped,    // the callback asked to stop
    kReadError,  // the source holds the errno
    kNoMemory,   // no room for a block
};

// Calls on_token(bytes, length) for each token of `source`, in order, while
// it returns true. The bytes are the token's first 99 bytes, cut at its
// first NUL; the rest of a longer token is skipped, it is no new token. They
// are not NUL-terminated, are followed by at least 8 readable bytes of any
// value, and stay valid only during the call. After a read error the token
// that the error cut short is handed out only when the source says so.
// With `kUnicode`, the White_Space characters beyond ASCII separate tokens
// too, and a token keeps up to kMaxUnicodeRawBytes bytes; an on_token that
// takes a third argument, a bool, is told there whether the token is known
// to hold no byte of 0x80 or more (the groups of 64 bytes it lies in hold
// none), so that ASCII text needs no test of each token. False tells
// nothing. The input is read into `kept` when given (a block that a tally
// keeps from one scan to the next), else into a block of the scan's own.
template <bool kUnicode = false, class Source, class OnToken>
ScanEnd for_each_token(Source &source, OnToken &&on_token, Block *kept = nullptr) {
    constexpr std::size_t kKeep = kUnicode ? kMaxUnicodeRawBytes : kMaxWordBytes;
    Block own;
    unsigned char *const block = (kept != nullptr ? *kept : own).data();
    if (block == nullptr) {
        return ScanEnd::kNoMemory;
    }
    // A token that runs across the end of a block is gathered here.
    char carry[kKeep + kLoadSlack] = {};
    std::size_t carry_len = 0;
    bool carry_full = false;  // kKeep bytes kept or a NUL met: the rest is skipped
    auto gather = [&](const unsigned char *from, std::size_t n) {
        if (carry_full) {
            return;
        }
        const std::size_t room = kKeep - carry_len;
        std::size_t take = n < room ? n : room;
        const void *nul = std::memchr(from, 0, take);
        if (nul != nullptr) {
            take = static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - from);
        }
        std::memcpy(carry + carry_len, from, take);
        carry_len += take;
        carry_full = nul != nullptr || carry_len == kKeep;
    };

    bool open = false;        // inside a token at the current position
    bool open_high = false;   // the open token may hold a byte of 0x80 or more before the current group
    bool from_carry = false;  // the open token began in an earlier block
    const std::size_t want = source.read_size();
    // The Unicode mode reads up to two bytes past a piece that the input goes
    // on after, so that a separator across its end is seen whole; they begin
    // the next piece.
    std::size_t ahead = 0;
    std::size_t limit = 0;             // bytes of the piece that may be read
    std::uint64_t spill = 0;           // separator bytes that run into the next group
    bool leads = false;                // the piece holds a byte that may begin a separator
    const unsigned char *buf = block;  // the piece scanned
    do {
        std::size_t n;
        if constexpr (kUnicode) {
            n = ahead + source.read(block + ahead, want - ahead);
            limit = n;
            // A pipe may give the bytes one read at a time.
            const std::size_t need = source.ended() ? 0 : space_lookahead(block, n);
            ahead = 0;
            while (ahead < need && !source.ended()) {
                const std::size_t got = source.read(block + n + ahead, need - ahead);
                if (got == 0) {
                    break;
                }
                ahead += got;
            }
            limit = n + ahead;
            leads = has_space_leads(block, n);
        } else if constexpr (ScansInPlace<Source>::value) {
            buf = source.view(block, want, n);
        } else {
            n = source.read(block, want);
        }
        const bool has_nul = std::memchr(buf, 0, n) != nullptr;
        auto emit = [&](std::size_t start, std::size_t end, bool ascii) CF_ALWAYS_INLINE -> bool {
            if (from_carry) {
                gather(buf, end);
                from_carry = false;
                return hand_out(on_token, static_cast<const char *>(carry), carry_len, ascii);
            }
            std::size_t len = end - start;
            if (len > kKeep) {
                len = kKeep;
            }
            if (has_nul) {
                const void *nul = std::memchr(buf + start, 0, len);
                if (nul != nullptr) {
                    len = static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - (buf + start));
                }
            }
            return hand_out(on_token, reinterpret_cast<const char *>(buf + start), len, ascii);
        };
        std::size_t start = 0;
        std::uint64_t prev_space = open ? 0 : 1;
        for (std::size_t base = 0; base < n; base += kGroupBytes) {
            std::uint64_t space = group_space_mask(buf, base, n);
            if constexpr (kUnicode) {
                if (leads || spill != 0) {
                    space = add_unicode_spaces(buf, base, n, limit, space, spill);
                }
            }
            // Whether the group holds ASCII bytes alone; bytes past the
            // piece may take that away, and the byte rule never has it.
            const bool ascii = kUnicode && high_mask(buf + base) == 0;
            // Bit i: byte i is whitespace and byte i - 1 is not, or the other way.
            std::uint64_t edges = space ^ ((space << 1) | prev_space);
            prev_space = space >> 63;
            if (open) {
                if (edges == 0) {
                    open_high = open_high || !ascii;
                } else {
                    if (!emit(start, base + lowest_bit(edges), ascii && !open_high)) {
                        return ScanEnd::kStopped;
                    }
                    edges &= edges - 1;
                    open = false;
                }
            }
            while (edges != 0) {
                start = base + lowest_bit(edges);
                edges &= edges - 1;
                if (edges == 0) {
                    open = true;
                    open_high = !ascii;
                    break;
                }
                if (!emit(start, base + lowest_bit(edges), ascii)) {
                    return ScanEnd::kStopped;
                }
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
        if constexpr (kUnicode) {
            if (ahead > 0) {
                std::memmove(block, block + n, ahead);
            }
        }
    } while (!source.ended() || ahead > 0);
    if (source.cut_short()) {
        return ScanEnd::kReadError;
    }
    if (open && !hand_out(on_token, static_cast<const char *>(carry), carry_len, !open_high)) {
        return ScanEnd::kStopped;
    }
    return source.failed() ? ScanEnd::kReadError : ScanEnd::kEndOfInput;
}

// Counts the words (maximal runs of non-whitespace bytes) of the rest of the
// stream into `words`, not limited to the range of int.
ScanEnd count_words(StreamSource &source, long long &words);

}  // namespace cf

#endif

// The block buffer and the block-wise word count of the counting pass.
#include "tokenizer.h"

#include <sys/stat.h>

#include "alloc.h"

namespace cf {

namespace {

// Set bits of `v`, without relying on a popcount instruction.
unsigned bit_count(std::uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555ULL;
    v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    // Each byte now holds the count of its own bits; the multiplication sums all eight into the
    // top byte, where even 64 fits.
    return static_cast<unsigned>((v * 0x0101010101010101ULL) >> 56);
}

}  // namespace

StreamSource::StreamSource(std::FILE *file, cf_progress_fn progress, void *context, bool count_cut_token)
    : file_(file), progress_(progress), context_(context), count_cut_token_(count_cut_token), read_size_(kBlockBytes) {
    struct stat info {};
    const int fd = progress != nullptr ? fileno(file) : -1;
    // Without a progress callback `fd` is never examined, and the read size stays kBlockBytes.
    if (progress != nullptr && (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        read_size_ = kTrickleBytes;
    }
}

// The allocation may fail; count_words checks data() for null.
Block::Block() : data_(static_cast<unsigned char *>(allocate_zeroed(kBlockBytes + kGroupBytes + kLoadSlack))) {}

Block::~Block() { release(data_); }

ScanEnd count_words(StreamSource &source, long long &words) {
    words = 0;
    Block block;
    unsigned char *const buf = block.data();
    if (buf == nullptr) {
        return ScanEnd::kNoMemory;
    }
    // The start of input counts as following a space, so a word at byte 0 is counted.
    std::uint64_t prev_space = 1;
    std::size_t n;
    const std::size_t want = source.read_size();
    do {
        n = source.read(buf, want);
        for (std::size_t base = 0; base < n; base += kGroupBytes) {
            const std::uint64_t space = group_space_mask(buf, base, n);
            // A word starts at a non-space whose predecessor is a space: "ab c" has space bits
            // 0100, shifted with the carry 1001, giving two starts.
            words += bit_count(~space & ((space << 1) | prev_space));
            // Carried across reads too, so a word split between blocks counts once.
            prev_space = space >> 63;
        }
    } while (n == want);
    return source.failed() ? ScanEnd::kReadError : ScanEnd::kEndOfInput;
}

}  // namespace cf

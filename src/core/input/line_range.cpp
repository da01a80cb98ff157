// The range reader of the word-boundary rule: the byte before the range
// tells whether a line starts at its first byte; reads past the end stop
// at a line feed.
#include <cstring>

#include "input/file_range.h"

namespace cf {

namespace {

// Past the range only the rest of one line is wanted: reads there start
// small and grow.
constexpr std::size_t kFirstTailBytes = 128;

// The bytes of p[0, n) up to and with the first line feed; n when none.
std::size_t through_line_feed(const unsigned char *p, std::size_t n) {
    const void *lf = std::memchr(p, '\n', n);
    return lf != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char *>(lf) - p) + 1 : n;
}

}  // namespace

LineRangeSource::LineRangeSource(int fd, unsigned long long offset, unsigned long long length, ReadReport report)
    : RangeReading(fd, offset, length, report), pos_(offset), tail_bytes_(kFirstTailBytes) {}

std::size_t LineRangeSource::read(unsigned char *buf, std::size_t n) {
    if (!started_) {
        start();
    }
    std::size_t given = 0;
    while (given < n && !done_) {
        const bool in_range = pos_ < end_;
        std::size_t want = n - given;
        if (in_range && end_ - pos_ < want) {
            want = static_cast<std::size_t>(end_ - pos_);
        } else if (!in_range && want > tail_bytes_) {
            want = tail_bytes_;
            tail_bytes_ *= 2;
        }
        unsigned char *p = buf + given;
        std::size_t got = 0;
        // The bytes before a read error are handed out all the same.
        const bool read_all = read_at_most(p, want, got, pos_);
        const bool at_end_of_file = got < want;
        std::size_t keep = got;
        if (skipping_) {
            // A line that starts at the range's end is the next range's.
            const std::size_t k = through_line_feed(p, got);
            skipping_ = k == got && (got == 0 || p[got - 1] != '\n');
            keep = got - k;
            std::memmove(p, p + k, keep);
        }
        if (!in_range) {
            // Past the range: only the rest of the open line.
            const std::size_t k = through_line_feed(p, keep);
            if (k < keep || (k > 0 && p[k - 1] == '\n')) {
                keep = k;
                done_ = true;
            }
        }
        if (keep > 0) {
            open_ = p[keep - 1] != '\n';
        }
        given += keep;
        if (!read_all) {
            if (!in_range && done_) {
                end_before_failure();  // the last line ended before the error
            }
            done_ = true;
        } else if (at_end_of_file || (in_range && pos_ == end_ && (skipping_ || !open_))) {
            done_ = true;  // the end, or no line of the range is open at its end
        }
    }
    return given;
}

}  // namespace cf

// The range reader of the Unicode mode: a window over the file that shows
// each byte with the two after it, so that a multi-byte separator is told
// from the bytes of a token on either side of the range's ends.
#include <cerrno>
#include <climits>
#include <cstring>

#include "input/file_range.h"
#include "input/unicode_space.h"

namespace cf {

namespace {

// The longest separator beyond ASCII: a separator that ends just before a
// range may begin this many bytes before it.
constexpr std::size_t kLongestSpace = 3;

// Whether the last of the `k` bytes at `p`, which end a whole character,
// belongs to a token: it is neither ASCII whitespace nor the end of a
// separator beyond ASCII.
bool ends_in_token(const unsigned char *p, std::size_t k) {
    if (is_space_byte(p[k - 1])) {
        return false;
    }
    return !((k >= 2 && unicode_space_length(p + k - 2, 2) == 2) ||
             (k >= kLongestSpace && unicode_space_length(p + k - kLongestSpace, kLongestSpace) == kLongestSpace));
}

}  // namespace

UnicodeRangeSource::UnicodeRangeSource(int fd, unsigned long long offset, unsigned long long length, ReadReport report)
    : RangeReading(fd, offset, length, report) {}

void UnicodeRangeSource::start() {
    if (!begin()) {
        return;
    }
    // The bytes before the range tell whether a token runs into it and
    // whether its first bytes end a separator.
    const unsigned long long from = offset_ >= kLongestSpace ? offset_ - kLongestSpace : 0;
    base_ = from;
    q_ = from;
    prev_space_ = from == 0;  // the start of the file begins a token
}

void UnicodeRangeSource::fill(std::size_t want) {
    const auto at = static_cast<std::size_t>(q_ - base_);
    if (len_ - at >= want || at_eof_ || failed_) {
        return;
    }
    std::memmove(window_, window_ + at, len_ - at);
    base_ = q_;
    len_ -= at;
    while (len_ < want && !at_eof_) {
        const unsigned long long from = base_ + len_;
        const long r = read_at(fd_, window_ + len_, kWindowBytes - len_, from, file_.at_position);
        if (r < 0) {
            read_failed(errno);
            return;
        }
        if (r == 0) {
            at_eof_ = true;
            return;
        }
        len_ += static_cast<std::size_t>(r);
        report_(static_cast<std::size_t>(bytes_within(from, base_ + len_, offset_, end_)));
    }
}

std::size_t UnicodeRangeSource::read(unsigned char *buf, std::size_t n) {
    if (!started_) {
        start();
    }
    std::size_t given = 0;
    // It stops at the end of the range's last token, where a read error
    // past it is the next range's failure (end_before_failure).
    while (given < n && !done_) {
        fill(kLongestSpace);
        const auto at = static_cast<std::size_t>(q_ - base_);
        const std::size_t avail = len_ - at;
        if (avail == 0) {
            done_ = true;  // the end of the file, or a read error
            break;
        }
        const unsigned char *p = window_ + at;
        if (handing_ && copy_left_ == 0 && q_ < end_ && avail > kLongestSpace + 1) {
            // Inside the range the bytes go out as they are, the tokenizer
            // telling separators apart: as many as fit, up to the range's
            // end, and ending before an ASCII byte, so that no character is
            // split.
            std::size_t k = avail - 1;
            k = k < n - given ? k : n - given;
            k = end_ - q_ < k ? static_cast<std::size_t>(end_ - q_) : k;
            while (k > 0 && p[k] >= 0x80) {
                --k;
            }
            if (k > kLongestSpace) {
                std::memcpy(buf + given, p, k);
                given += k;
                q_ += k;
                in_token_ = ends_in_token(p, k);
                continue;
            }
        }
        if (copy_left_ > 0) {
            buf[given++] = *p;
            ++q_;
            --copy_left_;
            continue;
        }
        if (failed_ && avail < kLongestSpace && space_lookahead(p, 1) > 0) {
            done_ = true;  // whether a separator starts here is unknown
            break;
        }
        const std::size_t space = unicode_space_length(p, avail);
        const bool ascii_space = is_space_byte(*p);
        if (!handing_) {
            if (q_ >= end_) {
                end_before_failure();  // no token starts in the range
                break;
            }
            if (space > 0 || ascii_space) {
                q_ += space > 0 ? space : 1;
                prev_space_ = true;
                continue;
            }
            if (q_ < offset_ || !prev_space_) {
                ++q_;  // a token that began before the range
                prev_space_ = false;
                continue;
            }
            handing_ = true;
        }
        if (space > 0) {
            // Handed out whole, even across the range's end.
            copy_left_ = space;
            in_token_ = false;
            continue;
        }
        if (q_ >= end_ && (ascii_space || !in_token_)) {
            end_before_failure();
            break;
        }
        buf[given++] = *p;
        ++q_;
        in_token_ = !ascii_space;
    }
    return given;
}

}  // namespace cf

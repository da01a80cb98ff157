// The range reader: the byte before the range tells whether its first bytes
// end a token of the range before; reads past the end stop at whitespace.
#include "input/file_range.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <new>

#include "alloc.h"
#include "table/tally.h"
#include "words/unicode_word.h"

#ifdef CF_ALLOCATION_FAULTS
#include <atomic>
#endif

namespace cf {

namespace {

#ifdef CF_ALLOCATION_FAULTS
std::atomic<unsigned long long> failing_offset{~0ULL};
#endif

}  // namespace

long read_at(int fd, unsigned char *buf, std::size_t n, unsigned long long at, bool at_position) {
    constexpr auto kLargestOffset = static_cast<unsigned long long>(std::numeric_limits<off_t>::max());
    if (!at_position) {
        // pread(2) refuses an offset, or an end, that off_t cannot hold.
        if (at >= kLargestOffset) {
            return 0;
        }
        n = kLargestOffset - at < n ? static_cast<std::size_t>(kLargestOffset - at) : n;
    }
#ifdef CF_ALLOCATION_FAULTS
    const unsigned long long limit = failing_offset.load();
    if (at >= limit) {
        errno = EIO;
        return -1;
    }
    if (limit - at < n) {
        n = static_cast<std::size_t>(limit - at);
    }
#endif
    ssize_t r;
    do {
        r = at_position ? ::read(fd, buf, n) : ::pread(fd, buf, n, static_cast<off_t>(at));
    } while (r < 0 && errno == EINTR);
    return r;
}

int RangeFile::look(int fd, unsigned long long offset) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return errno != 0 ? errno : EIO;
    }
    if (S_ISREG(info.st_mode)) {
        // From offset 0 the file is read all the same: the files of /proc
        // have a size of 0 and bytes to read.
        empty = offset > 0 && offset >= static_cast<unsigned long long>(info.st_size > 0 ? info.st_size : 0);
    } else {
        at_position = offset == 0;
    }
    return 0;
}

namespace {

// Past the range only the rest of one token is wanted, mostly a few bytes:
// reads there start small and grow.
constexpr std::size_t kFirstTailBytes = 128;

std::size_t first_space(const unsigned char *p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && !is_space_byte(p[i])) {
        ++i;
    }
    return i;
}

}  // namespace

#ifdef CF_ALLOCATION_FAULTS
void fail_reads_from(unsigned long long offset) { failing_offset.store(offset); }
#endif

bool RangeReading::begin() {
    started_ = true;
    if (end_ == offset_) {
        done_ = true;
        return false;
    }
    const int look_error = file_.look(fd_, offset_);
    if (look_error != 0) {
        fail(look_error);
        return false;
    }
    done_ = file_.empty;
    return !done_;
}

RangeSource::RangeSource(int fd, unsigned long long offset, unsigned long long length, ReadReport report)
    : RangeReading(fd, offset, length, report), pos_(offset), tail_bytes_(kFirstTailBytes) {}

void RangeReading::begin_after(bool (*ends)(unsigned char), bool &inside) {
    if (!begin() || offset_ == 0) {
        return;
    }
    unsigned char before = 0;
    const long r = read_at(fd_, &before, 1, offset_ - 1, false);
    if (r < 0) {
        fail(errno);
    } else if (r == 0) {
        done_ = true;  // the file ends before the range
    } else {
        inside = !ends(before);
    }
}

bool RangeReading::read_at_most(unsigned char *buf, std::size_t n, std::size_t &got, unsigned long long &pos) {
    got = 0;
    const unsigned long long from = pos;
    while (got < n) {
        const long r = read_at(fd_, buf + got, n - got, pos, file_.at_position);
        if (r < 0) {
            read_failed(errno);
            break;
        }
        if (r == 0) {
            break;
        }
        got += static_cast<std::size_t>(r);
        pos += static_cast<unsigned long long>(r);
    }
    report_(static_cast<std::size_t>(bytes_within(from, pos, offset_, end_)));
    return !failed_;
}

std::size_t RangeSource::read(unsigned char *buf, std::size_t n) {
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
            const std::size_t k = first_space(p, got);
            skipping_ = k == got;
            keep = got - k;
            std::memmove(p, p + k, keep);
        }
        if (!in_range) {
            // Past the range: only the rest of the open token.
            const std::size_t k = first_space(p, keep);
            if (k < keep) {
                keep = k;
                done_ = true;
            }
        }
        if (keep > 0) {
            open_ = !is_space_byte(p[keep - 1]);
        }
        given += keep;
        if (!read_all) {
            if (!in_range && done_) {
                end_before_failure();  // the last token ended before the error
            }
            done_ = true;
        } else if (at_end_of_file || (in_range && pos_ == end_ && (skipping_ || !open_))) {
            done_ = true;  // the end, or no token of the range is open at its end
        }
    }
    return given;
}

Failure count_file_range(FrequencyCounter *counter, const char *filename, unsigned long long offset,
                         unsigned long long length, ReadReport report, std::size_t expected_words, WordRule rule) {
    if (!rule_supported(rule)) {
        return unsupported_failure();
    }
    Tally tally(counter);
    const Failure started = tally.start(expected_words);
    return started.failed() ? started : count_file_range(tally, filename, offset, length, report, rule);
}

Failure count_file_range(Tally &tally, const char *filename, unsigned long long offset, unsigned long long length,
                         ReadReport report, WordRule rule) {
    if (!rule_supported(rule)) {
        return unsupported_failure();
    }
    const int fd = open(filename, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return open_failure(errno, filename);
    }
    const Failure failure = count_file_range(tally, fd, filename, offset, length, report, rule);
    (void)close(fd);
    return failure;
}

Failure count_file_range(Tally &tally, int fd, const char *filename, unsigned long long offset,
                         unsigned long long length, ReadReport report, WordRule rule) {
    if (!rule_supported(rule)) {
        return unsupported_failure();
    }
    if (rule == WordRule::kBytes) {
        RangeSource source(fd, offset, length, report);
        return count_range(tally, source, filename);
    }
    if (rule == WordRule::kBoundaries) {
        LineRangeSource source(fd, offset, length, report);
        return count_range(tally, source, filename);
    }
    // Large: not on the stack of a counting thread.
    void *room = allocate(sizeof(UnicodeRangeSource));
    if (room == nullptr) {
        return memory_failure();
    }
    auto *source = new (room) UnicodeRangeSource(fd, offset, length, report);
    const Failure failure = count_range(tally, *source, filename);
    source->~UnicodeRangeSource();
    release(room);
    return failure;
}

}  // namespace cf

// The reader of a byte range of a file: it hands the tokenizer exactly the
// bytes of the tokens that start in the range, the last one read to its end.
#ifndef COMPT_FREQUENCE_FILE_RANGE_H
#define COMPT_FREQUENCE_FILE_RANGE_H

#include <climits>
#include <cstddef>

#include "compt_frequence.h"
#include "failure.h"
#include "input/tokenizer.h"
#include "words/word_rule.h"

namespace cf {

// Told of the bytes that each read takes from a file.
struct ReadReport {
    void (*on_read)(void *context, std::size_t bytes) = nullptr;
    void *context = nullptr;
    void operator()(std::size_t bytes) const {
        if (on_read != nullptr && bytes > 0) {
            on_read(context, bytes);
        }
    }
};

inline bool is_space_byte(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The bytes of [from, to) that lie in [begin, end): what a read of a range
// reports, so that the ranges of a file add up to its size.
inline unsigned long long bytes_within(unsigned long long from, unsigned long long to, unsigned long long begin,
                                       unsigned long long end) {
    const unsigned long long low = from > begin ? from : begin;
    const unsigned long long high = to < end ? to : end;
    return high > low ? high - low : 0;
}

// How a range reader finds its bytes, from fstat(2) of its file: at their
// offsets, or from where the file is (a file that cannot seek, read from
// its start); a range that starts past the start of a regular file, at or
// past its end, holds nothing. 0, or the errno of fstat.
struct RangeFile {
    bool at_position = false;
    bool empty = false;
    int look(int fd, unsigned long long offset);
};

// What both range readers share: the range, the open file it is read
// from, and how the reading ended.
class RangeReading {
public:
    // Whether the range's bytes are all handed out, or a read failed.
    bool ended() const { return done_; }
    bool failed() const { return failed_; }
    int error() const { return error_; }
    // A read error cuts the token it stopped in short: it is not counted.
    bool cut_short() const { return failed_; }
    Failure failure(const char *name) const { return read_failure(error_, name); }
    static std::size_t read_size() { return kBlockBytes; }

protected:
    RangeReading(int fd, unsigned long long offset, unsigned long long length, ReadReport report)
        : fd_(fd),
          offset_(offset),
          end_(length > ULLONG_MAX - offset ? ULLONG_MAX : offset + length),
          report_(report) {}
    // Looks at the file before the first read; false, and ended, when there
    // is nothing to read: an empty range, one past the end of a regular
    // file, or a file that fstat(2) fails on.
    bool begin();
    // begin(), then whether the range starts inside a token (or line) that
    // began before it: `inside` when the byte before the range is not one
    // that `ends` takes for the end of one.
    void begin_after(bool (*ends)(unsigned char), bool &inside);
    // Reads up to `n` bytes at `pos`, which moves past them, and tells the
    // bytes of them inside the range; false after an error.
    bool read_at_most(unsigned char *buf, std::size_t n, std::size_t &got, unsigned long long &pos);
    // A read failed with `error`; the reading goes on to hand out what it
    // read before the error.
    void read_failed(int error) {
        failed_ = true;
        error_ = error != 0 ? error : 5 /* EIO */;
    }
    void fail(int error) {
        read_failed(error);
        done_ = true;
    }
    // The range's last token ended before a read failed: that failure is
    // the next range's, not this one's.
    void end_before_failure() {
        done_ = true;
        failed_ = false;
        error_ = 0;
    }

    int fd_;
    RangeFile file_;
    unsigned long long offset_;
    unsigned long long end_;  // end of the range
    ReadReport report_;
    bool started_ = false;
    bool done_ = false;
    bool failed_ = false;
    int error_ = 0;
};

// Reads the range [offset, offset + length) of an open file. A token starts
// at a non-whitespace byte after whitespace or at the start of the file:
// the bytes of a token that started before `offset` are skipped, and the
// token open at the end of the range is read on to its end. The reads give
// their offsets (pread(2)), so that the ranges of one file may share its
// descriptor among threads; only offset 0 works on a file that cannot seek
// (a pipe), which is then read through. Only the bytes inside the range
// are reported.
class RangeSource : public RangeReading {
public:
    RangeSource(int fd, unsigned long long offset, unsigned long long length, ReadReport report);
    std::size_t read(unsigned char *buf, std::size_t n);

private:
    void start() { begin_after(is_space_byte, skipping_); }

    unsigned long long pos_;  // file offset of the next byte to read
    std::size_t tail_bytes_;  // the next read past the range
    bool skipping_ = false;   // inside a token that began before the range
    bool open_ = false;       // the last byte handed out belongs to a token
};

// RangeSource for the Unicode mode, where the multi-byte White_Space
// characters separate tokens too: it hands out the bytes from the first
// token that starts in the range to the end of the last one, never a part
// of a separator. It looks back from `offset` as far as a separator that
// ends there may begin (three bytes), and keeps a window of the file that
// shows each byte with the two after it. It reads as RangeSource does.
class UnicodeRangeSource : public RangeReading {
public:
    UnicodeRangeSource(int fd, unsigned long long offset, unsigned long long length, ReadReport report);
    std::size_t read(unsigned char *buf, std::size_t n);

private:
    void start();
    // Reads on until the window holds `want` bytes from q_, or the file
    // ends, or a read fails.
    void fill(std::size_t want);

    static constexpr std::size_t kWindowBytes = 16384;
    unsigned char window_[kWindowBytes] = {};
    unsigned long long base_ = 0;  // file offset of window_[0]
    std::size_t len_ = 0;          // bytes in the window
    unsigned long long q_ = 0;     // file offset of the next byte to look at
    std::size_t copy_left_ = 0;    // bytes of a separator still to hand out
    bool prev_space_ = false;      // the byte before q_ is whitespace (or q_ is 0)
    bool handing_ = false;         // the first token of the range is found
    bool in_token_ = false;        // the last byte handed out belongs to a token
    bool at_eof_ = false;
};

// The range reader of the word-boundary rule, whose ranges hold lines: a
// line starts at offset 0 or after a line feed, and the range hands out the
// lines that start in it, the last one read to its line feed, past the
// range if need be. A range in which no line starts hands out nothing. It
// reads as RangeSource does.
class LineRangeSource : public RangeReading {
public:
    LineRangeSource(int fd, unsigned long long offset, unsigned long long length, ReadReport report);
    std::size_t read(unsigned char *buf, std::size_t n);

private:
    void start() {
        begin_after([](unsigned char c) { return c == '\n'; }, skipping_);
    }

    unsigned long long pos_;  // file offset of the next byte to read
    std::size_t tail_bytes_;  // the next read past the range
    bool skipping_ = false;   // inside a line that began before the range
    bool open_ = false;       // the last byte handed out is not a line feed
};

// Adds the words of the range to the table, read by `rule` (see
// RangeSource, UnicodeRangeSource and LineRangeSource); the file is opened
// and closed here. After a failure the table holds the range's words before
// the failing one. `expected_words` sizes the word index ahead (0: no guess).
Failure count_file_range(FrequencyCounter *counter, const char *filename, unsigned long long offset,
                         unsigned long long length, ReadReport report, std::size_t expected_words = 0,
                         WordRule rule = WordRule::kBytes);
// The same into a tally that goes on counting after it (see tally.h).
class Tally;
Failure count_file_range(Tally &tally, const char *filename, unsigned long long offset, unsigned long long length,
                         ReadReport report, WordRule rule = WordRule::kBytes);
// The same from the file open on `fd`, which stays open; `filename` names
// it in a failure. Threads may count ranges of one descriptor at once.
Failure count_file_range(Tally &tally, int fd, const char *filename, unsigned long long offset,
                         unsigned long long length, ReadReport report, WordRule rule = WordRule::kBytes);

// Counts what a range reader hands out (in tally_count.cpp, beside the
// other readers).
Failure count_range(Tally &tally, RangeSource &source, const char *name);
Failure count_range(Tally &tally, UnicodeRangeSource &source, const char *name);
Failure count_range(Tally &tally, LineRangeSource &source, const char *name);

// Up to `n` bytes at offset `at` of the file (pread(2)), or with
// `at_position` from the file's position, which is `at` (read(2)); on
// through EINTR. Nothing at or past the largest offset off_t holds; -1 with
// errno after an error.
long read_at(int fd, unsigned char *buf, std::size_t n, unsigned long long at, bool at_position);

#ifdef CF_ALLOCATION_FAULTS
// Test builds only: every range read of bytes at or past `offset` fails
// with EIO; ~0ULL for none.
void fail_reads_from(unsigned long long offset);
#endif

}  // namespace cf

#endif

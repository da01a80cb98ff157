// Lines of text gathered in one block and handed to a file descriptor in
// large writes, every write checked: the writer of the results file and of
// cf-count's output.
#ifndef COMPT_FREQUENCE_LINE_WRITER_H
#define COMPT_FREQUENCE_LINE_WRITER_H

#include <cstddef>
#include <cstring>

#include "output/decimal.h"

namespace cf {

// Appends go to the block; a full block goes to the descriptor, whole, with
// short writes resumed and EINTR retried. After the first failed write the
// writer writes nothing more and drops what is appended, so that a caller
// may append a whole table and look at error() once at the end (or after
// each line, to stop early). The descriptor stays the caller's: the writer
// never closes it.
class LineWriter {
public:
    // The block size that the writers of this module use: large enough that
    // a million lines cost a few hundred system calls, no larger than a
    // pipe holds, so that a reader sees lines as they come.
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

    // Writes through a block of kBlockBytes of its own, or, when there is no
    // memory for it, through a small one: writing never fails for memory.
    explicit LineWriter(int fd);
    // Writes through the caller's `block` of `size` bytes, which must outlive
    // the writer; a null `block` (a failed allocation, say) stands for the
    // small block of the writer's own.
    LineWriter(int fd, char *block, std::size_t size);
    ~LineWriter();
    LineWriter(const LineWriter &) = delete;
    LineWriter &operator=(const LineWriter &) = delete;

    void append(const char *bytes, std::size_t length) {
        if (length <= size_ - used_) {
            std::memcpy(block_ + used_, bytes, length);
            used_ += length;
        } else {
            append_through(bytes, length);
        }
    }
    void append(char byte) {
        if (used_ == size_) {
            drain();
        }
        block_[used_++] = byte;
    }
    // The decimal digits of `value`.
    void append_count(unsigned long long value) {
        if (size_ - used_ >= kMaxDigits) {
            used_ += put_decimal(block_ + used_, value);
        } else {
            char digits[kMaxDigits] = {};
            append(digits, put_decimal(digits, value));
        }
    }

    // A line "bytes<separator>count\n" in one step: the common line of the
    // results file and of cf-count, worth a path of its own.
    void append_line(const char *bytes, std::size_t length, char separator, unsigned long long count) {
        if (length <= size_ - used_ && size_ - used_ - length >= kMaxDigits + 2) {
            char *out = block_ + used_;
            std::memcpy(out, bytes, length);
            out += length;
            *out++ = separator;
            out += put_decimal(out, count);
            *out++ = '\n';
            used_ = static_cast<std::size_t>(out - block_);
        } else {
            append(bytes, length);
            append(separator);
            append_count(count);
            append('\n');
        }
    }

    // Writes what the block holds; true when no write has failed, now or
    // before.
    bool flush() {
        drain();
        return error_ == 0;
    }
    // The errno of the first failed write, 0 while none has failed.
    int error() const { return error_; }

private:
    static constexpr std::size_t kMaxDigits = 20;
    void append_through(const char *bytes, std::size_t length);
    // Writes the block unless a write has failed, and empties it.
    void drain();
    void write_all(const char *bytes, std::size_t length);

    int fd_;
    char *block_;
    std::size_t size_;
    std::size_t used_ = 0;
    int error_ = 0;
    bool owned_ = false;
    char small_[256] = {};
};

}  // namespace cf

#endif

// The results file: "word count" lines, collected in large blocks before
// they go to the file.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core.h"
#include "decimal.h"

namespace cf {

namespace {

// Turns the counter's records, in array order, into one line for each positive count. A line is
// copied into a buffer inside the writer, which empties it when the next line might not fit. A
// failed write does not stop the loop: the first error is kept and becomes the returned Failure.
// finish() has to run before fclose, as no destructor writes the remainder.
class LineWriter {
public:
    explicit LineWriter(std::FILE *file) : file_(file) {}
    LineWriter(const LineWriter &) = delete;
    LineWriter &operator=(const LineWriter &) = delete;
    void count_line(const char *word, int frequency) {
        const std::size_t len = std::strlen(word);
        if (used_ + len + kCountBytes > sizeof buffer_) {
            flush();
            // Even the empty buffer is too small from 65521 bytes on (65521 + 16 > 65536), so the
            // word bypasses it; its count then starts the buffer, keeping the order.
            if (len + kCountBytes > sizeof buffer_) {
                write(word, len);
                put_count(frequency);
                return;
            }
        }
        std::memcpy(buffer_ + used_, word, len);
        used_ += len;
        put_count(frequency);
    }
    // Writes what is left; false when any write failed.
    bool finish() {
        flush();
        return error_ == 0;
    }
    // The errno of the first failed write, 0 when none failed.
    int error() const { return error_; }

private:
    static constexpr std::size_t kCountBytes = 16;  // blank, digits and line feed
    void put_count(int frequency) {
        buffer_[used_++] = ' ';
        used_ += put_decimal(buffer_ + used_, static_cast<unsigned>(frequency));
        buffer_[used_++] = '\n';
    }
    void write(const char *bytes, std::size_t n) {
        // Cleared so that a stale errno is not reported when fwrite fails without setting it; EIO
        // stands in then.
        errno = 0;
        if (std::fwrite(bytes, 1, n, file_) != n && error_ == 0) {
            error_ = errno != 0 ? errno : EIO;
        }
    }
    void flush() {
        write(buffer_, used_);
        used_ = 0;
    }
    std::FILE *file_;
    char buffer_[1 << 16] = {};
    std::size_t used_ = 0;
    int error_ = 0;
};

}  // namespace

Failure write_results(const FrequencyCounter *counter, const char *filename) {
    std::FILE *file = std::fopen(filename, "w");
    if (file == nullptr) {
        return Failure{CF_ERROR_OPEN, errno, kOpenForWriteError, filename};
    }
    LineWriter writer(file);
    for (int i = 0; i < counter->count; ++i) {
        const WordFrequency &record = counter->words[i];
        // Also keeps negative counts from the cast to unsigned in put_count.
        if (record.frequency > 0) {
            writer.count_line(record.word, record.frequency);
        }
    }
    int error = writer.finish() ? 0 : writer.error();
    errno = 0;
    // Closing flushes stdio's own buffer, so it can fail after every fwrite succeeded; an earlier
    // error takes precedence.
    if (std::fclose(file) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    return error == 0 ? kSuccess : Failure{CF_ERROR_WRITE, error, kWriteError, filename};
}

}  // namespace cf

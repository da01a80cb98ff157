// The lines of a table gathered in a buffer of 256 KiB and handed to the
// stream in large writes: a million words cost a few dozen system calls.
#include "cf_count_output.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace cf_count {

namespace {

class BufferedWriter {
public:
    explicit BufferedWriter(std::FILE *stream) : stream_(stream), buffer_(kSize) {
        // Our buffer is the only one: the stream writes it as it comes.
        (void)std::setvbuf(stream_, nullptr, _IONBF, 0);
    }

    // Appends `length` bytes; false once a write has failed.
    bool append(const char *bytes, std::size_t length) {
        while (length > kSize - used_) {
            const std::size_t room = kSize - used_;
            std::memcpy(buffer_.data() + used_, bytes, room);
            used_ = kSize;
            bytes += room;
            length -= room;
            if (!flush()) {
                return false;
            }
        }
        std::memcpy(buffer_.data() + used_, bytes, length);
        used_ += length;
        return true;
    }

    // Appends `value`, not negative, in decimal.
    bool append_count(int value) {
        char digits[16];
        char *end = digits + sizeof digits;
        char *p = end;
        auto rest = static_cast<unsigned>(value);
        do {
            *--p = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        return append(p, static_cast<std::size_t>(end - p));
    }

    // Hands the buffer to the stream and flushes it; false when that fails.
    bool flush() {
        errno = 0;
        if (used_ > 0 && std::fwrite(buffer_.data(), 1, used_, stream_) != used_) {
            return fail();
        }
        used_ = 0;
        if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) {
            return fail();
        }
        return true;
    }

    int error() const { return error_; }

private:
    static constexpr std::size_t kSize = std::size_t{256} * 1024;

    bool fail() {
        error_ = errno != 0 ? errno : EIO;
        return false;
    }

    std::FILE *stream_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    int error_ = 0;
};

}  // namespace

int write_lines(const FrequencyCounter &table, long long max_lines, char separator, std::FILE *stream) {
    BufferedWriter writer(stream);
    long long lines = 0;
    for (int i = 0; i < table.count && lines < max_lines; ++i) {
        const WordFrequency &record = table.words[i];
        if (record.frequency <= 0) {
            continue;
        }
        if (!writer.append(record.word, std::strlen(record.word)) || !writer.append(&separator, 1) ||
            !writer.append_count(record.frequency) || !writer.append("\n", 1)) {
            return writer.error();
        }
        ++lines;
    }
    return writer.flush() ? 0 : writer.error();
}

}  // namespace cf_count

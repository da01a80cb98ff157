// The results file: "word count" lines, collected in large blocks before
// they go to the file.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "alloc.h"
#include "core.h"
#include "decimal.h"

namespace cf {

namespace {

class LineWriter {
public:
    // The block lives on the heap, out of the caller's stack; without room
    // for it, lines go out through a small one of the writer's own.
    explicit LineWriter(std::FILE *file) : file_(file), buffer_(static_cast<char *>(allocate(kBlockBytes))) {
        if (buffer_ != nullptr) {
            size_ = kBlockBytes;
        } else {
            buffer_ = fallback_;
            size_ = sizeof fallback_;
        }
    }
    ~LineWriter() {
        if (buffer_ != fallback_) {
            release(buffer_);
        }
    }
    LineWriter(const LineWriter &) = delete;
    LineWriter &operator=(const LineWriter &) = delete;
    void count_line(const char *word, int frequency) {
        const std::size_t len = std::strlen(word);
        if (used_ + len + kCountBytes > size_) {
            flush();
            if (len + kCountBytes > size_) {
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
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 16;
    static constexpr std::size_t kCountBytes = 16;  // blank, digits and line feed
    void put_count(int frequency) {
        buffer_[used_++] = ' ';
        used_ += put_decimal(buffer_ + used_, static_cast<unsigned>(frequency));
        buffer_[used_++] = '\n';
    }
    void write(const char *bytes, std::size_t n) {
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
    char *buffer_;
    std::size_t size_ = 0;
    std::size_t used_ = 0;
    int error_ = 0;
    char fallback_[256] = {};
};

// While it lives, a write to a pipe whose reader has gone fails with EPIPE
// instead of ending the process: SIGPIPE is blocked in the calling thread,
// and one that the writes raised is taken back before the mask is restored.
class SigpipeHeld {
public:
    SigpipeHeld() {
        (void)sigemptyset(&pipe_);
        (void)sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_mask_) == 0;
    }
    ~SigpipeHeld() {
        if (!blocked_) {
            return;
        }
        const int saved_errno = errno;
        sigset_t pending;
        if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{};
            while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        (void)pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        errno = saved_errno;
    }
    SigpipeHeld(const SigpipeHeld &) = delete;
    SigpipeHeld &operator=(const SigpipeHeld &) = delete;

private:
    sigset_t pipe_{};
    sigset_t old_mask_{};
    bool was_pending_ = false;
    bool blocked_ = false;
};

Failure write_lines(const FrequencyCounter *counter, const char *filename) {
    std::FILE *file = std::fopen(filename, "w");
    if (file == nullptr) {
        return Failure{CF_ERROR_OPEN, errno, kOpenForWriteError, filename};
    }
    int error = 0;
    {
        LineWriter writer(file);
        for (int i = 0; i < counter->count; ++i) {
            const WordFrequency &record = counter->words[i];
            if (record.frequency > 0) {
                writer.count_line(record.word, record.frequency);
            }
        }
        error = writer.finish() ? 0 : writer.error();
    }
    errno = 0;
    if (std::fclose(file) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    return error == 0 ? kSuccess : Failure{CF_ERROR_WRITE, error, kWriteError, filename};
}

}  // namespace

Failure write_results(const FrequencyCounter *counter, const char *filename, bool hold_sigpipe) {
    if (!hold_sigpipe) {
        return write_lines(counter, filename);
    }
    const SigpipeHeld held;
    return write_lines(counter, filename);
}

}  // namespace cf

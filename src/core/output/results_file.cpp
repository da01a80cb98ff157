// The results file: "word count" lines, collected in large blocks before
// they go to the file.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "alloc.h"
#include "core.h"
#include "output/line_writer.h"

namespace cf {

namespace {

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
    // As fopen's "w" opens, and kept from programs that the caller starts.
    // A FIFO is opened as any writer opens it: the call waits for a reader.
    const int fd = open(filename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return Failure{CF_ERROR_OPEN, errno, kOpenForWriteError, filename};
    }
    // The block is the one allocation; without it the lines go out all the
    // same, through the writer's small block.
    char *block = static_cast<char *>(allocate(LineWriter::kBlockBytes));
    int error = 0;
    {
        LineWriter writer(fd, block, LineWriter::kBlockBytes);
        for (int i = 0; i < counter->count && writer.error() == 0; ++i) {
            // A sorted table's words lie anywhere in the heap: one some
            // records ahead is fetched meanwhile.
            constexpr int kAhead = 16;
            if (i + kAhead < counter->count) {
                __builtin_prefetch(counter->words[i + kAhead].word);
            }
            const WordFrequency &record = counter->words[i];
            if (record.frequency > 0) {
                writer.append_line(record.word, std::strlen(record.word), ' ', static_cast<unsigned>(record.frequency));
            }
        }
        error = writer.flush() ? 0 : writer.error();
    }
    release(block);
    if (close(fd) != 0 && error == 0) {
        error = errno;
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

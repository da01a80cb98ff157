// The line writer's block handling and its checked writes. It depends on
// nothing of the library, so that cf-count links it as it is.
#include "output/line_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace cf {

LineWriter::LineWriter(int fd) : LineWriter(fd, static_cast<char *>(std::malloc(kBlockBytes)), kBlockBytes) {
    owned_ = block_ != small_;
}

LineWriter::LineWriter(int fd, char *block, std::size_t size)
    : fd_(fd), block_(block != nullptr && size > 0 ? block : small_), size_(block_ == small_ ? sizeof small_ : size) {}

LineWriter::~LineWriter() {
    if (owned_) {
        std::free(block_);
    }
}

void LineWriter::append_through(const char *bytes, std::size_t length) {
    // Fill the block, write it, and send what does not fit a block past it.
    const std::size_t room = size_ - used_;
    std::memcpy(block_ + used_, bytes, room);
    used_ = size_;
    drain();
    bytes += room;
    length -= room;
    if (length >= size_) {
        if (error_ == 0) {
            write_all(bytes, length);
        }
        return;
    }
    std::memcpy(block_, bytes, length);
    used_ = length;
}

void LineWriter::drain() {
    if (error_ == 0 && used_ > 0) {
        write_all(block_, used_);
    }
    used_ = 0;
}

void LineWriter::write_all(const char *bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd_, bytes, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error_ = errno != 0 ? errno : EIO;
            return;
        }
        if (written == 0) {
            // No progress and no reason: not worth waiting for.
            error_ = EIO;
            return;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

}  // namespace cf

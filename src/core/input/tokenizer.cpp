// The block buffer and the block-wise word count of the counting pass.
#include "input/tokenizer.h"

#include <sys/stat.h>
#include <unistd.h>

#include "alloc.h"
#include "input/decompressor.h"

namespace cf {

namespace {

// Set bits of `v`, without relying on a popcount instruction.
unsigned bit_count(std::uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555ULL;
    v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<unsigned>((v * 0x0101010101010101ULL) >> 56);
}

// The bytes that `file` holds in its buffer, read from the descriptor but
// not yet taken (those pushed back with ungetc included), or -1 when the C
// library does not tell.
long long buffered_bytes(std::FILE *file) {
#if defined(__GLIBC__)
    constexpr int kInBackup = 0x100;  // glibc's _IO_IN_BACKUP: ungetc's area is in use
    if (file->_IO_write_ptr > file->_IO_write_base) {
        return -1;  // output waits in the buffer: leave the switch to stdio
    }
    long long held = file->_IO_read_end - file->_IO_read_ptr;
    if ((file->_flags & kInBackup) != 0) {
        held += file->_IO_save_end - file->_IO_save_base;
    }
    return held;
#else
    (void)file;
    return -1;
#endif
}

// Sets the end-of-file or the error indicator of `file`, as a read through
// stdio would have: a caller that reads on, or tests feof or ferror, finds
// the stream as stdio would leave it. The stream is read this way only where
// buffered_bytes can tell.
void set_indicator(std::FILE *file, bool error) {
#if defined(__GLIBC__)
    flockfile(file);
    file->_flags |= error ? _IO_ERR_SEEN : _IO_EOF_SEEN;
    funlockfile(file);
#else
    (void)file;
    (void)error;
#endif
}

}  // namespace

StreamSource::StreamSource(std::FILE *file, cf_progress_fn progress, void *context, bool count_cut_token,
                           Interrupt *interrupt, bool decompress, unsigned decode_threads)
    : file_(file),
      progress_(progress),
      context_(context),
      count_cut_token_(count_cut_token),
      interrupt_(interrupt),
      decoding_(decompress),
      decode_threads_(decode_threads) {
    struct stat info {};
    const int fd = progress != nullptr ? fileno(file) : -1;
    if (progress == nullptr || (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode))) {
        return;
    }
    // Input that may trickle: what is there is taken at once, so that the
    // progress follows it. Without a descriptor or a C library that tells
    // what its buffer holds, stdio reads smaller pieces instead.
    if (fd >= 0 && buffered_bytes(file) >= 0) {
        follow_ = true;
    } else {
        read_size_ = kTrickleBytes;
    }
}

// The bytes that the stream's buffer holds come first, taken through stdio
// (which then makes no system call); then one read(2) takes what the
// descriptor has, waiting only when it has nothing.
std::size_t StreamSource::read_available(unsigned char *buf, std::size_t n) {
    const long long held = buffered_bytes(file_);
    if (held != 0 || std::feof(file_) != 0) {
        // An end already met stays the end, as stdio has it.
        const bool fewer = held > 0 && static_cast<unsigned long long>(held) < n;
        return read_whole(buf, fewer ? static_cast<std::size_t>(held) : n);
    }
    ssize_t got = 0;
    do {
        got = ::read(fileno(file_), buf, n);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        ended_ = true;
        if (got < 0) {
            fail(errno);
        }
        set_indicator(file_, got < 0);
        return 0;
    }
    return static_cast<std::size_t>(got);
}

StreamSource::~StreamSource() {
    destroy_decompressor(decoder_);
    release(in_);
}

Failure StreamSource::failure(const char *name) const {
    if (no_memory_) {
        return memory_failure();
    }
    if (fault_ != nullptr) {
        return corrupt_failure(*fault_, name, unsupported_ ? CF_ERROR_UNSUPPORTED : CF_ERROR_CORRUPT);
    }
    return read_failure(error_, name);
}

// The compressed bytes read at once.
constexpr std::size_t kInputBytes = kBlockBytes;

void StreamSource::stop(bool no_memory, const Fault *fault) {
    no_memory_ = no_memory;
    fault_ = fault;
    ended_ = true;
    fail(no_memory ? ENOMEM : 0);
}

// Reads the first bytes, enough to tell a magic number, into `buf` (of
// `n` bytes); when they show one, moves them to the input buffer and makes
// the decoder of the format. Returns the bytes read into `buf` that are
// text; the decoder, if any, is ready. Text costs nothing more than the
// read: no buffer, no copy, so that many small files read as fast as ever.
std::size_t StreamSource::look(unsigned char *buf, std::size_t n) {
    looked_ = true;
    const std::size_t room = n;
    const bool in_place = n >= kMagicBytes;
    n = n < kInputBytes ? n : kInputBytes;  // what the input buffer takes, should they be compressed
    unsigned char *first = buf;
    if (!in_place) {
        // Too little room to tell: the first bytes wait in the input buffer.
        in_ = static_cast<unsigned char *>(allocate(kInputBytes));
        if (in_ == nullptr) {
            stop(true, nullptr);
            return 0;
        }
        first = in_;
        n = kInputBytes;
    }
    std::size_t got = 0;
    while (got < kMagicBytes && !ended_) {
        got += read_raw(first + got, n - got);
    }
    const Compression format = failed_ ? Compression::kNone : recognise(first, got);
    if (format == Compression::kNone) {
        if (in_place) {
            decoding_ = false;  // text: the stream is read as ever
            return got;
        }
        in_len_ = got;
        raw_ended_ = ended_;
        ended_ = false;
        return take_looked(buf, room);
    }
    if (in_ == nullptr) {
        in_ = static_cast<unsigned char *>(allocate(kInputBytes));
        if (in_ == nullptr) {
            stop(true, nullptr);
            return 0;
        }
        std::memcpy(in_, buf, got);
    }
    in_len_ = got;
    raw_ended_ = ended_;
    ended_ = false;
    const Fault *missing = nullptr;
    decoder_ = make_decompressor(format, missing, decode_threads_);
    if (decoder_ == nullptr) {
        unsupported_ = missing != nullptr;
        stop(missing == nullptr, missing);
    }
    return 0;
}

// The first bytes of a stream of text, then the stream as ever.
std::size_t StreamSource::take_looked(unsigned char *buf, std::size_t n) {
    const std::size_t left = in_len_ - in_pos_;
    const std::size_t take = n < left ? n : left;
    std::memcpy(buf, in_ + in_pos_, take);
    in_pos_ += take;
    if (in_pos_ == in_len_) {
        decoding_ = false;
        release(in_);
        in_ = nullptr;
        ended_ = raw_ended_;
    }
    return take;
}

// Reads the next compressed bytes into the emptied input buffer.
void StreamSource::fill_input() {
    in_pos_ = 0;
    in_len_ = read_raw(in_, kInputBytes);
    raw_ended_ = ended_;
    ended_ = failed_;  // a read error ends the text
}

std::size_t StreamSource::read_decoded(unsigned char *buf, std::size_t n) {
    if (!looked_) {
        const std::size_t text = look(buf, n);
        if (decoder_ == nullptr) {
            return text;  // text, or a failure
        }
    }
    if (decoder_ == nullptr) {
        return take_looked(buf, n);
    }
    std::size_t made = 0;
    while (made < n && !ended_) {
        if (in_pos_ == in_len_ && !raw_ended_) {
            if (made > 0 && follow_) {
                break;  // the text there is now, as input may trickle
            }
            fill_input();
            if (ended_) {
                break;
            }
        }
        std::size_t used = 0;
        std::size_t step = 0;
        const DecodeEnd end =
            decoder_->decode(in_ + in_pos_, in_len_ - in_pos_, used, buf + made, n - made, step, raw_ended_);
        in_pos_ += used;
        made += step;
        if (end == DecodeEnd::kFault) {
            stop(decoder_->out_of_memory(), decoder_->fault());
        } else if (end == DecodeEnd::kEnd) {
            ended_ = true;
        }
    }
    return made;
}

unsigned char *Block::data() {
    if (data_ == nullptr) {
        data_ = static_cast<unsigned char *>(allocate_zeroed(kBlockBytes + kGroupBytes + kLoadSlack));
    }
    return data_;
}

Block::~Block() { release(data_); }

ScanEnd count_words(StreamSource &source, long long &words) {
    words = 0;
    Block block;
    unsigned char *const buf = block.data();
    if (buf == nullptr) {
        return ScanEnd::kNoMemory;
    }
    std::uint64_t prev_space = 1;
    const std::size_t want = source.read_size();
    do {
        const std::size_t n = source.read(buf, want);
        for (std::size_t base = 0; base < n; base += kGroupBytes) {
            const std::uint64_t space = group_space_mask(buf, base, n);
            words += bit_count(~space & ((space << 1) | prev_space));
            prev_space = space >> 63;
        }
    } while (!source.ended());
    return source.failed() ? ScanEnd::kReadError : ScanEnd::kEndOfInput;
}

}  // namespace cf

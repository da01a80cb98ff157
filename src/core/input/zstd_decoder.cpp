// zstd, every frame of the file, skippable frames skipped, over libzstd.
#include "input/decompressor.h"

#ifdef CF_HAVE_ZSTD
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_createDStream_advanced: the module's allocator
#include <pthread.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cstring>
#endif

namespace cf {

#ifdef CF_HAVE_ZSTD

namespace {

const Fault kTruncated = CF_FAULT("zstd: unexpected end of data");
const Fault kBadHeader = CF_FAULT("zstd: unknown header");
const Fault kBadCheck = CF_FAULT("zstd: checksum error");
const Fault kBadWindow = CF_FAULT("zstd: frame requires too much memory for decoding");
const Fault kBadData = CF_FAULT("zstd: corrupted data");

void *zstd_allocate(void * /*opaque*/, std::size_t size) { return allocate(size); }
void zstd_release(void * /*opaque*/, void *block) { release(block); }

class ZstdDecoder final : public Decompressor {
public:
    ~ZstdDecoder() override { (void)ZSTD_freeDStream(stream_); }

    DecodeEnd decode(const unsigned char *in, std::size_t in_len, std::size_t &used, unsigned char *out,
                     std::size_t out_len, std::size_t &made, bool last) override {
        used = 0;
        made = 0;
        if (stream_ == nullptr) {
            stream_ = ZSTD_createDStream_advanced(ZSTD_customMem{zstd_allocate, zstd_release, nullptr});
            if (stream_ == nullptr) {
                return no_memory();
            }
        }
        if (in_len == 0 && frame_done_) {
            // A frame decoded and flushed whole: a call without input would
            // start the next frame, and take the end for a cut one.
            return last ? DecodeEnd::kEnd : DecodeEnd::kMore;
        }
        ZSTD_inBuffer input{in, in_len, 0};
        ZSTD_outBuffer output{out, out_len, 0};
        for (;;) {
            const std::size_t hint = ZSTD_decompressStream(stream_, &output, &input);
            used = input.pos;
            made = output.pos;
            if (ZSTD_isError(hint) != 0) {
                return fault_of(ZSTD_getErrorCode(hint));
            }
            frame_done_ = hint == 0;
            if (output.pos == output.size) {
                return DecodeEnd::kMore;  // more may wait for room
            }
            if (input.pos == input.size) {
                if (!last) {
                    return DecodeEnd::kMore;
                }
                return frame_done_ ? DecodeEnd::kEnd : failed(kTruncated);
            }
        }
    }

private:
    DecodeEnd fault_of(ZSTD_ErrorCode code) {
        switch (code) {
            case ZSTD_error_memory_allocation:
                return no_memory();
            case ZSTD_error_prefix_unknown:
                return failed(kBadHeader);
            case ZSTD_error_checksum_wrong:
                return failed(kBadCheck);
            case ZSTD_error_frameParameter_windowTooLarge:
                return failed(kBadWindow);
            default:
                return failed(kBadData);
        }
    }

    ZSTD_DStream *stream_ = nullptr;
    bool frame_done_ = true;
};

// The independent frames of a stream, decoded apart: each whole frame whose
// header tells a text of at most kMaxFrameText bytes is decoded on one of
// the decoder's threads into a buffer of that size, and the texts are
// handed out in frame order. Anything else (a frame of unknown or larger
// size, one whose bytes outgrow kMaxPending, bytes that are no frame, a
// frame that fails to decode, a stream cut short) goes, with the rest of
// the stream, through one streaming decoder fed the bytes of that frame and
// of all after it: the text and the fault are then those of ZstdDecoder.
// The frames in flight are at most `threads` + 2, so the memory is bounded.
constexpr std::size_t kMaxFrameText = std::size_t{8} << 20;
constexpr std::size_t kMaxPending = std::size_t{8} << 20;

struct FrameJob {
    enum State { kQueued, kDone, kFailed };
    unsigned char *src = nullptr;
    std::size_t src_len = 0;
    unsigned char *text = nullptr;
    std::size_t text_len = 0;
    std::size_t given = 0;  // of the text, handed out
    State state = kQueued;
};

class ZstdFramesDecoder final : public Decompressor {
public:
    explicit ZstdFramesDecoder(unsigned threads) : threads_(threads), window_(threads + 2) {
        pthread_mutex_init(&mutex_, nullptr);
        pthread_cond_init(&queued_, nullptr);
        pthread_cond_init(&decoded_, nullptr);
    }
    ~ZstdFramesDecoder() override {
        stop_workers();
        drop_jobs();
        release(jobs_);
        release(workers_);
        release(pending_);
        release(replay_);
        destroy_decompressor(serial_);
        pthread_cond_destroy(&decoded_);
        pthread_cond_destroy(&queued_);
        pthread_mutex_destroy(&mutex_);
    }
    ZstdFramesDecoder(const ZstdFramesDecoder &) = delete;
    ZstdFramesDecoder &operator=(const ZstdFramesDecoder &) = delete;

    DecodeEnd decode(const unsigned char *in, std::size_t in_len, std::size_t &used, unsigned char *out,
                     std::size_t out_len, std::size_t &made, bool last) override {
        used = 0;
        made = 0;
        if (serial_ == nullptr && !started_ && !start()) {
            serial_wanted_ = true;
        }
        for (;;) {
            if (serial_ != nullptr) {
                return decode_serially(in, in_len, used, out, out_len, made, last);
            }
            bool changed = true;
            while (changed && made < out_len) {
                changed = take(in, in_len, used);
                changed = cut(used == in_len && last) || changed;
                changed = give(out, out_len, made) || changed;
            }
            if (head_failed() || (serial_wanted_ && head_ == tail_)) {
                if (!go_serial()) {
                    return no_memory();
                }
                continue;
            }
            if (made == out_len) {
                return DecodeEnd::kMore;
            }
            if (used == in_len && head_ == tail_ && pending_pos_ == pending_len_) {
                return last ? DecodeEnd::kEnd : DecodeEnd::kMore;
            }
            if (used == in_len && !last) {
                return DecodeEnd::kMore;  // more input, more frames to decode at once
            }
            wait_for_head();
        }
    }

private:
    bool start() {
        started_ = true;
        jobs_ = static_cast<FrameJob *>(allocate(window_ * sizeof(FrameJob)));
        workers_ = static_cast<pthread_t *>(allocate(threads_ * sizeof(pthread_t)));
        pending_ = static_cast<unsigned char *>(allocate(kMaxPending));
        if (jobs_ == nullptr || workers_ == nullptr || pending_ == nullptr) {
            return false;
        }
        for (std::size_t i = 0; i < window_; ++i) {
            new (&jobs_[i]) FrameJob();
        }
        while (worker_count_ < threads_ && pthread_create(&workers_[worker_count_], nullptr, &work, this) == 0) {
            ++worker_count_;
        }
        return worker_count_ > 0;
    }

    // Input into the buffer of bytes not yet cut into frames.
    bool take(const unsigned char *in, std::size_t in_len, std::size_t &used) {
        if (used == in_len || serial_wanted_) {
            return false;
        }
        if (pending_pos_ > 0) {
            std::memmove(pending_, pending_ + pending_pos_, pending_len_ - pending_pos_);
            pending_len_ -= pending_pos_;
            pending_pos_ = 0;
        }
        const std::size_t room = kMaxPending - pending_len_;
        const std::size_t take = room < in_len - used ? room : in_len - used;
        std::memcpy(pending_ + pending_len_, in + used, take);
        pending_len_ += take;
        used += take;
        return take > 0;
    }

    // The whole frames at the start of the buffer, queued to be decoded;
    // `all_in` when no input follows the buffer.
    bool cut(bool all_in) {
        bool changed = false;
        while (!serial_wanted_ && tail_ - head_ < window_ && pending_pos_ < pending_len_) {
            const unsigned char *at = pending_ + pending_pos_;
            const std::size_t have = pending_len_ - pending_pos_;
            const bool more_possible = !all_in && have < kMaxPending;
            ZSTD_frameHeader header{};
            const std::size_t need = ZSTD_getFrameHeader(&header, at, have);
            if (ZSTD_isError(need) != 0 || (need > 0 && !more_possible)) {
                serial_wanted_ = true;
                break;
            }
            if (need > 0) {
                break;
            }
            const bool skippable = header.frameType == ZSTD_skippableFrame;
            if (!skippable &&
                (header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN || header.frameContentSize > kMaxFrameText)) {
                serial_wanted_ = true;
                break;
            }
            const std::size_t size = ZSTD_findFrameCompressedSize(at, have);
            if (ZSTD_isError(size) != 0) {
                if (ZSTD_getErrorCode(size) != ZSTD_error_srcSize_wrong || !more_possible) {
                    serial_wanted_ = true;
                }
                break;
            }
            changed = true;
            if (skippable) {
                pending_pos_ += size;  // no text, as ZstdDecoder skips it
                continue;
            }
            FrameJob &job = jobs_[tail_ % window_];
            const auto text_len = static_cast<std::size_t>(header.frameContentSize);
            job.src = static_cast<unsigned char *>(allocate(size));
            job.text = static_cast<unsigned char *>(allocate(text_len > 0 ? text_len : 1));
            if (job.src == nullptr || job.text == nullptr) {
                release(job.src);
                release(job.text);
                job = FrameJob();
                serial_wanted_ = true;  // which may yet find the memory it needs
                break;
            }
            std::memcpy(job.src, at, size);
            job.src_len = size;
            job.text_len = text_len;
            job.given = 0;
            job.state = FrameJob::kQueued;
            pending_pos_ += size;
            pthread_mutex_lock(&mutex_);
            ++tail_;
            pthread_cond_signal(&queued_);
            pthread_mutex_unlock(&mutex_);
        }
        return changed;
    }

    // The text of the decoded frames in order, as far as there is room.
    bool give(unsigned char *out, std::size_t out_len, std::size_t &made) {
        bool changed = false;
        while (made < out_len && head_ < tail_) {
            FrameJob &job = jobs_[head_ % window_];
            pthread_mutex_lock(&mutex_);
            const FrameJob::State state = job.state;
            pthread_mutex_unlock(&mutex_);
            if (state != FrameJob::kDone) {
                break;
            }
            const std::size_t left = job.text_len - job.given;
            const std::size_t n = left < out_len - made ? left : out_len - made;
            std::memcpy(out + made, job.text + job.given, n);
            job.given += n;
            made += n;
            changed = changed || n > 0;
            if (job.given == job.text_len) {
                release(job.src);
                release(job.text);
                job = FrameJob();
                ++head_;
                changed = true;
            }
        }
        return changed;
    }

    bool head_failed() {
        if (head_ == tail_) {
            return false;
        }
        pthread_mutex_lock(&mutex_);
        const bool failed = jobs_[head_ % window_].state == FrameJob::kFailed;
        pthread_mutex_unlock(&mutex_);
        return failed;
    }

    void wait_for_head() {
        pthread_mutex_lock(&mutex_);
        while (head_ < tail_ && jobs_[head_ % window_].state == FrameJob::kQueued) {
            pthread_cond_wait(&decoded_, &mutex_);
        }
        pthread_mutex_unlock(&mutex_);
    }

    // From the head frame on, one streaming decoder: fed the bytes of the
    // frames in flight and of the buffer, then the input.
    bool go_serial() {
        stop_workers();
        std::size_t bytes = pending_len_ - pending_pos_;
        for (std::size_t j = head_; j < tail_; ++j) {
            bytes += jobs_[j % window_].src_len;
        }
        serial_ = make_zstd_decompressor();
        replay_ = static_cast<unsigned char *>(allocate(bytes > 0 ? bytes : 1));
        if (serial_ == nullptr || replay_ == nullptr) {
            return false;
        }
        for (std::size_t j = head_; j < tail_; ++j) {
            const FrameJob &job = jobs_[j % window_];
            std::memcpy(replay_ + replay_len_, job.src, job.src_len);
            replay_len_ += job.src_len;
        }
        if (pending_ != nullptr) {
            std::memcpy(replay_ + replay_len_, pending_ + pending_pos_, pending_len_ - pending_pos_);
        }
        replay_len_ = bytes;
        drop_jobs();
        release(pending_);
        pending_ = nullptr;
        pending_pos_ = pending_len_ = 0;
        return true;
    }

    DecodeEnd decode_serially(const unsigned char *in, std::size_t in_len, std::size_t &used, unsigned char *out,
                              std::size_t out_len, std::size_t &made, bool last) {
        while (replay_pos_ < replay_len_ && made < out_len) {
            std::size_t taken = 0;
            std::size_t step = 0;
            const DecodeEnd end = serial_->decode(replay_ + replay_pos_, replay_len_ - replay_pos_, taken, out + made,
                                                  out_len - made, step, false);
            replay_pos_ += taken;
            made += step;
            if (end == DecodeEnd::kFault) {
                return pass_fault();
            }
        }
        if (made == out_len) {
            return DecodeEnd::kMore;
        }
        std::size_t taken = 0;
        std::size_t step = 0;
        const DecodeEnd end = serial_->decode(in + used, in_len - used, taken, out + made, out_len - made, step, last);
        used += taken;
        made += step;
        return end == DecodeEnd::kFault ? pass_fault() : end;
    }

    DecodeEnd pass_fault() { return serial_->out_of_memory() ? no_memory() : failed(*serial_->fault()); }

    static void *work(void *self) {
        static_cast<ZstdFramesDecoder *>(self)->work();
        return nullptr;
    }
    void work() {
        ZSTD_DCtx *context = ZSTD_createDCtx_advanced(ZSTD_customMem{zstd_allocate, zstd_release, nullptr});
        pthread_mutex_lock(&mutex_);
        for (;;) {
            while (!stop_ && claimed_ == tail_) {
                pthread_cond_wait(&queued_, &mutex_);
            }
            if (stop_) {
                break;
            }
            FrameJob &job = jobs_[claimed_ % window_];
            ++claimed_;
            pthread_mutex_unlock(&mutex_);
            bool whole = false;
            if (context != nullptr) {
                const std::size_t n = ZSTD_decompressDCtx(context, job.text, job.text_len, job.src, job.src_len);
                whole = ZSTD_isError(n) == 0 && n == job.text_len;
            }
            pthread_mutex_lock(&mutex_);
            job.state = whole ? FrameJob::kDone : FrameJob::kFailed;
            pthread_cond_signal(&decoded_);
        }
        pthread_mutex_unlock(&mutex_);
        (void)ZSTD_freeDCtx(context);
    }

    void stop_workers() {
        pthread_mutex_lock(&mutex_);
        stop_ = true;
        pthread_cond_broadcast(&queued_);
        pthread_mutex_unlock(&mutex_);
        for (; worker_count_ > 0; --worker_count_) {
            (void)pthread_join(workers_[worker_count_ - 1], nullptr);
        }
    }
    void drop_jobs() {
        for (; jobs_ != nullptr && head_ < tail_; ++head_) {
            FrameJob &job = jobs_[head_ % window_];
            release(job.src);
            release(job.text);
            job = FrameJob();
        }
    }

    const unsigned threads_;
    const std::size_t window_;
    bool started_ = false;
    FrameJob *jobs_ = nullptr;  // frame f in jobs_[f % window_]
    pthread_t *workers_ = nullptr;
    unsigned worker_count_ = 0;
    unsigned char *pending_ = nullptr;  // [pending_pos_, pending_len_): bytes not yet cut into frames
    std::size_t pending_pos_ = 0;
    std::size_t pending_len_ = 0;
    std::size_t head_ = 0;  // the frame whose text is handed out next; written by this thread only
    bool serial_wanted_ = false;
    Decompressor *serial_ = nullptr;
    unsigned char *replay_ = nullptr;
    std::size_t replay_pos_ = 0;
    std::size_t replay_len_ = 0;

    pthread_mutex_t mutex_;
    pthread_cond_t queued_;   // a frame to decode, or the stop
    pthread_cond_t decoded_;  // a frame decoded
    // Guarded by the mutex (tail_ written by this thread only):
    std::size_t tail_ = 0;     // frames queued
    std::size_t claimed_ = 0;  // frames taken by a worker
    bool stop_ = false;
};

}  // namespace

Decompressor *make_zstd_decompressor() { return new_decoder<ZstdDecoder>(); }

Decompressor *make_zstd_frames_decompressor(unsigned threads) {
    void *memory = allocate(sizeof(ZstdFramesDecoder));
    return memory != nullptr ? new (memory) ZstdFramesDecoder(threads) : nullptr;
}

#else

Decompressor *make_zstd_decompressor() { return nullptr; }
Decompressor *make_zstd_frames_decompressor(unsigned /*threads*/) { return nullptr; }

#endif

}  // namespace cf

// zstd, every frame of the file, skippable frames skipped, over libzstd.
#include "input/decompressor.h"

#ifdef CF_HAVE_ZSTD
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_createDStream_advanced: the module's allocator
#include <zstd.h>
#include <zstd_errors.h>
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

}  // namespace

Decompressor *make_zstd_decompressor() { return new_decoder<ZstdDecoder>(); }

#else

Decompressor *make_zstd_decompressor() { return nullptr; }

#endif

}  // namespace cf

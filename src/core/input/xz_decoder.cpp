// xz, every stream of the file (and the padding between them), over
// liblzma.
#include "input/decompressor.h"

#ifdef CF_HAVE_XZ
#include <lzma.h>

#include <cstdint>
#endif

namespace cf {

#ifdef CF_HAVE_XZ

namespace {

const Fault kTruncated = CF_FAULT("xz: unexpected end of data");
const Fault kBadFormat = CF_FAULT("xz: file format not recognized");
const Fault kBadOptions = CF_FAULT("xz: unsupported options");
const Fault kBadData = CF_FAULT("xz: compressed data is corrupt");

void *xz_allocate(void * /*opaque*/, std::size_t items, std::size_t size) {
    return items != 0 && size > SIZE_MAX / items ? nullptr : allocate(items * size);
}
void xz_release(void * /*opaque*/, void *block) { release(block); }
const lzma_allocator kAllocator = {xz_allocate, xz_release, nullptr};

class XzDecoder final : public Decompressor {
public:
    ~XzDecoder() override { lzma_end(&stream_); }

    DecodeEnd decode(const unsigned char *in, std::size_t in_len, std::size_t &used, unsigned char *out,
                     std::size_t out_len, std::size_t &made, bool last) override {
        if (!started_) {
            stream_.allocator = &kAllocator;
            const lzma_ret status = lzma_stream_decoder(&stream_, UINT64_MAX, LZMA_CONCATENATED);
            if (status != LZMA_OK) {
                return status == LZMA_MEM_ERROR ? no_memory() : failed(kBadOptions);
            }
            started_ = true;
        }
        stream_.next_in = in;
        stream_.avail_in = in_len;
        stream_.next_out = out;
        stream_.avail_out = out_len;
        lzma_ret status = lzma_code(&stream_, last ? LZMA_FINISH : LZMA_RUN);
        // At the end, a call that makes no progress only tells so at the
        // next: a stream cut short, or whole.
        while (last && status == LZMA_OK && stream_.avail_out > 0) {
            status = lzma_code(&stream_, LZMA_FINISH);
        }
        used = in_len - stream_.avail_in;
        made = out_len - stream_.avail_out;
        switch (status) {
            case LZMA_STREAM_END:
                return DecodeEnd::kEnd;
            case LZMA_OK:
                return DecodeEnd::kMore;
            case LZMA_BUF_ERROR:
                // No progress is possible: at the end of the input, a stream
                // cut short.
                return last ? failed(kTruncated) : DecodeEnd::kMore;
            case LZMA_MEM_ERROR:
                return no_memory();
            case LZMA_FORMAT_ERROR:
                return failed(kBadFormat);
            case LZMA_OPTIONS_ERROR:
                return failed(kBadOptions);
            default:
                return failed(kBadData);
        }
    }

private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool started_ = false;
};

}  // namespace

Decompressor *make_xz_decompressor() { return new_decoder<XzDecoder>(); }

#else

Decompressor *make_xz_decompressor() { return nullptr; }

#endif

}  // namespace cf

// xz, every stream of the file (and the padding between them), over
// liblzma; on several threads, the blocks whose headers tell their sizes
// are decoded at once.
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

// The memory that the blocks decoded at once may take, each thread's block
// and dictionary and the texts that wait to be handed out: beyond it
// liblzma decodes on fewer threads, down to one, which streams, so that a
// huge block never lives in memory whole. 64 MiB a thread holds a block of
// the default level (24 MiB of text, 8 MiB of dictionary) with room to
// spare; 96 measured no faster on such a file, 40 as fast.
constexpr std::uint64_t kThreadMemory = std::uint64_t{64} << 20;

std::uint64_t threading_memory(unsigned threads) {
    const std::uint64_t wanted = kThreadMemory * threads;
    const std::uint64_t quarter = lzma_physmem() / 4;  // 0 when unknown
    return quarter != 0 && quarter < wanted ? quarter : wanted;
}

class XzDecoder final : public Decompressor {
public:
    explicit XzDecoder(unsigned threads) : threads_(threads) {}
    ~XzDecoder() override { lzma_end(&stream_); }
    XzDecoder(const XzDecoder &) = delete;
    XzDecoder &operator=(const XzDecoder &) = delete;

    DecodeEnd decode(const unsigned char *in, std::size_t in_len, std::size_t &used, unsigned char *out,
                     std::size_t out_len, std::size_t &made, bool last) override {
        if (!started_) {
            stream_.allocator = &kAllocator;
            const lzma_ret status = start();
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
    // Without LZMA_FAIL_FAST the threads hand out all the text before a
    // fault, in order, and then the fault, as one thread would.
    lzma_ret start() {
        if (threads_ <= 1) {
            return lzma_stream_decoder(&stream_, UINT64_MAX, LZMA_CONCATENATED);
        }
        lzma_mt options{};
        options.flags = LZMA_CONCATENATED;
        options.threads = threads_;
        options.timeout = 0;  // wait for the threads as long as they take
        options.memlimit_threading = threading_memory(threads_);
        options.memlimit_stop = UINT64_MAX;
        return lzma_stream_decoder_mt(&stream_, &options);
    }

    const unsigned threads_;
    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool started_ = false;
};

}  // namespace

Decompressor *make_xz_decompressor(unsigned threads) {
    void *memory = allocate(sizeof(XzDecoder));
    return memory != nullptr ? new (memory) XzDecoder(threads) : nullptr;
}

#else

Decompressor *make_xz_decompressor(unsigned /*threads*/) { return nullptr; }

#endif

}  // namespace cf

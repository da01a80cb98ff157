// bzip2, every stream of the file, over libbz2.
#include "input/decompressor.h"

#ifdef CF_HAVE_BZIP2
#include <bzlib.h>

#include <climits>
#endif

namespace cf {

#ifdef CF_HAVE_BZIP2

namespace {

// Decodes bzip2 data piece by piece, taking whatever input and output room the caller has and
// reporting how much of each was used. The libbz2 state lives on between calls, with one flag for
// an open stream and one for a stream just ended, so streams set end to end decode as one. Library
// memory comes from the module's allocator.
const Fault kTruncated = CF_FAULT("bzip2: unexpected end of data");
const Fault kBadHeader = CF_FAULT("bzip2: bad magic number");
const Fault kBadData = CF_FAULT("bzip2: data integrity (CRC) error in data");

// Both factors are widened first, so the product is not computed in int.
void *bz_allocate(void * /*opaque*/, int items, int size) {
    return allocate(static_cast<std::size_t>(items) * static_cast<std::size_t>(size));
}
void bz_release(void * /*opaque*/, void *block) { release(block); }

class Bzip2Decoder final : public Decompressor {
public:
    ~Bzip2Decoder() override { end_stream(); }

    // kMore means that the output is full or the input used up; the caller goes on from used and
    // made. Set last once no input follows.
    DecodeEnd decode(const unsigned char *in, std::size_t in_len, std::size_t &used, unsigned char *out,
                     std::size_t out_len, std::size_t &made, bool last) override {
        used = 0;
        made = 0;
        for (;;) {
            if (!started_) {
                // Input may end only between streams. Before the first one stream_done_ is false,
                // so empty input opens a stream and, with last set and output room left, fails as
                // truncated.
                if (used == in_len && stream_done_) {
                    return last ? DecodeEnd::kEnd : DecodeEnd::kMore;
                }
                stream_ = bz_stream{};
                stream_.bzalloc = bz_allocate;
                stream_.bzfree = bz_release;
                const int status = BZ2_bzDecompressInit(&stream_, 0, 0);
                if (status != BZ_OK) {
                    return status == BZ_MEM_ERROR ? no_memory() : failed(kBadData);
                }
                started_ = true;
                stream_done_ = false;
            }
            // libbz2 counts in unsigned int, so larger buffers go through in parts, one per turn
            // of the loop.
            const std::size_t in_part = in_len - used < kPart ? in_len - used : kPart;
            const std::size_t out_part = out_len - made < kPart ? out_len - made : kPart;
            stream_.next_in = const_cast<char *>(reinterpret_cast<const char *>(in + used));
            stream_.avail_in = static_cast<unsigned>(in_part);
            stream_.next_out = reinterpret_cast<char *>(out + made);
            stream_.avail_out = static_cast<unsigned>(out_part);
            const int status = BZ2_bzDecompress(&stream_);
            // avail_in now holds what was left over: a part of 1000 bytes with 200 left adds 800.
            used += in_part - stream_.avail_in;
            made += out_part - stream_.avail_out;
            if (status == BZ_STREAM_END) {
                end_stream();
                stream_done_ = true;
                // Bytes after the end must begin another stream; other data there fails with the
                // bad magic number.
                continue;
            }
            if (status != BZ_OK) {
                return status == BZ_MEM_ERROR          ? no_memory()
                       : status == BZ_DATA_ERROR_MAGIC ? failed(kBadHeader)
                                                       : failed(kBadData);
            }
            // Tested before the input, because libbz2 may still hold output when all input is
            // used, and that is not yet truncation.
            if (made == out_len) {
                return DecodeEnd::kMore;
            }
            if (used == in_len) {
                return last ? failed(kTruncated) : DecodeEnd::kMore;
            }
        }
    }

private:
    static constexpr std::size_t kPart = static_cast<std::size_t>(INT_MAX);

    // The flag lets both decode and the destructor call this without ending a stream twice.
    void end_stream() {
        if (started_) {
            (void)BZ2_bzDecompressEnd(&stream_);
            started_ = false;
        }
    }

    bz_stream stream_{};
    bool started_ = false;
    bool stream_done_ = false;
};

}  // namespace

Decompressor *make_bzip2_decompressor() { return new_decoder<Bzip2Decoder>(); }

#else

Decompressor *make_bzip2_decompressor() { return nullptr; }

#endif

}  // namespace cf

// gzip, every member of the file, over ISA-L's streaming inflater (igzip),
// which inflates several times faster than zlib on text.
#include "input/decompressor.h"

#ifdef CF_HAVE_GZIP
#include <isa-l/igzip_lib.h>

#include <cstdint>
#endif

namespace cf {

#ifdef CF_HAVE_GZIP

namespace {

const Fault kTruncated = CF_FAULT("gzip: unexpected end of data");
const Fault kBadHeader = CF_FAULT("gzip: invalid header");
const Fault kBadMethod = CF_FAULT("gzip: unknown compression method");
const Fault kBadData = CF_FAULT("gzip: invalid compressed data");
const Fault kBadCheck = CF_FAULT("gzip: invalid compressed data--crc error");

class GzipDecoder final : public Decompressor {
public:
    GzipDecoder() { start_member(); }

    DecodeEnd decode(const unsigned char *in, std::size_t in_len, std::size_t &used, unsigned char *out,
                     std::size_t out_len, std::size_t &made, bool last) override {
        used = 0;
        made = 0;
        for (;;) {
            if (member_done_) {
                if (used == in_len) {
                    return last ? DecodeEnd::kEnd : DecodeEnd::kMore;
                }
                start_member();  // another member follows
            }
            // ISA-L counts in 32 bits: the buffers are handed on in parts.
            const std::size_t in_part = in_len - used < kPart ? in_len - used : kPart;
            const std::size_t out_part = out_len - made < kPart ? out_len - made : kPart;
            state_.next_in = const_cast<unsigned char *>(in + used);
            state_.avail_in = static_cast<std::uint32_t>(in_part);
            state_.next_out = out + made;
            state_.avail_out = static_cast<std::uint32_t>(out_part);
            const int status = isal_inflate(&state_);
            // After an error the counts left in the state may be past the
            // buffers: the input is then all taken, and the text made stays
            // within its room.
            if (status != ISAL_DECOMP_OK || state_.avail_in > in_part || state_.avail_out > out_part) {
                used = in_len;
                made += state_.avail_out <= out_part ? out_part - state_.avail_out : 0;
                return failed(status != ISAL_DECOMP_OK ? fault_of(status) : kBadData);
            }
            used += in_part - state_.avail_in;
            made += out_part - state_.avail_out;
            if (state_.block_state == ISAL_BLOCK_FINISH) {
                member_done_ = true;
                continue;
            }
            if (made == out_len) {
                return DecodeEnd::kMore;  // more may wait for room
            }
            if (used == in_len) {
                return last ? failed(kTruncated) : DecodeEnd::kMore;
            }
        }
    }

private:
    static constexpr std::size_t kPart = std::size_t{1} << 30;

    void start_member() {
        isal_inflate_init(&state_);
        state_.crc_flag = ISAL_GZIP;
        member_done_ = false;
    }
    static const Fault &fault_of(int status) {
        switch (status) {
            case ISAL_INVALID_WRAPPER:
                return kBadHeader;
            case ISAL_UNSUPPORTED_METHOD:
                return kBadMethod;
            case ISAL_INCORRECT_CHECKSUM:
                return kBadCheck;
            default:
                return kBadData;
        }
    }

    inflate_state state_{};
    bool member_done_ = false;
};

}  // namespace

Decompressor *make_gzip_decompressor() { return new_decoder<GzipDecoder>(); }

#else

Decompressor *make_gzip_decompressor() { return nullptr; }

#endif

}  // namespace cf

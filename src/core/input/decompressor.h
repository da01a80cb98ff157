// The decoders of compressed input: the format told by its magic bytes, and
// a push-style decoder of each (compressed bytes in, text bytes out, and an
// explicit end that tells a truncated stream from a whole one).
#ifndef COMPT_FREQUENCE_DECOMPRESSOR_H
#define COMPT_FREQUENCE_DECOMPRESSOR_H

#include <cstddef>
#include <new>

#include "alloc.h"
#include "failure.h"

namespace cf {

enum class Compression { kNone, kGzip, kBzip2, kXz, kZstd };

// The bytes that recognise() needs to tell every format.
inline constexpr std::size_t kMagicBytes = 6;

// The format whose magic number `bytes` starts with; kNone when it starts
// with none (fewer bytes than a magic number included).
Compression recognise(const unsigned char *bytes, std::size_t n);

// Whether the file is a regular file whose first bytes are a magic number
// of compressed input; one that cannot be opened or read is not.
bool compressed_file(const char *filename);
// The format of such a file; kNone for any other.
Compression file_compression(const char *filename);

// "gzip", "bzip2", "xz", "zstd"; "" for kNone.
const char *compression_name(Compression format);

// The formats this build decodes, by name, blank-separated ("gzip bzip2 xz
// zstd"); "" for none. A static string.
const char *compression_formats();

// Why a stream cannot be decoded: its text, the format's name first
// ("gzip: unexpected end of data"), and the messages of the embeddable
// interface that carry it, about a file (%s) or standard input.
struct Fault {
    const char *text;
    const char *in_file;
    const char *in_stdin;
};
#define CF_FAULT(reason)                                                                                              \
    ::cf::Fault {                                                                                                     \
        reason, "Erreur : " reason ", dans le fichier %s.\n", "Erreur : " reason ", dans l'entr\303\251e standard.\n" \
    }

// The failure of a corrupt stream called `name` (null: standard input).
inline Failure corrupt_failure(const Fault &fault, const char *name, cf_status status = CF_ERROR_CORRUPT) {
    return Failure{status, 0, name != nullptr ? fault.in_file : fault.in_stdin, name};
}

// What a step of decoding came to.
enum class DecodeEnd {
    kMore,   // all it could do with what it was given: more input or room, please
    kEnd,    // the last input is decoded, and ended after a whole member or frame
    kFault,  // the stream is corrupt or truncated: fault() says how
};

class Decompressor {
public:
    virtual ~Decompressor() = default;
    Decompressor(const Decompressor &) = delete;
    Decompressor &operator=(const Decompressor &) = delete;

    // Decodes from in[0, in_len) into out[0, out_len), setting `used` and
    // `made` to the bytes taken and written. `last` says that no input
    // follows `in`. Output that found no room waits for the next call, which
    // may then give no input. After kFault, the text before the fault is
    // what was made; nothing more is.
    virtual DecodeEnd decode(const unsigned char *in, std::size_t in_len, std::size_t &used, unsigned char *out,
                             std::size_t out_len, std::size_t &made, bool last) = 0;
    // Set after kFault.
    const Fault *fault() const { return fault_; }
    // After kFault: the decoder ran out of memory, which is no fault of the
    // stream.
    bool out_of_memory() const { return out_of_memory_; }

protected:
    Decompressor() = default;
    DecodeEnd failed(const Fault &fault) {
        fault_ = &fault;
        return DecodeEnd::kFault;
    }
    DecodeEnd no_memory() {
        out_of_memory_ = true;
        return DecodeEnd::kFault;
    }

private:
    const Fault *fault_ = nullptr;
    bool out_of_memory_ = false;
};

// A decoder of `format` (not kNone), or null: with `missing` set when this
// build lacks the format (the failure then is CF_ERROR_UNSUPPORTED, its
// message naming the format), else left null as memory ran out. Released by
// destroy_decompressor. With `threads` above one, the independent frames of
// a zstd stream, and the blocks of an xz stream whose headers tell their
// sizes, are decoded on that many threads of the decoder's own, the text
// handed out in order as one thread makes it.
Decompressor *make_decompressor(Compression format, const Fault *&missing, unsigned threads = 1);
void destroy_decompressor(Decompressor *decoder);

// The decoders of each format, in files of their own; null when memory ran
// out, or when the build lacks them.
Decompressor *make_gzip_decompressor();
Decompressor *make_bzip2_decompressor();
Decompressor *make_xz_decompressor(unsigned threads);
Decompressor *make_zstd_decompressor();
Decompressor *make_zstd_frames_decompressor(unsigned threads);

// A decoder object in memory from the module's allocator; null when there
// is none. destroy_decompressor releases it.
template <class Decoder>
Decoder *new_decoder() {
    void *memory = allocate(sizeof(Decoder));
    return memory != nullptr ? new (memory) Decoder() : nullptr;
}

}  // namespace cf

#endif

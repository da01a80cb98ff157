// The format of compressed input told by its magic bytes, and the decoder
// made for it.
#include "input/decompressor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "input/file_range.h"

namespace cf {

// Tells a compression format by a file's first bytes and makes the decoder for it. The same
// magic-byte rules serve bytes in memory and, through file_compression, a named file;
// make_decompressor then maps the format to its maker. Each rule checks n before it looks at a
// byte, so input too short for a magic number counts as uncompressed.
Compression recognise(const unsigned char *bytes, std::size_t n) {
    static const unsigned char kXzMagic[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
    static const unsigned char kZstdMagic[] = {0x28, 0xB5, 0x2F, 0xFD};
    if (n >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) {
        return Compression::kGzip;
    }
    // The digit keeps out text that merely begins alike: "BZhello" has 'e' in fourth place and is
    // not bzip2.
    if (n >= 4 && std::memcmp(bytes, "BZh", 3) == 0 && bytes[3] >= '1' && bytes[3] <= '9') {
        return Compression::kBzip2;
    }
    if (n >= sizeof kXzMagic && std::memcmp(bytes, kXzMagic, sizeof kXzMagic) == 0) {
        return Compression::kXz;
    }
    // A zstd frame, or a skippable frame (magic 0x184D2A50 to 0x184D2A5F,
    // little-endian), which a zstd stream may begin with.
    if (n >= 4 && (std::memcmp(bytes, kZstdMagic, 4) == 0 ||
                   ((bytes[0] & 0xF0) == 0x50 && bytes[1] == 0x2A && bytes[2] == 0x4D && bytes[3] == 0x18))) {
        return Compression::kZstd;
    }
    return Compression::kNone;
}

// These names must match the words in compression_formats, because make_decompressor looks for one
// in the other.
const char *compression_name(Compression format) {
    switch (format) {
        case Compression::kGzip:
            return "gzip";
        case Compression::kBzip2:
            return "bzip2";
        case Compression::kXz:
            return "xz";
        case Compression::kZstd:
            return "zstd";
        case Compression::kNone:
            break;
    }
    return "";
}

// A build with gzip and zstd alone joins " gzip zstd" and returns "gzip zstd"; one with no format
// returns an empty string.
const char *compression_formats() {
    // Joined at compile time, each with a blank before it, then the first
    // blank skipped.
    static const char kFormats[] =
        ""
#ifdef CF_HAVE_GZIP
        " gzip"
#endif
#ifdef CF_HAVE_BZIP2
        " bzip2"
#endif
#ifdef CF_HAVE_XZ
        " xz"
#endif
#ifdef CF_HAVE_ZSTD
        " zstd"
#endif
        ;
    // Constant in each build, not the same in all of them.
    // cppcheck-suppress knownConditionTrueFalse
    return kFormats[0] == ' ' ? kFormats + 1 : kFormats;
}

bool compressed_file(const char *filename) { return file_compression(filename) != Compression::kNone; }

// Failures are not reported: a file that cannot be examined counts as uncompressed. Pipes and
// devices are turned away before open, since opening a pipe can block and reading it would consume
// its data.
Compression file_compression(const char *filename) {
    struct stat info {};
    if (stat(filename, &info) != 0 || !S_ISREG(info.st_mode)) {
        return Compression::kNone;
    }
    const int fd = open(filename, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Compression::kNone;
    }
    unsigned char magic[kMagicBytes] = {};
    std::size_t got = 0;
    // A read may return less than was asked, so the loop goes on until the buffer is full, the
    // file ends or a read fails. Only the bytes that arrived are judged.
    while (got < sizeof magic) {
        const long n = read_at(fd, magic + got, sizeof magic - got, got, false);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    (void)close(fd);  // read only: nothing to lose
    return recognise(magic, got);
}

namespace {

const Fault kNoGzip = CF_FAULT("gzip: not in this build");
const Fault kNoBzip2 = CF_FAULT("bzip2: not in this build");
const Fault kNoXz = CF_FAULT("xz: not in this build");
const Fault kNoZstd = CF_FAULT("zstd: not in this build");

}  // namespace

// A null result with missing set means that this build lacks the format; with missing null, the
// decoder could not be made or the format is kNone. The thread count matters to xz and zstd only.
Decompressor *make_decompressor(Compression format, const Fault *&missing, unsigned threads) {
    Decompressor *decoder = nullptr;
    const Fault *lacked = nullptr;
    switch (format) {
        case Compression::kGzip:
            decoder = make_gzip_decompressor();
            lacked = &kNoGzip;
            break;
        case Compression::kBzip2:
            decoder = make_bzip2_decompressor();
            lacked = &kNoBzip2;
            break;
        case Compression::kXz:
            decoder = make_xz_decompressor(threads);
            lacked = &kNoXz;
            break;
        case Compression::kZstd:
            decoder = threads > 1 ? make_zstd_frames_decompressor(threads) : make_zstd_decompressor();
            lacked = &kNoZstd;
            break;
        case Compression::kNone:
            break;
    }
    missing = nullptr;
    // Without gzip in the build, "gzip" is not in the list and missing becomes kNoGzip. No format
    // name contains another, so a substring search is enough. The empty name of kNone is found in
    // any list, which leaves missing null.
    if (decoder == nullptr && std::strstr(compression_formats(), compression_name(format)) == nullptr) {
        missing = lacked;
    }
    return decoder;
}

// The destructor is called by hand because the memory goes back through release, not delete. Null
// is accepted.
void destroy_decompressor(Decompressor *decoder) {
    if (decoder != nullptr) {
        decoder->~Decompressor();
        release(decoder);
    }
}

}  // namespace cf

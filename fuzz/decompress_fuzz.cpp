// Fuzz target: random bytes behind the magic number of each compressed
// format. Each decoder, fed the bytes in chunks of the sizes that the input
// chooses, with room for output of other sizes, must reach the same end as
// when fed them all at once, and of a whole stream make the same text; and the library's stream
// reader must fail only as a corrupt input, never report success for input
// that the decoder refuses, and leave a valid table.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compt_frequence.h"
#include "input/decompressor.h"

namespace {

struct Decoded {
    std::string text;
    cf::DecodeEnd end = cf::DecodeEnd::kMore;
    const cf::Fault *fault = nullptr;
};

// Decodes `in` in chunks of `in_step` bytes into room of `out_step` bytes
// (each at least 1), the end told with the last bytes or, with
// `empty_end`, by a call without input; stops after a little more text than any seed makes,
// as a bomb would go on.
Decoded decode(cf::Compression format, const std::string &in, std::size_t in_step, std::size_t out_step,
               bool empty_end) {
    Decoded result;
    const cf::Fault *missing = nullptr;
    cf::Decompressor *decoder = cf::make_decompressor(format, missing);
    if (decoder == nullptr) {
        std::abort();  // every format is built for fuzzing, memory aplenty
    }
    std::string room(out_step, '\0');
    std::size_t at = 0;
    unsigned idle = 0;
    while (result.end == cf::DecodeEnd::kMore && result.text.size() < (1U << 20)) {
        const std::size_t chunk = in.size() - at < in_step ? in.size() - at : in_step;
        // The end told with the last bytes, or by a call without input, as
        // a pipe tells it.
        const bool last = empty_end ? at == in.size() : at + chunk == in.size();
        std::size_t used = 0;
        std::size_t made = 0;
        result.end = decoder->decode(reinterpret_cast<const unsigned char *>(in.data()) + at, chunk, used,
                                     reinterpret_cast<unsigned char *>(&room[0]), room.size(), made, last);
        if (used > chunk || made > room.size()) {
            std::abort();
        }
        at += used;
        result.text.append(room, 0, made);
        // A decoder that takes nothing and makes nothing at the end, twice,
        // would make callers spin.
        idle = used == 0 && made == 0 && last ? idle + 1 : 0;
        if (idle > 2) {
            std::abort();
        }
    }
    result.fault = decoder->fault();
    if ((result.end == cf::DecodeEnd::kFault) != (result.fault != nullptr)) {
        std::abort();
    }
    cf::destroy_decompressor(decoder);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    static const std::string kMagic[] = {std::string("\x1f\x8b", 2), "BZh9", std::string("\xfd\x37zXZ\x00", 6),
                                         std::string("\x28\xb5\x2f\xfd", 4)};
    static const cf::Compression kFormats[] = {cf::Compression::kGzip, cf::Compression::kBzip2, cf::Compression::kXz,
                                               cf::Compression::kZstd};
    const std::size_t which = data[0] % 4;
    const std::size_t in_step = 1 + data[1] % 61;
    const std::size_t out_step = 1 + data[2] % 97;
    // Seeds that are whole compressed files keep their own magic number.
    const std::string rest(reinterpret_cast<const char *>(data) + 3, size - 3);
    const bool empty_end = (data[1] & 0x40) != 0;
    const std::string in =
        cf::recognise(reinterpret_cast<const unsigned char *>(rest.data()), rest.size()) == kFormats[which]
            ? rest
            : kMagic[which] + rest;
    const Decoded whole = decode(kFormats[which], in, in.size() + 1, 1 << 16, false);
    const Decoded chunked = decode(kFormats[which], in, in_step, out_step, empty_end);
    // Of corrupt input, how much text comes before the fault is found, and
    // which fault (a header read whole or in parts), depends on the chunks.
    if (whole.text.size() < (1U << 20) && chunked.text.size() < (1U << 20) &&
        (whole.end != chunked.end || (whole.end == cf::DecodeEnd::kEnd && whole.text != chunked.text))) {
        std::abort();
    }
    if (whole.text.size() >= (1U << 20)) {
        return 0;  // a bomb: the stream reader would read on
    }
    // The stream reader over the same bytes.
    std::FILE *stream = fmemopen(const_cast<char *>(in.data()), in.size(), "r");
    if (stream == nullptr) {
        std::abort();
    }
    FrequencyCounter table;
    init_frequency_counter(&table);
    cf_options options;
    cf_options_init(&options);
    options.decompress = 1;
    options.threads = 1 + data[1] % 2;
    cf_error error{};
    const cf_status status = cf_count_stream_ex(&table, stream, "in", &options, &error);
    std::fclose(stream);
    const bool corrupt = whole.end == cf::DecodeEnd::kFault;
    if ((status == CF_ERROR_CORRUPT) != corrupt || (status != CF_OK && status != CF_ERROR_CORRUPT) || table.count < 0 ||
        (table.count > 0 && table.words == nullptr)) {
        std::abort();
    }
    cf_release(&table);
    return 0;
}

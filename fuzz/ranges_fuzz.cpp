// Fuzz target: any bytes as a file, cut at the offsets that the first bytes
// give. The ranges counted one by one and merged in order, the file on
// three threads (this build cuts it into pieces of a few dozen bytes), and
// the same bytes as a stream on three threads must all leave the table that
// one count of the whole file leaves.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compt_frequence.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const cf_fuzz::CutText cut = cf_fuzz::cut_text(data, size);
    const std::string file = cf_fuzz::scratch_dir() + "/ranges.txt";
    cf_fuzz::write_file(file, cut.text, cut.length);

    FrequencyCounter whole;
    init_frequency_counter(&whole);
    cf_fuzz::check(cf_count_file(&whole, file.c_str(), nullptr));

    FrequencyCounter merged;
    init_frequency_counter(&merged);
    cf_fuzz::count_ranges(&merged, file, cut.cuts, nullptr);
    cf_fuzz::expect_same(merged, whole);

    cf_options options;
    cf_options_init(&options);
    options.threads = 3;
    FrequencyCounter threaded;
    init_frequency_counter(&threaded);
    const char *names[] = {file.c_str(), file.c_str()};
    cf_fuzz::check(cf_count_files(&threaded, names, 1, &options, nullptr));
    cf_fuzz::expect_same(threaded, whole);
    cf_release(&threaded);

    std::FILE *stream = std::fopen(file.c_str(), "r");
    if (stream == nullptr) {
        std::abort();
    }
    cf_fuzz::check(cf_count_stream_ex(&threaded, stream, nullptr, &options, nullptr));
    std::fclose(stream);
    cf_fuzz::expect_same(threaded, whole);

    cf_release(&threaded);
    cf_release(&merged);
    cf_release(&whole);
    return 0;
}

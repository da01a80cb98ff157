// Fuzz target: any bytes as a file, random n-gram orders and cut points
// from the first bytes. The ranges counted one by one and merged in order,
// and the file on three threads (this build cuts it into pieces of a few
// dozen bytes), must leave the table that one count of the whole text
// leaves, in either word rule.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "compt_frequence.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first byte: the orders and the rule; the rest, a text and its
    // cut points (see cut_text).
    cf_options options;
    cf_options_init(&options);
    const unsigned low = 1 + data[0] % 8;
    const unsigned span = (data[0] >> 3) % 3;
    options.ngram_min = low;
    options.ngram_max = low + span > 8 ? 8 : low + span;
    options.flags = (data[0] & 0x80) != 0 && cf_unicode_version() != nullptr ? CF_UNICODE : 0;
    const cf_fuzz::CutText cut = cf_fuzz::cut_text(data + 1, size - 1);
    const std::string file = cf_fuzz::scratch_dir() + "/ngrams.txt";
    cf_fuzz::write_file(file, cut.text, cut.length);

    FrequencyCounter whole;
    init_frequency_counter(&whole);
    cf_fuzz::check(cf_count_text_ex(&whole, reinterpret_cast<const char *>(cut.text), cut.length, &options, nullptr));

    FrequencyCounter merged;
    init_frequency_counter(&merged);
    cf_fuzz::count_ranges(&merged, file, cut.cuts, &options);
    cf_fuzz::expect_same(merged, whole);

    options.threads = 3;
    FrequencyCounter threaded;
    init_frequency_counter(&threaded);
    const char *name = file.c_str();
    cf_fuzz::check(cf_count_files(&threaded, &name, 1, &options, nullptr));
    cf_fuzz::expect_same(threaded, whole);

    cf_release(&threaded);
    cf_release(&merged);
    cf_release(&whole);
    return 0;
}

// Fuzz target: any bytes as a corpus read by the word-boundary rule. The
// first bytes give cut points; the rest, counted at once from memory, must
// leave the table that the file leaves counted whole, cut into ranges at
// those points and merged in order, on three threads (this build cuts it
// into pieces of a few dozen bytes), from a pipe in short pieces, and the
// text counted line by line: a line feed ends every word in every script.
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
    if (cf_icu_version() == nullptr) {
        std::abort();  // the fuzz build must have the rule
    }
    if (size == 0) {
        return 0;
    }
    const std::size_t cut_bytes = data[0] % 8 < size - 1 ? data[0] % 8 : size - 1;
    const std::uint8_t *bytes = data + 1 + cut_bytes;
    const std::size_t length = size - 1 - cut_bytes;
    const char *text = reinterpret_cast<const char *>(bytes);
    std::vector<unsigned long long> cuts = {0};
    for (std::size_t i = 0; i < cut_bytes; ++i) {
        const unsigned long long at = length * data[1 + i] / 255;
        if (at > cuts.back()) {
            cuts.push_back(at);
        }
    }
    cf_options options;
    cf_options_init(&options);
    options.words = CF_WORDS_BOUNDARIES;

    FrequencyCounter expected;
    init_frequency_counter(&expected);
    cf_fuzz::check(cf_count_text_ex(&expected, text, length, &options, nullptr));
    for (int i = 0; i < expected.count; ++i) {
        const std::size_t n = std::strlen(expected.words[i].word);
        if (n == 0 || n > 99) {
            std::abort();  // no empty word, none longer than 99 bytes
        }
    }

    FrequencyCounter lines;
    init_frequency_counter(&lines);
    for (std::size_t at = 0; at < length;) {
        const void *feed = std::memchr(text + at, '\n', length - at);
        const std::size_t end =
            feed == nullptr ? length : static_cast<std::size_t>(static_cast<const char *>(feed) - text) + 1;
        cf_fuzz::check(cf_count_text_ex(&lines, text + at, end - at, &options, nullptr));
        at = end;
    }
    cf_fuzz::expect_same(lines, expected);
    cf_release(&lines);

    const std::string file = cf_fuzz::scratch_dir() + "/boundaries.txt";
    cf_fuzz::write_file(file, bytes, length);
    FrequencyCounter whole;
    init_frequency_counter(&whole);
    const char *names[] = {file.c_str()};
    options.threads = 1;
    cf_fuzz::check(cf_count_files(&whole, names, 1, &options, nullptr));
    cf_fuzz::expect_same(whole, expected);
    cf_release(&whole);

    FrequencyCounter merged;
    init_frequency_counter(&merged);
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const unsigned long long span = i + 1 < cuts.size() ? cuts[i + 1] - cuts[i] : ~0ULL;
        FrequencyCounter part;
        init_frequency_counter(&part);
        cf_fuzz::check(cf_count_file_range(&part, file.c_str(), cuts[i], span, &options, nullptr));
        cf_fuzz::check(cf_merge(&merged, &part, nullptr));
        cf_release(&part);
    }
    cf_fuzz::expect_same(merged, expected);
    cf_release(&merged);

    options.threads = 3;
    FrequencyCounter threaded;
    init_frequency_counter(&threaded);
    cf_fuzz::check(cf_count_files(&threaded, names, 1, &options, nullptr));
    cf_fuzz::expect_same(threaded, expected);
    cf_release(&threaded);

    options.threads = 1;
    cf_fuzz::Trickle trickle(bytes, length);
    options.progress = &cf_fuzz::Trickle::report;
    options.progress_context = &trickle;
    FrequencyCounter piped;
    init_frequency_counter(&piped);
    cf_fuzz::check(cf_count_stream_ex(&piped, trickle.stream(), "pipe", &options, nullptr));
    cf_fuzz::expect_same(piped, expected);
    cf_release(&piped);
    cf_release(&expected);
    return 0;
}

// Times one reader of the library on one file and prints the seconds it
// took: the embeddable cf_count_file, the program's read_and_count_words
// (both of its passes, progress lines to /dev/null), its counting pass, or
// cf_count_stream_ex on the file on one thread, in the default mode
// (count-stream), the Unicode mode (count-unicode) or by the word-boundary
// rule (count-boundaries); or, once the file is counted and sorted,
// cf_write_results alone.
// Usage: reader_timing count-file|read-and-count|counting-pass|count-stream|count-unicode|count-boundaries FILE
//        reader_timing write-results FILE OUTPUT
#include <cstdio>
#include <cstring>
#include <ctime>

#include "compt_frequence.h"

namespace {

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char **argv) {
    const bool writing = argc == 4 && std::strcmp(argv[1], "write-results") == 0;
    if ((argc != 3 && !writing) || std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::fprintf(stderr,
                     "usage: reader_timing "
                     "count-file|read-and-count|counting-pass|count-stream|count-unicode|count-boundaries FILE\n"
                     "       reader_timing write-results FILE OUTPUT\n");
        return 2;
    }
    const char *mode = argv[1];
    const char *file = argv[2];
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    if (writing) {
        if (cf_count_file(&counter, file, nullptr) != CF_OK) {
            return 1;
        }
        sort_words_by_frequency(&counter);
    }
    const double start = now();
    if (writing) {
        if (cf_write_results(&counter, argv[3], nullptr) != CF_OK) {
            return 1;
        }
    } else if (std::strcmp(mode, "count-file") == 0) {
        if (cf_count_file(&counter, file, nullptr) != CF_OK) {
            return 1;
        }
    } else if (std::strcmp(mode, "read-and-count") == 0) {
        read_and_count_words(&counter, file);
    } else if (std::strcmp(mode, "count-stream") == 0 || std::strcmp(mode, "count-unicode") == 0 ||
               std::strcmp(mode, "count-boundaries") == 0) {
        std::FILE *stream = std::fopen(file, "rb");
        cf_options options;
        cf_options_init(&options);
        options.flags = std::strcmp(mode, "count-unicode") == 0 ? CF_UNICODE : 0;
        options.words = std::strcmp(mode, "count-boundaries") == 0 ? CF_WORDS_BOUNDARIES : CF_WORDS_BY_FLAGS;
        options.threads = 1;
        const cf_status status =
            stream != nullptr ? cf_count_stream_ex(&counter, stream, file, &options, nullptr) : CF_ERROR_OPEN;
        if (stream != nullptr) {
            (void)std::fclose(stream);
        }
        if (status != CF_OK) {
            return 1;
        }
    } else if (std::strcmp(mode, "counting-pass") == 0) {
        if (count_words_in_file(file) < 0) {
            return 1;
        }
    } else {
        return 2;
    }
    const double seconds = now() - start;
    cf_release(&counter);
    std::fprintf(stderr, "%.3f\n", seconds);
    return 0;
}

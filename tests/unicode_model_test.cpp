// The Unicode mode against an independent model: tests/unicode/model.py
// makes text of several scripts, combining marks, emoji, invalid bytes and
// every separator, and the table that Python's own Unicode tables give of
// it; the library must print that table byte for byte, from a file and
// from memory, its stop words filtered.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"

namespace {

using cf_test::read_file;
using cf_test::TempDir;

// The table's lines, as cf_write_results writes them.
std::string lines_of(FrequencyCounter *counter, const TempDir &dir) {
    sort_words_by_frequency(counter);
    const std::string out = dir.file("got.txt");
    EXPECT_EQ(cf_write_results(counter, out.c_str(), nullptr), CF_OK);
    return read_file(out);
}

class UnicodeModel : public testing::TestWithParam<int> {};

TEST_P(UnicodeModel, TablesMatchPythonsOwn) {
    if (cf_unicode_version() == nullptr) {
        GTEST_SKIP() << "built without the Unicode mode";
    }
    TempDir dir;
    const std::string seed = std::to_string(GetParam());
    const std::string command = std::string("/usr/bin/python3 ") + CF_UNICODE_MODEL + " " + seed + " " + dir.path();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string corpus = dir.file("corpus.txt");
    const std::string stop = dir.file("stop.txt");
    const std::string expected = read_file(dir.file("expected.txt"));
    ASSERT_GT(expected.size(), 1000U);
    cf_options options;
    cf_options_init(&options);
    options.flags = CF_UNICODE;

    FrequencyCounter from_file;
    init_frequency_counter(&from_file);
    std::FILE *stream = std::fopen(corpus.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(cf_count_stream_ex(&from_file, stream, "corpus.txt", &options, nullptr), CF_OK);
    std::fclose(stream);
    ASSERT_EQ(cf_filter_stop_words_ex(&from_file, stop.c_str(), &options, nullptr), CF_OK);
    EXPECT_EQ(lines_of(&from_file, dir), expected);
    cf_release(&from_file);

    FrequencyCounter from_memory;
    init_frequency_counter(&from_memory);
    const std::string text = read_file(corpus);
    ASSERT_EQ(cf_count_text_ex(&from_memory, text.data(), text.size(), &options, nullptr), CF_OK);
    ASSERT_EQ(cf_filter_stop_words_ex(&from_memory, stop.c_str(), &options, nullptr), CF_OK);
    EXPECT_EQ(lines_of(&from_memory, dir), expected);
    cf_release(&from_memory);
}

INSTANTIATE_TEST_SUITE_P(Seeds, UnicodeModel, testing::Range(1, 5));

}  // namespace

// The word-boundary rule against an independent model: tests/boundaries/
// model.py makes text of many scripts, some written without spaces, with
// punctuation, emoji, invalid bytes, long words and a long stretch without
// a line feed, and the table that ICU's own word iterator (PyICU) and
// Python's case folding give of it; the library must print that table byte
// for byte, from memory, from a stream and from the file on 1 to 17
// threads, its stop words filtered by the same rule. Seed 0 is every short
// line of ASCII letters, digits and punctuation, which the library cuts
// without ICU.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"

namespace {

using cf_test::read_file;
using cf_test::TempDir;

// The table's lines, as cf_write_results writes them, the table released.
std::string lines_of(FrequencyCounter *counter, const TempDir &dir) {
    sort_words_by_frequency(counter);
    const std::string out = dir.file("got.txt");
    EXPECT_EQ(cf_write_results(counter, out.c_str(), nullptr), CF_OK);
    cf_release(counter);
    return read_file(out);
}

class BoundariesModel : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (cf_icu_version() == nullptr) {
            GTEST_SKIP() << "built without the word-boundary rule";
        }
        if (std::system("/usr/bin/python3 -c 'import icu' 2>/dev/null") != 0) {
            GTEST_SKIP() << "no PyICU for /usr/bin/python3 (Debian's python3-icu)";
        }
        const std::string command = std::string("/usr/bin/python3 ") + CF_BOUNDARIES_MODEL + " " +
                                    std::to_string(GetParam()) + " " + dir_.path();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        corpus_ = dir_.file("corpus.txt");
        stop_ = dir_.file("stop.txt");
        expected_ = read_file(dir_.file("expected.txt"));
        ASSERT_GT(expected_.size(), 1000U);
        cf_options_init(&options_);
        options_.words = CF_WORDS_BOUNDARIES;
    }

    // The table left in `counter` once the stop words are filtered.
    std::string filtered(FrequencyCounter *counter) {
        EXPECT_EQ(cf_filter_stop_words_ex(counter, stop_.c_str(), &options_, nullptr), CF_OK);
        return lines_of(counter, dir_);
    }

    TempDir dir_;
    std::string corpus_;
    std::string stop_;
    std::string expected_;
    cf_options options_;
};

TEST_P(BoundariesModel, TablesMatchIcusOwnIterator) {
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    const std::string text = read_file(corpus_);
    ASSERT_EQ(cf_count_text_ex(&counter, text.data(), text.size(), &options_, nullptr), CF_OK);
    EXPECT_EQ(filtered(&counter), expected_) << "from memory";

    for (const unsigned threads : {1U, 4U}) {
        options_.threads = threads;
        init_frequency_counter(&counter);
        std::FILE *stream = std::fopen(corpus_.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(cf_count_stream_ex(&counter, stream, "corpus.txt", &options_, nullptr), CF_OK);
        std::fclose(stream);
        EXPECT_EQ(filtered(&counter), expected_) << "a stream on " << threads << " threads";
    }
}

TEST_P(BoundariesModel, EveryNumberOfThreadsGivesTheSameTable) {
    const char *names[] = {corpus_.c_str()};
    for (unsigned threads = 1; threads <= 17; ++threads) {
        options_.threads = threads;
        FrequencyCounter counter;
        init_frequency_counter(&counter);
        ASSERT_EQ(cf_count_files(&counter, names, 1, &options_, nullptr), CF_OK) << threads;
        ASSERT_EQ(filtered(&counter), expected_) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, BoundariesModel, testing::Range(0, 4));

}  // namespace

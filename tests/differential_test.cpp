// The fast readers and the stop-word filter against the plain reference:
// fscanf("%99s") tokens, normalize_word and record_word one token at a time,
// and the literal record-by-record filter, on seeded random corpora.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"

namespace {

using cf_test::make_table;
using cf_test::Records;
using cf_test::records_of;
using cf_test::TempDir;
using cf_test::write_file;

// Calls on_token with each token as the plain formatted read takes it: at
// most 99 bytes, the rest of a longer token skipped.
template <class OnToken>
void reference_tokens(const std::string &path, OnToken &&on_token) {
    std::FILE *file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char buffer[100];
    while (std::fscanf(file, "%99s", buffer) == 1) {
        on_token(buffer);
        if (std::fscanf(file, "%*[^ \t\n\v\f\r]") == EOF) {
            break;
        }
    }
    std::fclose(file);
}

class Corpus {
public:
    explicit Corpus(unsigned seed) : rng_(seed) {
        for (int i = 0; i < 400; ++i) {
            pool_.push_back(random_token());
        }
    }

    std::string text(std::size_t tokens) {
        std::string out;
        for (std::size_t i = 0; i < tokens; ++i) {
            // Mostly reuse tokens, the earlier ones more often, as in real text.
            if (pick(10) < 8) {
                const std::size_t limit = 1 + pick(pool_.size());
                out += pool_[pick(limit)];
            } else {
                out += random_token();
            }
            out += separator();
        }
        if (pick(2) == 0) {
            out += random_token();  // no whitespace after the last token
        }
        return out;
    }

    std::string random_token() {
        std::size_t len = 1 + pick(12);
        const std::size_t shape = pick(40);
        if (shape == 0) {
            len = 95 + pick(10);  // around the 99-byte cut
        } else if (shape == 1) {
            len = 100 + pick(300000);  // across read blocks
        }
        std::string token;
        for (std::size_t i = 0; i < len; ++i) {
            token += random_byte();
        }
        return token;
    }

private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    char random_byte() {
        static const std::string punct = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
        const std::size_t kind = pick(100);
        if (kind < 50) {
            return static_cast<char>('a' + pick(6));
        }
        if (kind < 65) {
            return static_cast<char>('A' + pick(6));
        }
        if (kind < 85) {
            return punct[pick(punct.size())];
        }
        if (kind < 93) {
            return static_cast<char>(0x80 + pick(128));
        }
        if (kind < 96) {
            return static_cast<char>('0' + pick(10));
        }
        if (kind < 98) {
            return static_cast<char>(1 + pick(8));  // control bytes that are no whitespace
        }
        return '\0';
    }

    std::string separator() {
        static const char spaces[] = {' ', '\t', '\n', '\v', '\f', '\r'};
        std::string sep(1, spaces[pick(6)]);
        while (pick(4) == 0) {
            sep += spaces[pick(6)];
        }
        return sep;
    }

    std::mt19937 rng_;
    std::vector<std::string> pool_;
};

class Differential : public testing::TestWithParam<unsigned> {
protected:
    TempDir dir;
    std::string corpus = dir.file("corpus.txt");
};

TEST_P(Differential, ReaderLeavesTheReferenceTable) {
    Corpus gen(GetParam());
    write_file(corpus, gen.text(20000 + GetParam() * 1000));
    const Records start = {{"aa", 2}, {"", 1}, {"aa", 5}, {std::string(120, 'b'), 1}, {"ab", 0}};
    for (const Records &before : {Records{}, start}) {
        FrequencyCounter expected = make_table(before);
        int tokens = 0;
        reference_tokens(corpus, [&](char *token) {
            normalize_word(token);
            record_word(&expected, token);
            ++tokens;
        });

        FrequencyCounter actual = make_table(before);
        testing::internal::CaptureStdout();
        read_and_count_words(&actual, corpus.c_str());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(records_of(actual), records_of(expected));
        EXPECT_EQ(count_words_in_file(corpus.c_str()), tokens);

        FrequencyCounter ngrams = make_table(before);
        read_and_count_ngrams(&ngrams, corpus.c_str(), tokens);
        EXPECT_EQ(records_of(ngrams), records_of(expected));

        cleanup_frequency_counter(&expected);
        cleanup_frequency_counter(&actual);
        cleanup_frequency_counter(&ngrams);
    }
}

TEST_P(Differential, FilterZeroesWhatTheLiteralFilterZeroes) {
    Corpus gen(GetParam());
    write_file(corpus, gen.text(5000));
    const std::string stop = dir.file("stop.txt");
    write_file(stop, gen.text(300));

    FrequencyCounter counter;
    init_frequency_counter(&counter);
    testing::internal::CaptureStdout();
    read_and_count_words(&counter, corpus.c_str());
    testing::internal::GetCapturedStdout();
    // Raw tokens too, so that stop words match words that hold capitals.
    reference_tokens(stop, [&](char *token) { record_word(&counter, token); });
    Records expected = records_of(counter);
    expected.emplace_back("aa", 3);  // a duplicate, which the filter zeroes too
    FrequencyCounter actual = make_table(expected);
    reference_tokens(stop, [&](const char *token) {
        for (auto &record : expected) {
            if (record.first == token) {
                record.second = 0;
            }
        }
    });
    filter_stop_words(&actual, stop.c_str());
    EXPECT_EQ(records_of(actual), expected);
    cleanup_frequency_counter(&actual);
    cleanup_frequency_counter(&counter);
}

INSTANTIATE_TEST_SUITE_P(Seeds, Differential, testing::Range(1U, 9U));

}  // namespace

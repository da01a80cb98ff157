// The fast readers and the stop-word filter, in both interfaces, against the
// plain reference: fscanf("%99s") tokens, normalize_word and record_word one
// token at a time, and the literal record-by-record filter, on seeded random
// corpora. Built again with one hash for every word, where words that share
// their first eight bytes or more meet in the index's probe chain.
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
        } else if (shape < 8) {
            return long_kin();
        }
        std::string token;
        for (std::size_t i = 0; i < len; ++i) {
            token += random_byte();
        }
        return token;
    }

    // Words past eight bytes that share their first eight bytes or more,
    // most of them with words of the same length: they differ in one byte
    // past the eighth, or only in their last one to three bytes.
    std::string long_kin() {
        std::string word = kin_stem(pick(kKinStems));
        if (word.size() > 8 && pick(3) == 0) {
            word[8 + pick(word.size() - 8)] = 'x';
        }
        for (std::size_t n = 1 + pick(3); n > 0; --n) {
            word += static_cast<char>('a' + pick(3));
        }
        if (pick(8) == 0) {
            word[0] = 'L';  // normalised to the same word
        }
        return word;
    }
    static constexpr std::size_t kKinStems = 5;
    static std::string kin_stem(std::size_t i) {
        static const std::size_t lengths[kKinStems] = {8, 15, 16, 24, 40};
        std::string stem;
        for (std::size_t k = 0; k < lengths[i]; ++k) {
            stem += static_cast<char>('l' + k % 8);
        }
        return stem;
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
            return static_cast<char>('A' + pick(26));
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

// The table that the reference makes of the corpus on top of `before`;
// `tokens` gets the number of tokens.
Records reference_table(const std::string &path, const Records &before, int &tokens) {
    FrequencyCounter table = make_table(before);
    tokens = 0;
    reference_tokens(path, [&](char *token) {
        normalize_word(token);
        record_word(&table, token);
        ++tokens;
    });
    Records records = records_of(table);
    cleanup_frequency_counter(&table);
    return records;
}

// Words the generator makes, as a table may already hold them: duplicates,
// a word no token can equal, and long kin (stored unpadded, as a caller's
// table holds them) that the corpus meets and misses.
Records prefilled_table() {
    Records records = {{"aa", 2}, {"", 1}, {"aa", 5}, {std::string(120, 'b'), 1}, {"ab", 0}};
    for (std::size_t i = 0; i < Corpus::kKinStems; ++i) {
        const std::string stem = Corpus::kin_stem(i);
        records.emplace_back(stem + "a", 3);
        records.emplace_back(stem + "ab", 1);
        records.emplace_back(stem + "zz", 4);
        records.emplace_back(stem + "a", 1);
    }
    return records;
}

TEST_P(Differential, ReadersLeaveTheReferenceTable) {
    Corpus gen(GetParam());
    const std::string text = gen.text(20000 + GetParam() * 1000);
    write_file(corpus, text);
    for (const Records &before : {Records{}, prefilled_table()}) {
        int tokens = 0;
        const Records expected = reference_table(corpus, before, tokens);
        EXPECT_EQ(count_words_in_file(corpus.c_str()), tokens);

        FrequencyCounter table = make_table(before);
        testing::internal::CaptureStdout();
        read_and_count_words(&table, corpus.c_str());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(records_of(table), expected) << "read_and_count_words";
        cleanup_frequency_counter(&table);

        table = make_table(before);
        read_and_count_ngrams(&table, corpus.c_str(), tokens);
        EXPECT_EQ(records_of(table), expected) << "read_and_count_ngrams";
        cleanup_frequency_counter(&table);

        table = make_table(before);
        EXPECT_EQ(cf_count_file(&table, corpus.c_str(), nullptr), CF_OK);
        EXPECT_EQ(records_of(table), expected) << "cf_count_file";
        cf_release(&table);

        // The same bytes from memory, NUL bytes and all.
        table = make_table(before);
        EXPECT_EQ(cf_count_text(&table, text.data(), text.size(), nullptr), CF_OK);
        EXPECT_EQ(records_of(table), expected) << "cf_count_text";
        cf_release(&table);
    }
}

#ifndef CF_LONG_SEEDS
// Inputs that end at every offset of a 64-byte group past the readers'
// 128 KiB block, in a token and after one: the bytes past the end of the
// last block, left from the block before, must count as whitespace.
TEST(BlockEdges, InputsEndingAtEveryOffsetOfAGroup) {
    const TempDir dir;
    const std::string corpus = dir.file("corpus.txt");
    std::string text;
    for (int i = 0; text.size() < (1U << 17) + 200; ++i) {
        text += "Word" + std::to_string(i % 13) + (i % 7 == 0 ? "\n" : " ");
    }
    for (std::size_t end = (1U << 17) + 1; end <= (1U << 17) + 130; ++end) {
        for (const char last : {'z', ' '}) {
            std::string input = text.substr(0, end);
            input.back() = last;
            write_file(corpus, input);
            int tokens = 0;
            const Records expected = reference_table(corpus, {}, tokens);
            EXPECT_EQ(count_words_in_file(corpus.c_str()), tokens) << end << " bytes";
            FrequencyCounter table;
            init_frequency_counter(&table);
            EXPECT_EQ(cf_count_file(&table, corpus.c_str(), nullptr), CF_OK);
            EXPECT_EQ(records_of(table), expected) << end << " bytes";
            cf_release(&table);
            EXPECT_EQ(cf_count_text(&table, input.data(), input.size(), nullptr), CF_OK);
            EXPECT_EQ(records_of(table), expected) << end << " bytes";
            cf_release(&table);
        }
    }
}
#endif

TEST_P(Differential, FiltersZeroWhatTheLiteralFilterZeroes) {
    Corpus gen(GetParam());
    write_file(corpus, gen.text(5000));
    const std::string stop = dir.file("stop.txt");
    write_file(stop, gen.text(300));

    int tokens = 0;
    Records expected = reference_table(corpus, prefilled_table(), tokens);
    // Raw tokens too, so that stop words match words that hold capitals.
    FrequencyCounter raw = make_table({});
    reference_tokens(stop, [&](const char *token) { record_word(&raw, token); });
    const Records raw_records = records_of(raw);
    cleanup_frequency_counter(&raw);
    expected.insert(expected.end(), raw_records.begin(), raw_records.end());
    const Records before = expected;
    reference_tokens(stop, [&](const char *token) {
        for (auto &record : expected) {
            if (record.first == token) {
                record.second = 0;
            }
        }
    });

    FrequencyCounter table = make_table(before);
    filter_stop_words(&table, stop.c_str());
    EXPECT_EQ(records_of(table), expected) << "filter_stop_words";
    cleanup_frequency_counter(&table);

    table = make_table(before);
    EXPECT_EQ(cf_filter_stop_words(&table, stop.c_str(), nullptr), CF_OK);
    EXPECT_EQ(records_of(table), expected) << "cf_filter_stop_words";
    cf_release(&table);
}

// Each seed has caught every fault that any seed caught: three run by
// default, five more in the long run.
#ifdef CF_LONG_SEEDS
INSTANTIATE_TEST_SUITE_P(Seeds, Differential, testing::Range(4U, 9U));
#else
INSTANTIATE_TEST_SUITE_P(Seeds, Differential, testing::Range(1U, 4U));
#endif

}  // namespace

// Word n-grams against a model over the word sequence: each token made a
// word alone (normalize_word, or the Unicode mode on the token by itself),
// the empty word and the stop words dropped, the n-grams of each input listed
// by their first word, then by order. Every counting function, on 1 to 17
// threads, byte ranges cut anywhere and merged in order, and (in the build
// that fails allocations) the prefix that a failure leaves.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"
#ifdef CF_ALLOCATION_FAULTS
#include "alloc.h"
#endif

namespace {

using cf_test::make_table;
using cf_test::Records;
using cf_test::records_of;
using cf_test::TempDir;
using cf_test::write_file;

// Both bounds are inclusive: {1, 3} asks for single words, pairs and triples. Nothing checks them
// here, because the misuse tests need pairs such as {3, 2} and {0, 9}.
struct Orders {
    unsigned min;
    unsigned max;
};

// The space and the bytes 9 to 13, whatever the locale. The unsigned parameter keeps bytes from
// 0x80 up from turning negative in the comparison.
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The word of one token, as the library makes it when the token stands alone.
std::string word_of(const std::string &token, bool unicode) {
    if (!unicode) {
        // The cut comes before normalisation: at the first NUL, or at 99 bytes. Without a NUL,
        // find returns npos and the 99 wins, so 150 letters q and a z become 99 letters q.
        std::string cut = token.substr(0, std::min<std::size_t>(token.find('\0'), 99));
        // normalize_word edits a C string in place, so it gets a writable copy with its
        // terminator.
        std::vector<char> buf(cut.begin(), cut.end());
        buf.push_back('\0');
        normalize_word(buf.data());
        return buf.data();
    }
    // In this mode the library supplies the word by counting the token alone, so the model checks
    // how words are sequenced, not how Unicode text is folded. A table without exactly one record
    // is read as the empty word, which words_of drops.
    cf_options options;
    cf_options_init(&options);
    options.flags = CF_UNICODE;
    FrequencyCounter table;
    init_frequency_counter(&table);
    EXPECT_EQ(cf_count_text_ex(&table, token.data(), token.size(), &options, nullptr), CF_OK);
    // The word is copied into a string before the release takes the table away.
    std::string word = table.count == 1 ? table.words[0].word : "";
    cf_release(&table);
    return word;
}

// The words of an input, in order; the Unicode mode splits at U+00A0 too.
std::vector<std::string> words_of(const std::string &text, bool unicode, const std::vector<std::string> &stop) {
    std::vector<std::string> words;
    std::string token;
    // Ends the token in progress. An empty token is skipped, so a run of separators yields no
    // word. Empty words and stop words are dropped here, before n-grams are formed, which makes
    // their neighbours adjacent: "cat the of sat" gives the pair "cat sat".
    auto end_token = [&] {
        if (!token.empty()) {
            const std::string word = word_of(token, unicode);
            // Stop words are compared after normalisation, so "The" is dropped by "the".
            if (!word.empty() && std::find(stop.begin(), stop.end(), word) == stop.end()) {
                words.push_back(word);
            }
        }
        token.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_space(static_cast<unsigned char>(text[i]))) {
            end_token();
        } else if (unicode && text.compare(i, 2, "\xC2\xA0") == 0) {
            end_token();
            // Steps over the second byte of U+00A0; the loop's own increment takes the first. At
            // the last byte of the text, compare sees one byte against two and does not match.
            ++i;
        } else {
            token += text[i];
        }
    }
    // The last token may have no separator after it.
    end_token();
    return words;
}

// The n-grams of the inputs, one per occurrence, in the table's order.
std::vector<std::string> ngrams_of(const std::vector<std::string> &texts, Orders orders, bool unicode,
                                   const std::vector<std::string> &stop = {}) {
    // Words are collected separately for each text, so no n-gram joins the end of one input to the
    // start of the next.
    std::vector<std::string> grams;
    for (const std::string &text : texts) {
        const std::vector<std::string> words = words_of(text, unicode, stop);
        for (std::size_t s = 0; s < words.size(); ++s) {
            // The order stops growing where the words run out. The words a and b with orders 1 to
            // 3 give "a", "a b" and "b", in that sequence, and no triple.
            for (unsigned n = orders.min; n <= orders.max && s + n <= words.size(); ++n) {
                std::string key = words[s];
                for (unsigned k = 1; k < n; ++k) {
                    key += ' ' + words[s + k];
                }
                grams.push_back(key);
            }
        }
    }
    return grams;
}

// The table of the first `count` occurrences, after the records of `before`.
Records table_of(const std::vector<std::string> &grams, std::size_t count, const Records &before = {}) {
    // Records of before keep their places and are added to; other n-grams are appended when first
    // met. A count smaller than grams.size() gives the table of a prefix: the first 2 of "a", "a
    // b", "b" leave one "a" and one "a b". This is what the interrupt and failure tests compare
    // against.
    Records table = before;
    for (std::size_t i = 0; i < count; ++i) {
        auto it = std::find_if(table.begin(), table.end(), [&](const auto &r) { return r.first == grams[i]; });
        if (it == table.end()) {
            table.emplace_back(grams[i], 1);
        } else {
            ++it->second;
        }
    }
    return table;
}

// A text of words from a small vocabulary (so that n-grams repeat), with
// the empty word, stop words, capitals, tokens of 99, 100 and 150 bytes, NULs
// and, for the Unicode mode, letters beyond ASCII and U+00A0.
std::string corpus(unsigned seed, std::size_t tokens, bool unicode) {
    // The generator's sequence is fixed by the C++ standard, and taking remainders avoids the
    // library distributions, whose results may differ between implementations. A seed therefore
    // gives the same text everywhere.
    std::mt19937 rng(seed);
    // The long entries sit around the 99-byte cut: 99 and 100 letters w give the same word, and 98
    // letters v and an s just fit. The one with a NUL needs its length given, or the string would
    // end at "nu".
    const std::vector<std::string> vocabulary = {"the",
                                                 "The",
                                                 "cat",
                                                 "sat",
                                                 "on",
                                                 "mat.",
                                                 "--",
                                                 "!",
                                                 "a",
                                                 "A,",
                                                 "(dog)",
                                                 "of",
                                                 "x",
                                                 std::string(99, 'w'),
                                                 std::string(100, 'w'),
                                                 std::string(150, 'q') + "z",
                                                 std::string("nu\0l", 4),
                                                 std::string(98, 'v') + "s",
                                                 "\"quote\"",
                                                 "..."};
    // Two spellings that differ in the case of É, a pair that sets ß against SS, a Greek word with
    // a capital, and two bytes that never occur in valid UTF-8.
    const std::vector<std::string> beyond = {"\303\211t\303\251",
                                             "\303\251t\303\251",
                                             "Stra\303\237e",
                                             "STRASSE",
                                             "\316\243\316\277\317\206\316\257\316\261",
                                             "\xff\xfe"};
    const char *const spaces[] = {" ", "  ", "\n", "\t", " \r\n"};
    std::string text;
    for (std::size_t i = 0; i < tokens; ++i) {
        // Without Unicode the short circuit draws no number, here or for the separator, so the
        // same seed gives different texts in the two modes.
        if (unicode && rng() % 4 == 0) {
            text += beyond[rng() % beyond.size()];
        } else {
            text += vocabulary[rng() % vocabulary.size()];
        }
        // A separator follows each token, the last included. A test that wants its text to end
        // inside a token has to add one.
        text += unicode && rng() % 7 == 0 ? "\xC2\xA0" : spaces[rng() % 5];
    }
    return text;
}

// Single orders and ranges, up to the highest order accepted, 8.
const Orders kOrders[] = {{1, 1}, {2, 2}, {3, 3}, {5, 5}, {1, 3}, {2, 4}, {1, 8}, {8, 8}};
// The model's copy of the stop list: it must name the same words as stop_table, or the model and
// the library drop different ones.
const std::vector<std::string> kStop = {"the", "of"};

// A table of the stop words, as cf-count builds it.
FrequencyCounter stop_table() { return make_table({{"the", 1}, {"of", 0}}); }

// cf_options_init runs first, so fields not set below keep the library's defaults. The options
// hold a pointer to the stop table, which must therefore live until the last count that uses them;
// null means no stop words.
cf_options options_for(Orders orders, bool unicode, unsigned threads, const FrequencyCounter *stop) {
    cf_options options;
    cf_options_init(&options);
    options.ngram_min = orders.min;
    options.ngram_max = orders.max;
    options.flags = unicode ? CF_UNICODE : 0;
    options.threads = threads;
    options.stop_words = stop;
    return options;
}

// The parameter chooses the mode: false counts bytes, true counts Unicode words.
class NgramModel : public testing::TestWithParam<bool> {
protected:
    TempDir dir;
    static bool unicode() { return GetParam(); }
    void SetUp() override {
        // A null version marks a build without the Unicode mode. Skipping from SetUp keeps the
        // test body from running.
        if (unicode() && cf_unicode_version() == nullptr) {
            GTEST_SKIP() << "no Unicode mode in this build";
        }
    }
};

// One text goes through memory, a stream and a file path, and each result is compared with the
// same model table, order of records included.
TEST_P(NgramModel, TextStreamAndFilesGiveTheModelsTable) {
    FrequencyCounter stops = stop_table();
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const std::string text = corpus(seed, 300, unicode());
        const std::string path = dir.file("in.txt");
        write_file(path, text);
        for (const Orders orders : kOrders) {
            for (const bool with_stop : {false, true}) {
                if (orders.max == 1 && !with_stop) {
                    continue;  // words alone: the word count, the empty word included
                }
                // The model is worked out once for each combination, ahead of the three counts, so
                // they are held to one expectation and not to each other.
                const Records want = [&] {
                    const auto grams =
                        ngrams_of({text}, orders, unicode(), with_stop ? kStop : std::vector<std::string>{});
                    return table_of(grams, grams.size());
                }();
                const cf_options options = options_for(orders, unicode(), 1, with_stop ? &stops : nullptr);
                const std::string what = "seed " + std::to_string(seed) + " orders " + std::to_string(orders.min) +
                                         "-" + std::to_string(orders.max) + (with_stop ? " stop" : "");
                FrequencyCounter table;
                init_frequency_counter(&table);
                ASSERT_EQ(cf_count_text_ex(&table, text.data(), text.size(), &options, nullptr), CF_OK) << what;
                EXPECT_EQ(records_of(table), want) << what;
                // The release leaves an empty table, which the next count fills without another
                // init.
                cf_release(&table);
                std::FILE *stream = std::fopen(path.c_str(), "r");
                ASSERT_NE(stream, nullptr);
                ASSERT_EQ(cf_count_stream_ex(&table, stream, nullptr, &options, nullptr), CF_OK) << what;
                (void)std::fclose(stream);
                EXPECT_EQ(records_of(table), want) << what;
                cf_release(&table);
                const char *name = path.c_str();
                ASSERT_EQ(cf_count_files(&table, &name, 1, &options, nullptr), CF_OK) << what;
                EXPECT_EQ(records_of(table), want) << what;
                cf_release(&table);
            }
        }
    }
    cf_release(&stops);
}

TEST_P(NgramModel, EveryThreadCountGivesTheOneThreadTable) {
    FrequencyCounter stops = stop_table();
    // Large enough to be cut into ranges, in the build with small pieces.
    const std::vector<std::string> texts = {corpus(7, 3000, unicode()), "", corpus(8, 2, unicode()),
                                            corpus(9, 2500, unicode())};
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        paths.push_back(dir.file("part" + std::to_string(i)));
        write_file(paths.back(), texts[i]);
    }
    // The pointers are taken after the last push_back. Growing the vector moves its strings, and
    // pointers into short ones would dangle.
    std::vector<const char *> names(paths.size());
    std::transform(paths.begin(), paths.end(), names.begin(), [](const std::string &p) { return p.c_str(); });
    for (const Orders orders : {Orders{2, 2}, Orders{1, 3}, Orders{4, 5}}) {
        const auto grams = ngrams_of(texts, orders, unicode(), kStop);
        const Records want = table_of(grams, grams.size());
        // Up to 17 threads for four inputs, one of them empty, so there are more threads than
        // files in most rounds. The model does not depend on the thread count and is computed
        // once, outside this loop.
        for (unsigned threads = 1; threads <= 17; ++threads) {
            const cf_options options = options_for(orders, unicode(), threads, &stops);
            FrequencyCounter table;
            init_frequency_counter(&table);
            ASSERT_EQ(cf_count_files(&table, names.data(), names.size(), &options, nullptr), CF_OK);
            EXPECT_EQ(records_of(table), want) << threads << " threads, orders " << orders.min << "-" << orders.max;
            cf_release(&table);
        }
    }
    cf_release(&stops);
}

TEST_P(NgramModel, RangesCutAtEveryByteAndMergedInOrderGiveTheWhole) {
    // With "end" added, the text stops in the middle of a token, with no separator at the end of
    // the last range.
    const std::string text = corpus(11, 40, unicode()) + "end";
    const std::string path = dir.file("range.txt");
    write_file(path, text);
    for (const Orders orders : {Orders{2, 2}, Orders{1, 3}, Orders{3, 5}}) {
        const auto grams = ngrams_of({text}, orders, unicode());
        const Records want = table_of(grams, grams.size());
        const cf_options options = options_for(orders, unicode(), 1, nullptr);
        // The cuts include 0 and the full size, where the first or the second range is empty, and
        // fall inside tokens, between the words of an n-gram and within a two-byte character.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            // Three ranges: [0, cut), [cut, cut + 7) and the rest.
            FrequencyCounter whole;
            init_frequency_counter(&whole);
            // The second number is a length, not an end: with cut at 10 the ranges cover bytes 0
            // to 9, 10 to 16, and 17 onwards. The largest length stands for the rest of the file,
            // and near the end cut + 7 lies past it, which must give an empty part and not an
            // error.
            const unsigned long long bounds[][2] = {{0, cut}, {cut, 7}, {cut + 7, ~0ULL}};
            for (const auto &b : bounds) {
                FrequencyCounter part;
                init_frequency_counter(&part);
                ASSERT_EQ(cf_count_file_range(&part, path.c_str(), b[0], b[1], &options, nullptr), CF_OK);
                // Merging in file order matters: records stand in order of first appearance, so
                // another order could give the right counts in the wrong places. An n-gram that
                // crosses a cut must come from exactly one part, or its count would be off.
                ASSERT_EQ(cf_merge(&whole, &part, nullptr), CF_OK);
                cf_release(&part);
            }
            EXPECT_EQ(records_of(whole), want) << "cut at " << cut << ", orders " << orders.min << "-" << orders.max;
            cf_release(&whole);
        }
    }
}

// Names the two instances Bytes and Unicode in the test's output, in place of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Rules, NgramModel, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Unicode" : "Bytes"; });

TEST(Ngrams, EdgesOfTheSequence) {
    // The records in want are in table order. For "a a a a" with orders 2 and 3, pairs start at
    // the first three words and triples at the first two, hence 3 and 2.
    struct Case {
        std::string text;
        Orders orders;
        Records want;
    } const cases[] = {
        {"the cat sat", {2, 2}, {{"cat sat", 1}}},         // a stop word at the start
        {"cat the the of sat", {2, 2}, {{"cat sat", 1}}},  // a run of them between words
        {"cat -- sat !", {2, 2}, {{"cat sat", 1}}},        // the empty word is no word
        {"a b", {3, 3}, {}},                               // fewer words than the order
        {"a b", {1, 3}, {{"a", 1}, {"a b", 1}, {"b", 1}}},
        {"a a a a", {2, 3}, {{"a a", 3}, {"a a a", 2}}},
        {"....", {1, 1}, {{".", 1}}},  // punctuation kept is a word
        {"the of", {1, 2}, {}},
    };
    // The stop table applies to all the cases, including those whose text holds no stop word.
    FrequencyCounter stops = stop_table();
    for (const Case &c : cases) {
        const cf_options options = options_for(c.orders, false, 1, &stops);
        FrequencyCounter table;
        init_frequency_counter(&table);
        ASSERT_EQ(cf_count_text_ex(&table, c.text.data(), c.text.size(), &options, nullptr), CF_OK);
        EXPECT_EQ(records_of(table), c.want) << c.text;
        cf_release(&table);
    }
    cf_release(&stops);
}

TEST(Ngrams, NoNgramSpansTwoInputsOrTwoCalls) {
    TempDir dir;
    write_file(dir.file("a"), "x y");
    write_file(dir.file("b"), "z");
    const std::string a = dir.file("a");
    const std::string b = dir.file("b");
    const char *names[] = {a.c_str(), b.c_str()};
    for (unsigned threads : {1U, 4U}) {
        const cf_options options = options_for({2, 2}, false, threads, nullptr);
        // "x y" starts at 5, gains one from the first file and one from the text, and ends at 7. A
        // join between inputs would add "y z", and one between the two calls "z z"; neither may
        // appear.
        FrequencyCounter table = make_table({{"x y", 5}, {"q", 1}});
        ASSERT_EQ(cf_count_files(&table, names, 2, &options, nullptr), CF_OK);
        ASSERT_EQ(cf_count_text_ex(&table, "z x y", 5, &options, nullptr), CF_OK);
        EXPECT_EQ(records_of(table), (Records{{"x y", 7}, {"q", 1}, {"z x", 1}}));
        cf_release(&table);
    }
}

TEST(Ngrams, OrdersOutsideOneToEightAreMisuseAndZeroStandsForOne) {
    // Zero is read as 1 for either bound, so {0, 9} fails for its 9, and {5, 0} fails because its
    // upper bound becomes 1, below 5.
    const Orders misused[] = {{9, 9}, {1, 9}, {3, 2}, {0, 9}, {5, 0}};
    for (const Orders orders : misused) {
        const cf_options options = options_for(orders, false, 1, nullptr);
        FrequencyCounter table = make_table({{"keep", 1}});
        cf_error error{};
        EXPECT_EQ(cf_count_text_ex(&table, "a b", 3, &options, &error), CF_ERROR_MISUSE);
        EXPECT_STREQ(
            error.message,
            "Erreur : appel invalide : l'argument options demande des n-grammes hors des ordres 1 \303\240 8.");
        // A path that does not exist: getting misuse and not an open error shows that the options
        // are checked before the file is opened.
        const char *name = "/nonexistent";
        EXPECT_EQ(cf_count_files(&table, &name, 1, &options, nullptr), CF_ERROR_MISUSE);
        EXPECT_EQ(cf_count_file_range(&table, name, 0, 1, &options, nullptr), CF_ERROR_MISUSE);
        // The refusal has to come before any read, or this call could wait on the terminal.
        EXPECT_EQ(cf_count_stream_ex(&table, stdin, nullptr, &options, nullptr), CF_ERROR_MISUSE);
        // A refused call must leave the caller's records as they were.
        EXPECT_EQ(records_of(table), (Records{{"keep", 1}}));
        cf_release(&table);
    }
    // Both bounds at zero behave as {1, 1}, the plain word count.
    const cf_options zero = options_for({0, 0}, false, 1, nullptr);
    FrequencyCounter table;
    init_frequency_counter(&table);
    ASSERT_EQ(cf_count_text_ex(&table, "A a", 3, &zero, nullptr), CF_OK);
    EXPECT_EQ(records_of(table), (Records{{"a", 2}}));
    cf_release(&table);
}

// An interrupt stops the count, leaving the n-grams before some n-gram.
TEST(Ngrams, AnInterruptLeavesAPrefix) {
    TempDir dir;
    // Long enough for the interrupt to be consulted before the count is over.
    const std::string text = corpus(13, 60000, false);
    const std::string path = dir.file("big.txt");
    write_file(path, text);
    const auto grams = ngrams_of({text}, {1, 2}, false);
    const char *name = path.c_str();
    for (unsigned threads : {1U, 4U}) {
        cf_options options = options_for({1, 2}, false, threads, nullptr);
        // Asks to stop the first time it is consulted, by returning a nonzero value.
        options.interrupt = [](void *) { return 1; };
        FrequencyCounter table;
        init_frequency_counter(&table);
        cf_error error{};
        ASSERT_EQ(cf_count_files(&table, &name, 1, &options, &error), CF_ERROR_INTERRUPTED) << threads;
        EXPECT_STREQ(error.message, "Erreur : comptage interrompu.");
        const Records records = records_of(table);
        // Each n-gram taken adds one to some count, so the sum of the counts is the number of
        // n-grams taken. That number tells the model where the prefix should end, since the
        // stopping point is not fixed in advance.
        const long counted =
            std::accumulate(records.begin(), records.end(), 0L, [](long n, const auto &r) { return n + r.second; });
        // Rules out a count that ran to its end and reported the interrupt afterwards.
        EXPECT_LT(static_cast<std::size_t>(counted), grams.size());
        EXPECT_EQ(records, table_of(grams, static_cast<std::size_t>(counted))) << threads << " threads";
        cf_release(&table);
    }
}

// A read error at the end of a stream keeps the n-grams of the words before
// it, those whose words were still waiting to be numbered included.
TEST(Ngrams, AReadErrorKeepsTheNgramsOfTheWordsBeforeIt) {
    // The trailing whitespace completes the last word before the error, so the whole text is
    // expected in the table.
    const std::string text = corpus(14, 300, false) + " \n";
    for (const Orders orders : {Orders{1, 2}, Orders{2, 3}}) {
        // A fresh copy for each round, handed to the stream by address; it has to stay alive until
        // the stream is closed.
        std::string left = text;
        std::FILE *stream = cf_test::failing_stream(&left);
        ASSERT_NE(stream, nullptr);
        const cf_options options = options_for(orders, false, 1, nullptr);
        FrequencyCounter table;
        init_frequency_counter(&table);
        EXPECT_EQ(cf_count_stream_ex(&table, stream, "in", &options, nullptr), CF_ERROR_READ);
        (void)std::fclose(stream);
        const auto grams = ngrams_of({text}, orders, false);
        EXPECT_EQ(records_of(table), table_of(grams, grams.size())) << orders.min << "-" << orders.max;
        cf_release(&table);
    }
}

// The word-boundary rule has no model here: its n-grams on threads and in
// ranges against its own one-thread count of the text.
TEST(Ngrams, WordBoundariesOnThreadsAndRangesGiveTheTextsTable) {
    if (cf_icu_version() == nullptr) {
        GTEST_SKIP() << "no word-boundary rule in this build";
    }
    TempDir dir;
    std::string text;
    for (int i = 0; i < 400; ++i) {
        // The escapes are an em dash in UTF-8. Splitting at whitespace would keep "L'homme", the
        // dash and "la" as one token, so the text tells the two rules apart.
        text += (i % 3 == 0 ? "L'homme\342\200\224la dit-il, " : "the cat sat ") + std::to_string(i % 7) +
                (i % 5 == 0 ? "\n" : " ");
    }
    const std::string path = dir.file("lines.txt");
    write_file(path, text);
    cf_options options = options_for({1, 3}, false, 1, nullptr);
    options.words = CF_WORDS_BOUNDARIES;
    FrequencyCounter whole;
    init_frequency_counter(&whole);
    ASSERT_EQ(cf_count_text_ex(&whole, text.data(), text.size(), &options, nullptr), CF_OK);
    const Records want = records_of(whole);
    cf_release(&whole);
    // Guards against comparing two tables that are both wrong: i is a multiple of 3 for 0, 3, up
    // to 399, which is 134 lines, each giving this pair once. Its place, second, follows the lone
    // "l'homme".
    ASSERT_EQ(want[1], (Records::value_type{"l'homme la", 134}));  // cut at the boundaries
    const char *name = path.c_str();
    for (unsigned threads : {1U, 2U, 7U}) {
        options.threads = threads;
        FrequencyCounter table;
        init_frequency_counter(&table);
        ASSERT_EQ(cf_count_files(&table, &name, 1, &options, nullptr), CF_OK);
        EXPECT_EQ(records_of(table), want) << threads << " threads";
        cf_release(&table);
    }
    // The text is 6806 bytes long, so all four cuts fall inside it.
    for (const unsigned long long cut : {1ULL, 200ULL, 1234ULL, 5000ULL}) {
        FrequencyCounter merged;
        init_frequency_counter(&merged);
        // A start and a length, as above: the bytes before the cut, then everything from it on.
        for (const auto &range : {std::pair<unsigned long long, unsigned long long>{0, cut}, {cut, ~0ULL}}) {
            FrequencyCounter part;
            init_frequency_counter(&part);
            ASSERT_EQ(cf_count_file_range(&part, name, range.first, range.second, &options, nullptr), CF_OK);
            ASSERT_EQ(cf_merge(&merged, &part, nullptr), CF_OK);
            cf_release(&part);
        }
        EXPECT_EQ(records_of(merged), want) << "cut at " << cut;
        cf_release(&merged);
    }
}

#ifdef CF_ALLOCATION_FAULTS
// After a failure the table holds the n-grams before some n-gram.
TEST(NgramFaults, EachAllocationFailingLeavesAPrefix) {
    TempDir dir;
    const std::string text = corpus(5, 1500, false);
    const std::string path = dir.file("in.txt");
    write_file(path, text);
    const Orders orders{1, 3};
    const auto grams = ngrams_of({text}, orders, false);
    // "cat" occurs in the text and "zz top" does not, so one earlier record grows and the other
    // must keep its count; both stay first.
    const Records before = {{"cat", 2}, {"zz top", 1}};
    const char *name = path.c_str();
    for (unsigned threads : {1U, 3U}) {
        const cf_options options = options_for(orders, false, threads, nullptr);
        // One thread counts from memory and three count from the file, so the failures strike both
        // the plain path and the threaded one.
        auto count = [&](FrequencyCounter *table) {
            return threads == 1 ? cf_count_text_ex(table, text.data(), text.size(), &options, nullptr)
                                : cf_count_files(table, &name, 1, &options, nullptr);
        };
        FrequencyCounter whole = make_table(before);
        // Zero disarms the fault and restarts the tally; the same call after the count returns how
        // many allocations it made, which bounds the loop below.
        cf::fail_allocation(0);
        ASSERT_EQ(count(&whole), CF_OK);
        const long needed = cf::fail_allocation(0);
        EXPECT_EQ(records_of(whole), table_of(grams, grams.size(), before));
        cf_release(&whole);
        for (long n = 1; n <= needed; ++n) {
            FrequencyCounter table = make_table(before);
            // Armed after make_table, so that n = 1 is the first allocation of the count itself,
            // and disarmed straight after it, before the checks allocate anything.
            cf::fail_allocation(n);
            const cf_status status = count(&table);
            cf::fail_allocation(0);
            if (threads > 1 && status == CF_OK) {
                // The failing allocation fell to a count that another
                // thread's failure stopped: a success is the whole table.
                EXPECT_EQ(records_of(table), table_of(grams, grams.size(), before)) << "allocation " << n;
                cf_release(&table);
                continue;
            }
            ASSERT_EQ(status, CF_ERROR_MEMORY) << "allocation " << n;
            const Records records = records_of(table);
            const auto sum = [](const Records &table) {
                return std::accumulate(table.begin(), table.end(), 0L,
                                       [](long n, const auto &r) { return n + r.second; });
            };
            // The counts of before add up to 3 and are taken off, leaving the n-grams added by the
            // failed count.
            const long counted = sum(records) - sum(before);
            // Checked before the cast below, which would turn a negative number into a huge prefix
            // length and send table_of past the end of grams.
            ASSERT_GE(counted, 0);
            EXPECT_EQ(records, table_of(grams, static_cast<std::size_t>(counted), before))
                << "allocation " << n << ", " << threads << " threads";
            cf_release(&table);
        }
    }
}
#endif

}  // namespace

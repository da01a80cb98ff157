// Corpus reader, stop-word filter and results writer, through the files they
// read and write.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"

namespace {

using cf_test::FifoFeeder;
using cf_test::make_table;
using cf_test::read_file;
using cf_test::Records;
using cf_test::records_of;
using cf_test::TempDir;
using cf_test::write_file;

// The octal escapes spell the UTF-8 bytes of each é, so the expected text does not depend on how
// the source is encoded. This constant is compared byte for byte with a file's contents.
const char kOverflowMessage[] = "Erreur : capacit\303\251 du compteur d\303\251pass\303\251e (plus de 2147483647).\n";
// The same text as a regular expression for the death tests: parentheses and full stop are
// escaped, and the anchors refuse anything printed before or after it on standard error.
const char kOverflowPattern[] =
    "^Erreur : capacit\303\251 du compteur d\303\251pass\303\251e \\(plus de 2147483647\\)\\.\n$";

class FileOps : public testing::Test {
protected:
    // Declared before corpus, whose initialiser calls dir.file: members are initialised in order
    // of declaration, so swapping the two would use a folder not yet constructed.
    TempDir dir;
    std::string corpus = dir.file("corpus.txt");

    // Reads `text` as a corpus into a new table; returns its records and
    // leaves the progress lines in `progress`.
    Records read_corpus(const std::string &text) {
        write_file(corpus, text);
        FrequencyCounter counter;
        init_frequency_counter(&counter);
        // The capture encloses the read alone, so progress holds the output of the latest call and
        // replaces that of the one before.
        testing::internal::CaptureStdout();
        read_and_count_words(&counter, corpus.c_str());
        progress = testing::internal::GetCapturedStdout();
        // Taken before the cleanup, since the result has to outlast the counter it describes.
        Records records = records_of(counter);
        cleanup_frequency_counter(&counter);
        return records;
    }
    std::string progress;
};

// Builds n tokens that cycle through w0 to w6, with a newline after those whose index is a
// multiple of 3 and a space after the others: tokens(4) is "w0\nw1 w2 w3\n". The text ends with a
// separator, so a caller can append another token without joining it to the last.
std::string tokens(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += "w" + std::to_string(i % 7) + (i % 3 == 0 ? "\n" : " ");
    }
    return text;
}

TEST_F(FileOps, CountWordsInFile) {
    // Control bytes such as 0x01 and 0x1F, bytes from 0x80 up and NUL belong to a token; the six
    // ASCII whitespace characters end one. The case with a NUL gives its length, 5, because a
    // string built from the bare literal would stop after "a".
    const struct {
        std::string text;
        int words;
    } cases[] = {
        {"", 0},
        {" \t\n\v\f\r", 0},
        {"one", 1},
        {"one two\tthree\nfour\r\nfive\vsix\fseven", 7},
        {"  lead and trail  ", 3},
        {std::string("a\0b c", 5), 2},
        {"\xFF \xFF\xFF \x80", 3},
        {"x\x01y \x1F", 2},
        {std::string(300000, 'z') + " end", 2},
    };
    for (const auto &c : cases) {
        write_file(corpus, c.text);
        // The label is cut to 40 bytes so that a failure of the 300000-byte case stays readable.
        EXPECT_EQ(count_words_in_file(corpus.c_str()), c.words) << c.text.substr(0, 40);
    }
}

// The two failures come at different steps: a missing file fails to open, while a folder opens and
// then fails at the first read. Both give -1, which an empty file, counted as 0, cannot be
// confused with.
TEST_F(FileOps, CountWordsInFileFailures) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(count_words_in_file(dir.file("missing").c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error opening file: No such file or directory\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(count_words_in_file(dir.path().c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error reading file: Is a directory\n");
}

TEST_F(FileOps, ReadsNormalisedTokens) {
    // Ten tokens: four spellings of hello, then "-", "?!" and "...", which normalise to the empty
    // word and are counted under it, then world twice and end. Records are compared in order of
    // first appearance.
    EXPECT_EQ(read_corpus("Hello hello\thello,\r\nHELLO! - ?! ... world\vworld\fend"),
              (Records{{"hello", 4}, {"", 3}, {"world", 2}, {"end", 1}}));
    EXPECT_EQ(read_corpus(""), Records{});
    EXPECT_EQ(read_corpus("  \n\n "), Records{});
    EXPECT_EQ(progress, "");
}

// The sizes stand just below the first multiple of 100, on it, and between the second and third:
// 250 tokens give lines at 100 and 200 and nothing for the last fifty.
TEST_F(FileOps, ProgressAfterEveryHundredthToken) {
    read_corpus(tokens(99));
    EXPECT_EQ(progress, "");
    read_corpus(tokens(100));
    EXPECT_EQ(progress, "Progress: [100/100] \n");
    read_corpus(tokens(250));
    EXPECT_EQ(progress, "Progress: [100/250] \nProgress: [200/250] \n");
}

TEST_F(FileOps, LongTokensAreCutNotSplit) {
    const std::string w99(99, 'a');
    // Tokens of 99, 100 and 300000 bytes, the last across many read blocks.
    const std::string text = w99 + " " + w99 + "b " + std::string(300000, 'a') + "\n" + tokens(97);
    // 97 tokens cycle through w0..w6: 14 of w0..w5, 13 of w6.
    EXPECT_EQ(read_corpus(text),
              (Records{{w99, 3}, {"w0", 14}, {"w1", 14}, {"w2", 14}, {"w3", 14}, {"w4", 14}, {"w5", 14}, {"w6", 13}}));
    // The three long tokens and the 97 short ones make exactly 100. A long token split in two
    // would raise the total in this line above 100, even if the words still looked right.
    EXPECT_EQ(progress, "Progress: [100/100] \n");
}

TEST_F(FileOps, NulEndsTheWordNotTheToken) {
    // The literal has 15 characters, so a length of 16 takes in its closing NUL as well. The
    // tokens are "ab\0cd", "ab\0", "\0x" and "Ab\0": three become "ab", and the one that starts
    // with NUL becomes the empty word.
    const std::string text("ab\0cd ab\0 \0x Ab", 16);
    EXPECT_EQ(read_corpus(text), (Records{{"ab", 3}, {"", 1}}));
}

TEST_F(FileOps, AddsToATableThatHoldsWords) {
    write_file(corpus, "the cat The end");
    FrequencyCounter counter = make_table({{"dog", 4}, {"the", 1}});
    read_and_count_words(&counter, corpus.c_str());
    // Words already in the table keep their places and their counts are added to, 1 + 2 for "the";
    // new words follow in order of first appearance.
    EXPECT_EQ(records_of(counter), (Records{{"dog", 4}, {"the", 3}, {"cat", 1}, {"end", 1}}));
    cleanup_frequency_counter(&counter);
}

// Exactly 2147483647 tokens, through a FIFO rather than a 4 GiB file.
TEST_F(FileOps, CountingPassTakesIntMaxTokens) {
    const std::string fifo = dir.file("fifo");
    // INT_MAX copies of a two-byte line, the largest total that the int result can carry.
    FifoFeeder feeder(fifo, "a\n", {INT_MAX});
    EXPECT_EQ(count_words_in_file(fifo.c_str()), INT_MAX);
    EXPECT_TRUE(feeder.finished());
}

TEST_F(FileOps, StopWordsAreTakenExactly) {
    const std::string stop = dir.file("stop.txt");
    // The list holds a repeated word, a word absent from the table and one of 120 bytes, which is
    // cut to 99 and so matches the table's record. "the," matches with its comma, so punctuation
    // is not stripped from the list.
    write_file(stop, "The the, the\nthe\t" + std::string(120, 'x') + " absent");
    FrequencyCounter counter = make_table({{"the", 5}, {"cat", 2}, {"the,", 1}, {std::string(99, 'x'), 3}});
    filter_stop_words(&counter, stop.c_str());
    // A stop word's record stays in its place with a count of 0, and "absent" adds no record.
    EXPECT_EQ(records_of(counter), (Records{{"the", 0}, {"cat", 2}, {"the,", 0}, {std::string(99, 'x'), 0}}));
    cleanup_frequency_counter(&counter);

    // A list of nothing but whitespace holds no stop word and must leave the counts alone.
    write_file(stop, " \n ");
    counter = make_table({{"a", 1}});
    filter_stop_words(&counter, stop.c_str());
    EXPECT_EQ(records_of(counter), (Records{{"a", 1}}));
    cleanup_frequency_counter(&counter);
}

// Results larger than the writer's 64 KiB buffer, byte for byte. A table of
// 99-byte words counted 2147483647 (111-byte lines) after a first line of
// each length from 0 to 110 meets the buffer's edge at every offset in such
// a line; mixed tables add short lines, records counted 0 and a caller's
// word longer than the buffer.
TEST_F(FileOps, ResultsLargerThanTheWriterBufferKeepEveryByte) {
    std::vector<Records> tables;
    // The first line takes first + 3 bytes (" 7" and the newline), so its length runs from 3 to
    // 113, covering each remainder modulo 111 once. The 600 lines after it make 66600 bytes,
    // enough to pass the 65536-byte edge.
    for (std::size_t first = 0; first < 111; ++first) {
        Records records{{std::string(first, 'f'), 7}};
        for (int i = 0; i < 600; ++i) {
            records.emplace_back(std::string(99, static_cast<char>('a' + i % 26)), INT_MAX);
        }
        tables.push_back(records);
    }
    const int counts[] = {INT_MAX, 1, 42, 0, 99999, 1234567, INT_MAX - 1, 0};
    for (std::size_t shift = 0; shift < 4; ++shift) {
        Records records{{std::string(31 * shift, 's'), 7}};
        for (std::size_t i = 0; i < 2500; ++i) {
            // Eight counts against a word pattern of period 5: the two periods share no factor, so
            // each count meets both the short words and the 99-byte ones.
            const int count = counts[i % 8];
            records.emplace_back(i % 5 == 4 ? std::to_string(i) : std::string(99, static_cast<char>('a' + i % 26)),
                                 count);
            if (shift == 2 && i == 1000) {
                records.emplace_back(std::string(100000, 'L'), 3);
            }
        }
        tables.push_back(records);
    }
    const std::string out = dir.file("out.txt");
    for (const Records &records : tables) {
        // The expected text is built from the records without the writer, leaving out those
        // counted 0.
        std::string expected;
        for (const auto &[word, count] : records) {
            if (count > 0) {
                expected += word + " " + std::to_string(count) + "\n";
            }
        }
        FrequencyCounter counter = make_table(records);
        write_results(&counter, out.c_str());
        cleanup_frequency_counter(&counter);
        const std::string written = read_file(out);
        // The form of mismatch that takes both ends stops at the shorter text, so a truncated file
        // still yields an offset.
        const auto differ = std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
        // Comparing inside ASSERT_TRUE keeps the failure to sizes and an offset; an equality
        // assertion would print both texts, each over 64 KiB.
        ASSERT_TRUE(written == expected) << "first line of " << records[0].first.size() << " bytes: " << written.size()
                                         << " bytes written, " << expected.size()
                                         << " expected, first difference at byte " << differ.first - written.begin();
    }
}

TEST_F(FileOps, WritesCountLines) {
    const std::string out = dir.file("out.txt");
    // The empty word gives a line that starts with the space, and the 0xE9 bytes, which are not
    // valid UTF-8 here, go out unchanged.
    FrequencyCounter counter = make_table({{"a", 5}, {"cat", 2}, {"", 3}, {"\xE9t\xE9", 1}, {"the", 0}});
    write_results(&counter, out.c_str());
    EXPECT_EQ(read_file(out), "a 5\ncat 2\n 3\n\xE9t\xE9 1\n");
    cleanup_frequency_counter(&counter);

    // Writes to the path that now holds four lines: a table with nothing to list must leave an
    // empty file, not the earlier results.
    counter = make_table({{"the", 0}});
    write_results(&counter, out.c_str());
    EXPECT_EQ(read_file(out), "");
    cleanup_frequency_counter(&counter);
}

using FileOpsDeathTest = FileOps;

// EXPECT_EXIT runs its statement in a child process, so the parent's counter is unchanged by each
// case and serves for all four.
TEST_F(FileOpsDeathTest, UnreadableFilesEndTheProcess) {
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    const std::string missing = dir.file("missing.txt");
    // Two messages are expected from the reader, the first being the one count_words_in_file
    // prints; filter_stop_words prints just the French one.
    EXPECT_EXIT(read_and_count_words(&counter, missing.c_str()), testing::ExitedWithCode(1),
                "^Error opening file: No such file or directory\nErreur : Impossible d'ouvrir le fichier " + missing +
                    "\\.\n$");
    EXPECT_EXIT(read_and_count_words(&counter, dir.path().c_str()), testing::ExitedWithCode(1),
                "^Error reading file: Is a directory\nErreur : Impossible de lire le fichier " + dir.path() + "\\.\n$");
    EXPECT_EXIT(filter_stop_words(&counter, missing.c_str()), testing::ExitedWithCode(1),
                "^Erreur : Impossible d'ouvrir le fichier " + missing + "\\.\n$");
    EXPECT_EXIT(filter_stop_words(&counter, dir.path().c_str()), testing::ExitedWithCode(1),
                "^Erreur : Impossible de lire le fichier " + dir.path() + "\\.\n$");
}

TEST_F(FileOpsDeathTest, CountingPassRefusesOneTokenMoreThanIntMax) {
    const std::string fifo = dir.file("fifo");
    // The ULL suffix makes the sum 2147483648 in a 64-bit type; INT_MAX + 1 as int would overflow.
    FifoFeeder feeder(fifo, "a\n", {INT_MAX + 1ULL});
    EXPECT_EXIT(count_words_in_file(fifo.c_str()), testing::ExitedWithCode(1), kOverflowPattern);
    EXPECT_TRUE(feeder.finished());
}

// A count reaches INT_MAX and goes no further, in both interfaces: through a
// lookup of a word the table holds, and through the cache of raw tokens,
// which takes a short word once a full queue of tokens has been counted.
// Words past eight bytes are never cached.
TEST_F(FileOpsDeathTest, CountsReachIntMaxAndNoFurther) {
    const std::string long_word = "abcdefghijkl";
    std::string fill;  // with the word before it, enough tokens to fill the queue
    Records filled;
    // Fifteen words, f1 to f15, with the word before them make the 16 tokens of a full queue.
    for (int i = 1; i < 16; ++i) {
        fill += " f" + std::to_string(i);
        filled.emplace_back("f" + std::to_string(i), 1);
    }
    // In the cache case "a" starts at INT_MAX - 2: the first "a" gives INT_MAX - 1, the fill
    // completes the queue, and the second "a" gives INT_MAX. One more is then refused.
    const struct {
        const char *what;
        std::string word;
        int start;
        std::string text;  // brings the word to INT_MAX; once more is refused
        Records added;
    } cases[] = {
        {"lookup", "a", INT_MAX - 1, "A", {}},
        {"lookup of a long word", long_word, INT_MAX - 1, long_word, {}},
        {"cache hit", "a", INT_MAX - 2, "a" + fill + " a", filled},
        {"repeated long word", long_word, INT_MAX - 2, long_word + fill + " " + long_word, filled},
    };
    for (const auto &c : cases) {
        // One expectation serves both rounds, because the refused token leaves the count at
        // INT_MAX and the words before it counted.
        Records expected{{"z", 5}, {c.word, INT_MAX}};
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        for (const bool once_more : {false, true}) {
            const std::string text = once_more ? c.text + " " + c.word : c.text;
            FrequencyCounter table = make_table({{"z", 5}, {c.word, c.start}});
            EXPECT_EQ(cf_count_text(&table, text.data(), text.size(), nullptr), once_more ? CF_ERROR_OVERFLOW : CF_OK)
                << c.what;
            EXPECT_EQ(records_of(table), expected) << c.what;
            cf_release(&table);

            write_file(corpus, text);
            table = make_table({{"z", 5}, {c.word, c.start}});
            if (once_more) {
                // The exit takes place in the child, so the parent's table still needs its cleanup
                // below.
                EXPECT_EXIT(read_and_count_words(&table, corpus.c_str()), testing::ExitedWithCode(1), kOverflowPattern)
                    << c.what;
            } else {
                read_and_count_words(&table, corpus.c_str());
                EXPECT_EQ(records_of(table), expected) << c.what;
            }
            cleanup_frequency_counter(&table);
        }
    }
}

// A progress line follows its token once that token is counted: the token
// that fails prints none. With standard output and standard error in one
// file, the lines printed before come before the message.
TEST_F(FileOpsDeathTest, ProgressLinesOnlyForCountedTokensAndBeforeTheMessage) {
    const std::string both = dir.file("both.txt");
    // One word short enough for the cache and one too long for it, so that both ways of counting
    // meet the failure.
    for (const std::string &full : {std::string("x"), std::string("abcdefghijkl")}) {
        // Token 100 fails on a progress boundary and prints nothing, 101 fails just after the
        // first line, and 200 fails with that one line printed.
        for (const int failing : {100, 101, 200}) {
            write_file(corpus, tokens(failing - 1) + full + " " + tokens(50));
            // The table starts with the word at its limit, so its first occurrence in the corpus
            // is the token that fails.
            FrequencyCounter counter = make_table({{full, INT_MAX}});
            // The child's standard error goes to the file, so the death test itself must see
            // nothing, hence the empty pattern.
            EXPECT_EXIT(
                {
                    if (std::freopen(both.c_str(), "w", stdout) != nullptr && dup2(fileno(stdout), 2) == 2) {
                        read_and_count_words(&counter, corpus.c_str());
                    }
                },
                testing::ExitedWithCode(1), "^$");
            std::string expected;
            for (int k = 100; k < failing; k += 100) {
                expected += "Progress: [" + std::to_string(k) + "/" + std::to_string(failing + 50) + "] \n";
            }
            // Output to a file is fully buffered, unlike standard error: unless the progress lines
            // are flushed first, they land after the message.
            EXPECT_EQ(read_file(both), expected + kOverflowMessage) << full << " " << failing;
            cleanup_frequency_counter(&counter);
        }
    }
}

TEST_F(FileOpsDeathTest, UnwritableResultsEndTheProcess) {
    FrequencyCounter counter = make_table({{"a", 1}});
    const std::string nowhere = dir.file("no/such/dir.txt");
    EXPECT_EXIT(write_results(&counter, nowhere.c_str()), testing::ExitedWithCode(1),
                "^Erreur : Impossible d'ouvrir le fichier " + nowhere + " pour \303\251criture\\.\n$");
    // /dev/full opens normally and refuses the data. The single short line fits in the writer's
    // buffer, so the failure appears when the buffer is flushed at the end and has to be noticed
    // there.
    EXPECT_EXIT(write_results(&counter, "/dev/full"), testing::ExitedWithCode(1),
                "^Erreur : Impossible d'\303\251crire dans le fichier /dev/full\\.\n$");
    cleanup_frequency_counter(&counter);
}

}  // namespace

// Corpus reader, stop-word filter and results writer, through the files they
// read and write.
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"

namespace {

using cf_test::make_table;
using cf_test::read_file;
using cf_test::Records;
using cf_test::records_of;
using cf_test::TempDir;
using cf_test::write_file;

class FileOps : public testing::Test {
protected:
    TempDir dir;
    std::string corpus = dir.file("corpus.txt");

    // Reads `text` as a corpus into a new table; returns its records and
    // leaves the progress lines in `progress`.
    Records read_corpus(const std::string &text) {
        write_file(corpus, text);
        FrequencyCounter counter;
        init_frequency_counter(&counter);
        testing::internal::CaptureStdout();
        read_and_count_words(&counter, corpus.c_str());
        progress = testing::internal::GetCapturedStdout();
        Records records = records_of(counter);
        cleanup_frequency_counter(&counter);
        return records;
    }
    std::string progress;
};

std::string tokens(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += "w" + std::to_string(i % 7) + (i % 3 == 0 ? "\n" : " ");
    }
    return text;
}

TEST_F(FileOps, CountWordsInFile) {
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
        EXPECT_EQ(count_words_in_file(corpus.c_str()), c.words) << c.text.substr(0, 40);
    }
}

TEST_F(FileOps, CountWordsInFileFailures) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(count_words_in_file(dir.file("missing").c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error opening file: No such file or directory\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(count_words_in_file(dir.path().c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error reading file: Is a directory\n");
}

TEST_F(FileOps, ReadsNormalisedTokens) {
    EXPECT_EQ(read_corpus("Hello hello\thello,\r\nHELLO! - ?! ... world\vworld\fend"),
              (Records{{"hello", 4}, {"", 3}, {"world", 2}, {"end", 1}}));
    EXPECT_EQ(read_corpus(""), Records{});
    EXPECT_EQ(read_corpus("  \n\n "), Records{});
    EXPECT_EQ(progress, "");
}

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
    const Records records = read_corpus(text);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0], (Records::value_type{w99, 3}));
    EXPECT_EQ(progress, "Progress: [100/100] \n");
}

TEST_F(FileOps, NulEndsTheWordNotTheToken) {
    const std::string text("ab\0cd ab\0 \0x Ab", 16);
    EXPECT_EQ(read_corpus(text), (Records{{"ab", 3}, {"", 1}}));
}

TEST_F(FileOps, AddsToATableThatHoldsWords) {
    write_file(corpus, "the cat The end");
    FrequencyCounter counter = make_table({{"dog", 4}, {"the", 1}});
    read_and_count_words(&counter, corpus.c_str());
    EXPECT_EQ(records_of(counter), (Records{{"dog", 4}, {"the", 3}, {"cat", 1}, {"end", 1}}));
    cleanup_frequency_counter(&counter);
}

TEST_F(FileOps, StopWordsAreTakenExactly) {
    const std::string stop = dir.file("stop.txt");
    write_file(stop, "The the, the\nthe\t" + std::string(120, 'x') + " absent");
    FrequencyCounter counter = make_table({{"the", 5}, {"cat", 2}, {"the,", 1}, {std::string(99, 'x'), 3}});
    filter_stop_words(&counter, stop.c_str());
    EXPECT_EQ(records_of(counter), (Records{{"the", 0}, {"cat", 2}, {"the,", 0}, {std::string(99, 'x'), 0}}));
    cleanup_frequency_counter(&counter);

    write_file(stop, " \n ");
    counter = make_table({{"a", 1}});
    filter_stop_words(&counter, stop.c_str());
    EXPECT_EQ(records_of(counter), (Records{{"a", 1}}));
    cleanup_frequency_counter(&counter);
}

TEST_F(FileOps, WritesCountLines) {
    const std::string out = dir.file("out.txt");
    FrequencyCounter counter = make_table({{"a", 5}, {"cat", 2}, {"", 3}, {"\xE9t\xE9", 1}, {"the", 0}});
    write_results(&counter, out.c_str());
    EXPECT_EQ(read_file(out), "a 5\ncat 2\n 3\n\xE9t\xE9 1\n");
    cleanup_frequency_counter(&counter);

    counter = make_table({{"the", 0}});
    write_results(&counter, out.c_str());
    EXPECT_EQ(read_file(out), "");
    cleanup_frequency_counter(&counter);
}

using FileOpsDeathTest = FileOps;

TEST_F(FileOpsDeathTest, UnreadableFilesEndTheProcess) {
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    const std::string missing = dir.file("missing.txt");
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

TEST_F(FileOpsDeathTest, CountsThatWouldWrapEndTheProcess) {
    write_file(corpus, "b A");
    FrequencyCounter counter = make_table({{"a", INT_MAX}});
    EXPECT_EXIT(read_and_count_words(&counter, corpus.c_str()), testing::ExitedWithCode(1),
                "^Erreur : capacit\303\251 du compteur d\303\251pass\303\251e \\(plus de 2147483647\\)\\.\n$");
    cleanup_frequency_counter(&counter);
}

TEST_F(FileOpsDeathTest, UnwritableResultsEndTheProcess) {
    FrequencyCounter counter = make_table({{"a", 1}});
    const std::string nowhere = dir.file("no/such/dir.txt");
    EXPECT_EXIT(write_results(&counter, nowhere.c_str()), testing::ExitedWithCode(1),
                "^Erreur : Impossible d'ouvrir le fichier " + nowhere + " pour \303\251criture\\.\n$");
    EXPECT_EXIT(write_results(&counter, "/dev/full"), testing::ExitedWithCode(1),
                "^Erreur : Impossible d'\303\251crire dans le fichier /dev/full\\.\n$");
    cleanup_frequency_counter(&counter);
}

}  // namespace

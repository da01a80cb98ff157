// The program end to end: run in a scratch directory with given files and
// standard input, checking every byte of its outputs and its exit status.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using cf_test::file_exists;
using cf_test::read_file;
using cf_test::RunResult;
using cf_test::TempDir;
using cf_test::write_file;

const std::string kDone = "Programme termin\xE9 avec succ\xE8s.\n";
const std::string kPrompt = "Enter a string: ";

class Program : public testing::Test {
protected:
    TempDir dir;
    std::string src = dir.file("src");
    void SetUp() override { ASSERT_EQ(mkdir(src.c_str(), 0755), 0); }
    void files(const std::string &corpus, const std::string &stop_words) {
        write_file(src + "/quorp.txt", corpus);
        write_file(src + "/stopWords.txt", stop_words);
    }
    std::string results() { return read_file(src + "/output.txt"); }
};

TEST_F(Program, BatchRunThenDialogue) {
    std::string corpus = "The cat and THE dog. The end, the end!\n";
    for (int i = 0; i < 196; ++i) {
        corpus += i % 2 == 0 ? "Zebra " : "and\n";
    }
    files(corpus, "and\nthe\n");
    const RunResult run = cf_test::run_program(dir, "The cat\n");
    EXPECT_EQ(run.out, "Progress: [100/205] \nProgress: [200/205] \n" + kDone + kPrompt + "cat 1\nthe 1\n" + kPrompt);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(results(), "zebra 98\nend 2\ncat 1\ndog 1\n");
    EXPECT_EQ(kDone.size(), 31U);
}

TEST_F(Program, EmptyCorpus) {
    files("", "");
    write_file(src + "/output.txt", "old results\n");
    const RunResult run = cf_test::run_program(dir, "");
    EXPECT_EQ(run.out, kDone + kPrompt);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(results(), "");
}

TEST_F(Program, MissingCorpus) {
    write_file(src + "/stopWords.txt", "");
    const RunResult run = cf_test::run_program(dir, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "Error opening file: No such file or directory\n"
              "Erreur : Impossible d'ouvrir le fichier src/quorp.txt.\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(file_exists(src + "/output.txt"));
}

TEST_F(Program, CorpusIsADirectory) {
    ASSERT_EQ(mkdir((src + "/quorp.txt").c_str(), 0755), 0);
    write_file(src + "/output.txt", "old results\n");
    const RunResult run = cf_test::run_program(dir, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "Error reading file: Is a directory\n"
              "Erreur : Impossible de lire le fichier src/quorp.txt.\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(results(), "old results\n");
}

TEST_F(Program, MissingStopWordsLeavesOldResults) {
    std::string corpus = "x";
    for (int i = 0; i < 99; ++i) {
        corpus += " w";
    }
    write_file(src + "/quorp.txt", corpus);
    write_file(src + "/output.txt", "old results\n");
    const RunResult run = cf_test::run_program(dir, "");
    EXPECT_EQ(run.out, "Progress: [100/100] \n");
    EXPECT_EQ(run.err, "Erreur : Impossible d'ouvrir le fichier src/stopWords.txt.\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(results(), "old results\n");
}

TEST_F(Program, UnwritableResults) {
    files("word", "");
    ASSERT_EQ(mkdir((src + "/output.txt").c_str(), 0755), 0);
    RunResult run = cf_test::run_program(dir, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Erreur : Impossible d'ouvrir le fichier src/output.txt pour \303\251criture.\n");
    EXPECT_EQ(run.status, 1);

    ASSERT_EQ(rmdir((src + "/output.txt").c_str()), 0);
    ASSERT_EQ(symlink("/dev/full", (src + "/output.txt").c_str()), 0);
    run = cf_test::run_program(dir, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Erreur : Impossible d'\303\251crire dans le fichier src/output.txt.\n");
    EXPECT_EQ(run.status, 1);
}

TEST_F(Program, WriteProtectedResults) {
    files("word", "");
    write_file(src + "/output.txt", "old results\n");
    ASSERT_EQ(chmod((src + "/output.txt").c_str(), 0444), 0);
    std::string launcher;
    if (geteuid() == 0) {
        // Root writes through any file mode: run as an unprivileged user.
        if (!cf_test::file_exists("/usr/bin/setpriv")) {
            GTEST_SKIP() << "running as root without setpriv to drop privileges";
        }
        launcher = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups";
        // The build may lie where that user cannot reach (its shared library
        // say): a run without files shows whether the program starts at all.
        const TempDir empty;
        ASSERT_EQ(chmod(empty.path().c_str(), 0755), 0);
        if (cf_test::run_program(empty, "", "< /dev/null > /dev/null", launcher).status != 1) {
            GTEST_SKIP() << "the built program cannot run as an unprivileged user from where it lies";
        }
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    }
    const RunResult run = cf_test::run_program(dir, "", "< .stdin > .stdout", launcher);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Erreur : Impossible d'ouvrir le fichier src/output.txt pour \303\251criture.\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(results(), "old results\n");
}

TEST_F(Program, StandardStreamFailures) {
    files("word", "");
    RunResult run = cf_test::run_program(dir, "", "<&- > .stdout");
    EXPECT_EQ(run.err, "Erreur : Impossible de lire l'entr\303\251e standard.\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(results(), "word 1\n");

    run = cf_test::run_program(dir, "", "< . > .stdout");
    EXPECT_EQ(run.err, "Erreur : Impossible de lire l'entr\303\251e standard.\n");
    EXPECT_EQ(run.status, 1);

    run = cf_test::run_program(dir, "a b\n", "< .stdin > /dev/full");
    EXPECT_EQ(run.err, "Erreur : Impossible d'\303\251crire sur la sortie standard.\n");
    EXPECT_EQ(run.status, 1);
}

TEST_F(Program, InteractiveExchanges) {
    files("", "");
    const std::string line99 = std::string(97, 'b') + " a";
    const std::string line150 = std::string(97, 'c') + " dd" + std::string(49, 'e');
    std::string alternating;
    for (int i = 0; i < 50; ++i) {
        alternating += i == 0 ? "a" : " a";
    }
    const struct {
        std::string input;
        std::string dialogue;  // what follows the completion message
    } cases[] = {
        {"the cat the\n", "the 2\ncat 1\n"},
        {"The cat, the CAT!\n", "cat 2\nthe 2\n"},
        {"don't\n", "don't 1\n"},
        {"a\tb\n", "a\tb 1\n"},
        {"hello ! ...\n", " 2\nhello 1\n"},
        {", word\n", " 1\nword 1\n"},
        {"....\n", ". 1\n"},
        {"  one   two  \n", "one 1\ntwo 1\n"},
        {"\n   \n", kPrompt},
        {"word\nword\n", "word 1\n" + kPrompt + "word 1\n"},
        {"last", "last 1\n"},
        {"cr\r\n", "cr\r 1\n"},
        {line99 + "\n", "a 1\n" + std::string(97, 'b') + " 1\n" + kPrompt},
        {line99.substr(1) + "\n", "a 1\n" + std::string(96, 'b') + " 1\n"},
        {line150 + "\n", std::string(97, 'c') + " 1\nd 1\n" + kPrompt + "d" + std::string(49, 'e') + " 1\n"},
        {alternating + "\n", "a 50\n" + kPrompt},
    };
    for (const auto &c : cases) {
        const RunResult run = cf_test::run_program(dir, c.input);
        EXPECT_EQ(run.out, kDone + kPrompt + c.dialogue + kPrompt) << c.input;
        EXPECT_EQ(run.status, 0);
    }
}

}  // namespace

// The program end to end: run in a scratch directory with given files and
// standard input, checking every byte of its outputs and its exit status.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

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
const std::string kStdoutError = "Erreur : Impossible d'\303\251crire sur la sortie standard.\n";

// Runs the program in `dir` on input that never ends (`line` again and again,
// as from yes(1)), with standard output on the descriptor `out` and standard
// error in .stderr, SIGPIPE ignored when `ignore_sigpipe`. A program still
// running after 30 s is killed, and its status is then -1.
RunResult run_on_endless_input(const TempDir &dir, const std::string &line, int out, bool ignore_sigpipe) {
    int input[2];
    if (pipe(input) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    const pid_t feeder = fork();
    if (feeder == 0) {
        close(input[0]);
        std::string lines;
        for (int i = 0; i < 4096; ++i) {
            lines += line;
        }
        while (write(input[1], lines.data(), lines.size()) > 0) {
        }
        _exit(0);
    }
    const std::string err = dir.file(".stderr");
    const pid_t program = fork();
    if (program == 0) {
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err_fd < 0 || chdir(dir.path().c_str()) != 0 || dup2(input[0], 0) != 0 || dup2(out, 1) != 1 ||
            dup2(err_fd, 2) != 2) {
            _exit(127);
        }
        close(input[0]);
        close(input[1]);
        close(err_fd);
        if (ignore_sigpipe) {
            (void)signal(SIGPIPE, SIG_IGN);
        }
        execl(CF_PROGRAM_PATH, CF_PROGRAM_PATH, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(input[0]);
    close(input[1]);
    int raw = 0;
    for (int waited_ms = 0; waitpid(program, &raw, WNOHANG) != program; waited_ms += 10) {
        if (waited_ms >= 30000) {
            kill(program, SIGKILL);
            waitpid(program, &raw, 0);
            break;
        }
        usleep(10000);
    }
    // With no reader left, the feeder's next write fails and it ends.
    waitpid(feeder, nullptr, 0);
    RunResult result;
    result.err = read_file(err);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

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

// Standard output and standard error in one file: the progress lines
// printed before the failure come before its message.
TEST_F(Program, MissingStopWordsLeavesOldResults) {
    std::string corpus = "x";
    for (int i = 0; i < 99; ++i) {
        corpus += " w";
    }
    write_file(src + "/quorp.txt", corpus);
    write_file(src + "/output.txt", "old results\n");
    const RunResult run = cf_test::run_program(dir, "", "< .stdin > .stdout 2>&1");
    EXPECT_EQ(run.out, "Progress: [100/100] \nErreur : Impossible d'ouvrir le fichier src/stopWords.txt.\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(results(), "old results\n");
}

// Results that cannot be written: nothing claims success, and the status
// tells. The file is written in place, so a write that fails part way
// leaves what came before it.
TEST_F(Program, ResultsThatCannotBeWritten) {
    std::string corpus;
    std::vector<std::string> words;
    std::string progress;
    for (int i = 0; i < 20000; ++i) {
        words.push_back("w" + std::to_string(i));
        corpus += words.back() + " ";
        if ((i + 1) % 100 == 0) {
            progress += "Progress: [" + std::to_string(i + 1) + "/20000] \n";
        }
    }
    std::sort(words.begin(), words.end());
    std::string all_results;
    for (const std::string &word : words) {
        all_results += word + " 1\n";
    }
    const std::string output = src + "/output.txt";
    const std::string open_error = "Erreur : Impossible d'ouvrir le fichier src/output.txt pour \303\251criture.\n";
    const std::string write_error = "Erreur : Impossible d'\303\251crire dans le fichier src/output.txt.\n";
    // Root writes through any file mode: the write-protected case runs as an
    // unprivileged user. The build may lie where that user cannot reach (its
    // shared library, say): a run without files shows whether it starts.
    std::string unprivileged;
    bool can_protect = geteuid() != 0;
    if (!can_protect && cf_test::file_exists("/usr/bin/setpriv")) {
        unprivileged = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups";
        const TempDir empty;
        ASSERT_EQ(chmod(empty.path().c_str(), 0755), 0);
        can_protect = cf_test::run_program(empty, "", "< /dev/null > /dev/null", unprivileged).status == 1;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    }
    const struct {
        const char *what;
        std::function<void()> prepare;
        std::string launcher;
        std::string err;
        std::string results;  // empty: not checked
        bool needs_protection;
    } cases[] = {
        {"a folder in its place", [&] { ASSERT_EQ(mkdir(output.c_str(), 0755), 0); }, "", open_error, "", false},
        {"write-protected",
         [&] {
             write_file(output, "old results\n");
             ASSERT_EQ(chmod(output.c_str(), 0444), 0);
         },
         unprivileged, open_error, "old results\n", true},
        {"a full disk", [&] { ASSERT_EQ(symlink("/dev/full", output.c_str()), 0); }, "", write_error, "", false},
        // 64 blocks of 512 bytes: the first 32 KiB are written.
        {"a file size limit", [&] { write_file(output, "old results\n"); },
         "sh -c 'trap \"\" XFSZ; ulimit -f 64; exec \"$0\" \"$@\"'", write_error, all_results.substr(0, 32768), false},
    };
    write_file(src + "/quorp.txt", corpus);
    write_file(src + "/stopWords.txt", "");
    for (const auto &c : cases) {
        if (c.needs_protection && !can_protect) {
            std::printf("skipped \"%s\": running as root without a way to drop privileges\n", c.what);
            continue;
        }
        ASSERT_EQ(system(("rm -rf '" + output + "'").c_str()), 0);
        c.prepare();
        const RunResult run = cf_test::run_program(dir, "", "< .stdin > .stdout", c.launcher);
        EXPECT_EQ(run.out, progress) << c.what;
        EXPECT_EQ(run.err, c.err) << c.what;
        EXPECT_EQ(run.status, 1) << c.what;
        if (!c.results.empty()) {
            EXPECT_EQ(results(), c.results) << c.what;
        }
    }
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

    // Found after the first exchange, or at the end of input when there is
    // no exchange.
    for (const char *input : {"a b\n", ""}) {
        run = cf_test::run_program(dir, input, "< .stdin > /dev/full");
        EXPECT_EQ(run.err, kStdoutError) << input;
        EXPECT_EQ(run.status, 1) << input;
    }
}

// A failing standard output ends the dialogue at the exchange that finds it,
// though input keeps coming; the results file does not depend on it.
TEST_F(Program, FailingStandardOutputEndsEndlessInput) {
    files("word", "");
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    int no_reader[2];
    ASSERT_EQ(pipe(no_reader), 0);
    close(no_reader[0]);
    const struct {
        const char *what;
        std::string line;
        int out;
        bool ignore_sigpipe;
    } cases[] = {
        {"a full disk", "hello\n", full, false},
        {"a full disk, no words to answer", "\n", full, false},
        {"a reader gone, SIGPIPE ignored", "hello\n", no_reader[1], true},
    };
    for (const auto &c : cases) {
        std::remove((src + "/output.txt").c_str());
        const RunResult run = run_on_endless_input(dir, c.line, c.out, c.ignore_sigpipe);
        EXPECT_EQ(run.err, kStdoutError) << c.what;
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(results(), "word 1\n") << c.what;
    }
    close(full);
    close(no_reader[1]);
}

// Each exchange releases its table: memory stays flat over a long dialogue.
TEST_F(Program, LongDialogueInFlatMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime keeps freed memory for itself";
#endif
    files("", "");
    std::string input;
    for (int i = 0; i < 100000; ++i) {
        input += "alpha beta gamma delta epsilon\n";
    }
    const RunResult run = cf_test::run_program(dir, input, "< .stdin > /dev/null");
    EXPECT_EQ(run.status, 0);
    // About 2 MiB when every table is released, 25 MiB more when none is.
    EXPECT_LT(run.max_rss_kib, 12 * 1024) << "peak memory in KiB";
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
        {"\ta a\t\n", "\ta 1\na\t 1\n"},
        {std::string("ab\0cd ef\nxy\n", 12), "ab 1\n" + kPrompt + "xy 1\n"},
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

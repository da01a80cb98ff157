// cf-count end to end: the built program run in scratch folders, with the
// exact bytes of its outputs and its exit status checked, its counts held
// against the batch run's results file.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using cf_test::file_exists;
using cf_test::names_in;
using cf_test::read_file;
using cf_test::TempDir;
using cf_test::write_file;
using Args = std::vector<std::string>;

constexpr auto kTimeout = std::chrono::seconds(30);

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when a signal ended the process
};

// The argument as one word of a shell command line.
std::string quoted(const std::string &word) {
    std::string result = "'";
    for (const char c : word) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

// A shell command that runs the program with `args`, then `redirections`.
std::string command(const Args &args, const std::string &redirections = "") {
    std::string line = "exec \"$CF\"";
    for (const std::string &arg : args) {
        line += " " + quoted(arg);
    }
    return line + " " + redirections;
}

// Makes `from` the child's descriptor `to`, kept across exec; the test's
// own descriptors are all closed on exec.
void move_fd(int from, int to) {
    if (from == to) {
        (void)fcntl(to, F_SETFD, 0);
        return;
    }
    if (from < 0 || dup2(from, to) < 0) {
        _exit(126);
    }
    if (from > STDERR_FILENO) {
        close(from);
    }
}

// In the child: into `dir`, a process group of its own (so that a timeout
// kills every process of a pipeline), and SIGPIPE as a shell leaves it.
void enter_child(const TempDir &dir, int input, int error) {
    (void)setpgid(0, 0);
    (void)signal(SIGPIPE, SIG_DFL);
    if (chdir(dir.path().c_str()) != 0 || setenv("CF", CF_COUNT_PATH, 1) != 0) {
        _exit(126);
    }
    move_fd(input >= 0 ? input : open("/dev/null", O_RDONLY), STDIN_FILENO);
    move_fd(open(".out", O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    move_fd(error >= 0 ? error : open(".err", O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
}

pid_t start_shell(const TempDir &dir, const std::string &line, int input, int error) {
    // The test writes into pipes whose reader may be gone.
    (void)signal(SIGPIPE, SIG_IGN);
    const pid_t child = fork();
    if (child == 0) {
        enter_child(dir, input, error);
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    return child;
}

// Waits for the child, killing its process group past the timeout.
Outcome wait_for(const TempDir &dir, pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    int raw = 0;
    while (waitpid(child, &raw, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            (void)kill(-child, SIGKILL);
            (void)waitpid(child, &raw, 0);
            ADD_FAILURE() << "the program was killed after " << kTimeout.count() << " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Outcome outcome;
    outcome.out = read_file(dir.file(".out"));
    outcome.err = read_file(dir.file(".err"));
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return outcome;
}

// Runs the shell command `line` in `dir`, where $CF names the program.
// Standard input is `input` (or /dev/null), standard output goes to .out and
// standard error to .err, unless the command redirects them.
Outcome run_shell(const TempDir &dir, const std::string &line, int input = -1) {
    return wait_for(dir, start_shell(dir, line, input, -1));
}

Outcome run(const TempDir &dir, const Args &args, const std::string &redirections = "") {
    return run_shell(dir, command(args, redirections));
}

// Reads `fd` to its end (a terminal's master: until its last slave is gone).
std::string read_to_end(int fd) {
    std::string bytes;
    char buf[4096];
    ssize_t got = 0;
    while ((got = read(fd, buf, sizeof buf)) > 0) {
        bytes.append(buf, static_cast<std::size_t>(got));
    }
    return bytes;
}

// A pipe that holds `bytes` and has no writer left, to serve as standard
// input: what the program leaves unread can be read back.
class LoadedPipe {
public:
    explicit LoadedPipe(const std::string &bytes) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0 ||
            write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("cannot fill a pipe");
        }
        close(ends[1]);
        read_end_ = ends[0];
    }
    ~LoadedPipe() { close(read_end_); }
    LoadedPipe(const LoadedPipe &) = delete;
    LoadedPipe &operator=(const LoadedPipe &) = delete;
    int fd() const { return read_end_; }
    std::string unread() const { return read_to_end(read_end_); }

private:
    int read_end_ = -1;
};

// Compares large outputs without a line diff, whose cost grows with the
// square of the number of lines: where they part is shown instead.
testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected) {
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
        ++at;
    }
    const std::size_t from = at < 40 ? 0 : at - 40;
    return testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size()
                                       << ", first difference at byte " << at << ":\n  got      "
                                       << testing::PrintToString(actual.substr(from, 80)) << "\n  expected "
                                       << testing::PrintToString(expected.substr(from, 80));
}

// ---- Counting ----

// Files present in every counting folder.
class CfCount : public testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        write_file(dir.file("a.txt"), "The lamp, the LENS and the lamp!\n");
        write_file(dir.file("b.txt"), "lamp post\tpost\n");
        write_file(dir.file("stop.txt"), "and\nthe\n");
        write_file(dir.file("stop2.txt"), "post The,\n");  // normalised as words are
        write_file(dir.file("punct.txt"), "--\n");
        write_file(dir.file("-n"), "dash\n");
        ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    }
    Outcome run_with_input(const Args &args, const std::string &input) {
        write_file(dir.file(".in"), input);
        return run(dir, args, "< .in");
    }
};

struct CountCase {
    const char *name;
    Args args;
    std::string input;  // standard input
    std::string out;
};

void PrintTo(const CountCase &c, std::ostream *os) { *os << c.name; }

class Counts : public CfCount, public testing::WithParamInterface<CountCase> {};

TEST_P(Counts, PrintsTheSortedTable) {
    const CountCase &c = GetParam();
    const Outcome outcome = run_with_input(c.args, c.input);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
}

const std::string kA = "the 3\nlamp 2\nand 1\nlens 1\n";

INSTANTIATE_TEST_SUITE_P(
    CfCount, Counts,
    testing::Values(
        CountCase{"StandardInputWithoutFile", {}, "b B a, b!\n", "b 3\na 1\n"},
        CountCase{"DashIsStandardInput", {"-"}, "b B a, b!\n", "b 3\na 1\n"}, CountCase{"EmptyInput", {}, "", ""},
        CountCase{"OneFile", {"a.txt"}, "ignored", kA},
        CountCase{"FilesIntoOneTable", {"a.txt", "b.txt"}, "", "lamp 3\nthe 3\npost 2\nand 1\nlens 1\n"},
        CountCase{"DashAmongFiles", {"b.txt", "-", "a.txt"}, "lens", "lamp 3\nthe 3\nlens 2\npost 2\nand 1\n"},
        CountCase{"SecondDashReadsNothingMore", {"-", "-"}, "x\n", "x 1\n"},
        CountCase{"StopWords", {"-s", "stop.txt", "a.txt"}, "", "lamp 2\nlens 1\n"},
        CountCase{"StopWordsAreNormalised", {"--stop-words=stop2.txt", "a.txt"}, "", "lamp 2\nand 1\nlens 1\n"},
        CountCase{"SeveralStopWordFiles",
                  {"-s", "stop.txt", "--stop-words", "stop2.txt", "a.txt", "b.txt"},
                  "",
                  "lamp 3\nlens 1\n"},
        CountCase{"PunctuationStopWordIsTheEmptyWord", {"--keep-empty", "-s", "punct.txt"}, ", x !!", "x 1\n"},
        CountCase{"StopWordsApplyToStandardInput", {"-sstop.txt"}, "the cat and THE hat", "cat 1\nhat 1\n"},
        CountCase{"Top", {"-n", "2", "a.txt"}, "", "the 3\nlamp 2\n"},
        CountCase{"TopZero", {"--top=0", "a.txt"}, "", ""}, CountCase{"TopLargest", {"-n2147483647", "a.txt"}, "", kA},
        CountCase{"TopAfterStopWords", {"--top", "1", "-s", "stop.txt", "a.txt"}, "", "lamp 2\n"},
        CountCase{"Tsv", {"--tsv", "a.txt"}, "", "the\t3\nlamp\t2\nand\t1\nlens\t1\n"},
        CountCase{"TsvEmptyWord", {"--tsv", "-n", "1", "--keep-empty"}, ", x !!", "\t2\n"},
        CountCase{"EmptyWordLeftOut", {}, ", x !!", "x 1\n"},
        CountCase{"EmptyWordKept", {"--keep-empty"}, ", x !!", " 2\nx 1\n"},
        CountCase{"TiesInByteOrder", {}, "\xC3\xA9 b a \xC3\xA9 B", "b 2\n\xC3\xA9 2\na 1\n"},
        CountCase{"OptionsAfterFiles", {"a.txt", "-n", "1"}, "", "the 3\n"},
        CountCase{"DoubleDashEndsOptions", {"--", "-n"}, "", "dash 1\n"}),
    [](const testing::TestParamInfo<CountCase> &info) { return std::string(info.param.name); });

// The counts never depend on the number of threads: files cut into
// ranges, a pipe cut into pieces, several inputs into one table, and the
// failure at the first input that fails.
TEST_F(CfCount, JobsNeverChangeTheOutput) {
    std::string corpus;
    for (int i = 0; corpus.size() < (5U << 20); ++i) {
        corpus += "Word" + std::to_string(i % 7919) + (i % 13 == 0 ? std::string(2000 + i % 99, 'L') : "") +
                  (i % 5 == 0 ? ",\r\n" : " ");
    }
    write_file(dir.file("big.txt"), corpus);
    const Outcome one = run(dir, {"-j", "1", "big.txt", "a.txt", "-"}, "< b.txt");
    ASSERT_EQ(one.status, 0);
    ASSERT_GT(one.out.size(), 50000U);
    for (const Args &jobs : {Args{"-j2"}, Args{"--jobs=15"}, Args{"-j", "1024"}, Args{}}) {
        Args args = jobs;
        args.insert(args.end(), {"big.txt", "a.txt", "-"});
        const Outcome outcome = run(dir, args, "< b.txt");
        EXPECT_TRUE(same_bytes(outcome.out, one.out)) << testing::PrintToString(jobs);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.status, 0);
        const Outcome piped = run_shell(dir, "cat big.txt a.txt b.txt | " + command(jobs));
        EXPECT_TRUE(same_bytes(piped.out, one.out)) << "piped, " << testing::PrintToString(jobs);
        args = jobs;
        args.insert(args.end(), {"big.txt", "missing.txt", "a.txt"});
        const Outcome failed = run(dir, args);
        EXPECT_EQ(failed.err, "cf-count: missing.txt: No such file or directory\n");
        EXPECT_EQ(failed.out, "");
        EXPECT_EQ(failed.status, 1);
    }
}

// Lines far beyond the size of the output buffer come out whole and in
// order, and --top cuts them at a line.
TEST_F(CfCount, ManyLines) {
    std::string corpus;
    for (int i = 0; i < 1234; ++i) {
        corpus += "the ";
    }
    std::vector<std::string> by_count[4];
    for (int i = 0; i < 60000; ++i) {
        const std::string word = "w" + std::to_string(100000 + i);
        const int count = 1 + i % 3;
        for (int k = 0; k < count; ++k) {
            corpus += word + "\n";
        }
        by_count[count].push_back(word + " " + std::to_string(count) + "\n");
    }
    write_file(dir.file("many.txt"), corpus);
    std::vector<std::string> lines = {"the 1234\n"};
    for (int count = 3; count >= 1; --count) {
        lines.insert(lines.end(), by_count[count].begin(), by_count[count].end());
    }
    const auto first = [&lines](std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) {
            text += lines[i];
        }
        return text;
    };
    const Outcome outcome = run(dir, {"many.txt"});
    EXPECT_TRUE(same_bytes(outcome.out, first(lines.size())));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(same_bytes(run(dir, {"-n", "40000", "many.txt"}).out, first(40000)));
}

// ---- The output file ----

TEST_F(CfCount, OutputFileTakesTheLines) {
    write_file(dir.file("out.txt"), std::string(500, 'x') + "\n");
    const Outcome outcome = run(dir, {"-o", "out.txt", "--tsv", "-n", "2", "a.txt"});
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir.file("out.txt")), "the\t3\nlamp\t2\n");
}

TEST_F(CfCount, OutputFileMayBeAnInput) {
    const Outcome outcome = run(dir, {"--output=a.txt", "a.txt", "a.txt"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir.file("a.txt")), "the 6\nlamp 4\nand 2\nlens 2\n");
}

// A run that fails, before the output is made ready or after, leaves the
// old file as it was and nothing beside it.
TEST_F(CfCount, FailedRunLeavesTheOutputFileAsItWas) {
    write_file(dir.file("out.txt"), "old\n");
    const std::vector<std::string> before = names_in(dir);
    for (const Args &args :
         {Args{"-o", "out.txt", "a.txt", "missing.txt"}, Args{"-o", "out.txt", "-s", "folder"},
          Args{"-o", "out.txt", "a.txt", "folder"}, Args{"-o", "b.txt", "-o", "out.txt", "folder"}}) {
        const Outcome outcome = run(dir, args);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(read_file(dir.file("out.txt")), "old\n");
        EXPECT_EQ(names_in(dir), before) << testing::PrintToString(args);
    }
}

// A write that fails (here past the limit on file sizes, as on a full disk)
// loses nothing, even when the output is the input: the lines go to a
// temporary file that only a complete write puts in place.
TEST_F(CfCount, FailedWriteLeavesTheOutputFileAsItWas) {
    std::string book;
    for (int i = 0; i < 3000; ++i) {
        book += "word" + std::to_string(i) + " ";
    }
    write_file(dir.file("book.txt"), book);
    const std::vector<std::string> before = names_in(dir);
    // 512-byte blocks: the limit falls in the middle of a block of lines.
    const Outcome outcome =
        run_shell(dir, "trap '' XFSZ && ulimit -f 20 && " + command({"-o", "book.txt", "book.txt"}));
    EXPECT_EQ(outcome.err, "cf-count: book.txt: File too large\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(same_bytes(read_file(dir.file("book.txt")), book));
    EXPECT_EQ(names_in(dir), before);
}

// The output is tried before any input is read: standard input stays
// unread, as for stop-word files.
TEST_F(CfCount, OutputIsTriedBeforeAnyInput) {
    const struct {
        const char *output;
        const char *reason;
    } cases[] = {{"none/out.txt", "No such file or directory"},
                 {"folder", "Is a directory"},
                 {"a.txt/out.txt", "Not a directory"}};
    for (const auto &c : cases) {
        const LoadedPipe input("unread\n");
        const Outcome outcome = run_shell(dir, command({"-o", c.output}), input.fd());
        EXPECT_EQ(outcome.err, std::string("cf-count: ") + c.output + ": " + c.reason + "\n");
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(input.unread(), "unread\n") << c.output;
    }
}

// A new file gets the permission bits that the umask leaves, an old one
// keeps its own.
TEST_F(CfCount, OutputFilePermissions) {
    const struct {
        const char *umask;
        mode_t old_mode;  // 0: no old file
        mode_t mode;
    } cases[] = {{"022", 0, 0644},    {"027", 0, 0640},    {"000", 0, 0666},
                 {"077", 0604, 0604}, {"000", 0600, 0600}, {"022", 0751, 0751}};
    for (const auto &c : cases) {
        const std::string out = dir.file("out.txt");
        (void)unlink(out.c_str());
        if (c.old_mode != 0) {
            write_file(out, "old\n");
            ASSERT_EQ(chmod(out.c_str(), c.old_mode), 0);
        }
        const Outcome outcome =
            run_shell(dir, std::string("umask ") + c.umask + " && " + command({"-o", "out.txt", "a.txt"}));
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(read_file(out), kA);
        struct stat info {};
        ASSERT_EQ(stat(out.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.mode) << "umask " << c.umask << ", old mode " << std::oct << c.old_mode;
    }
}

// A symbolic link is followed, as an editor follows it: the link stays, the
// file it leads to (which may not exist yet) takes the lines. A relative
// link is read from its own folder.
TEST_F(CfCount, OutputThroughSymbolicLinks) {
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    write_file(dir.file("real.txt"), "old\n");
    ASSERT_EQ(symlink("../real.txt", dir.file("sub/link").c_str()), 0);
    ASSERT_EQ(symlink("sub/link", dir.file("chain").c_str()), 0);
    ASSERT_EQ(symlink("sub/new.txt", dir.file("dangling").c_str()), 0);
    // Held open, so that its inode number is not given to a new file.
    const int old_fd = open(dir.file("real.txt").c_str(), O_RDONLY | O_CLOEXEC);
    struct stat old_file {};
    ASSERT_EQ(fstat(old_fd, &old_file), 0);
    for (const char *link : {"sub/link", "chain", "dangling"}) {
        const Outcome outcome = run(dir, {"-o", link, "a.txt"});
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.status, 0);
        struct stat info {};
        ASSERT_EQ(lstat(dir.file(link).c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << link;
    }
    EXPECT_EQ(read_file(dir.file("real.txt")), kA);
    // Replaced by a new file, not written in place.
    struct stat new_file {};
    ASSERT_EQ(stat(dir.file("real.txt").c_str(), &new_file), 0);
    EXPECT_NE(new_file.st_ino, old_file.st_ino);
    close(old_fd);
    EXPECT_EQ(read_file(dir.file("sub/new.txt")), kA);
    EXPECT_EQ(names_in(dir, "sub"), (std::vector<std::string>{"link", "new.txt"}));
}

// The file that standard output already writes to is written in place, so
// that the writers after the program still reach it.
TEST_F(CfCount, OutputToTheFileOfStandardOutput) {
    write_file(dir.file("res.txt"), std::string(100, 'x') + "\n");
    const Outcome outcome = run_shell(dir, "{ \"$CF\" -o /dev/stdout a.txt && echo end; } >> res.txt");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir.file("res.txt")), kA + "end\n");
}

// With standard output closed, the output file's own descriptor may be 1:
// that does not make it standard output's file.
TEST_F(CfCount, OutputFileWithStandardOutputClosed) {
    write_file(dir.file("out.txt"), "old\n");
    const int old_fd = open(dir.file("out.txt").c_str(), O_RDONLY | O_CLOEXEC);
    struct stat old_file {};
    ASSERT_EQ(fstat(old_fd, &old_file), 0);
    const Outcome outcome = run(dir, {"-o", "out.txt", "a.txt"}, ">&-");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir.file("out.txt")), kA);
    struct stat new_file {};
    ASSERT_EQ(stat(dir.file("out.txt").c_str(), &new_file), 0);
    EXPECT_NE(new_file.st_ino, old_file.st_ino) << "written in place";
    close(old_fd);
}

// A FIFO is opened as any writer opens it, before any input is read: the
// program waits there for a reader, then writes the lines to it.
TEST_F(CfCount, OutputToANamedPipeWaitsForItsReader) {
    const Outcome outcome = run_shell(
        dir, "mkfifo fifo || exit 9; { sleep 0.2; cat fifo > got; } & \"$CF\" -o fifo a.txt; s=$?; wait; exit $s");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir.file("got")), kA);
    // No reader comes: the program, stopped while it waits, took no input.
    const LoadedPipe input("unread\n");
    // (A command put in the background reads /dev/null unless told otherwise.)
    const std::string line =
        "rm fifo && mkfifo fifo || exit 9; exec 3<&0; \"$CF\" -o fifo <&3 3<&- & sleep 0.3; kill $!; wait $!";
    EXPECT_EQ(run_shell(dir, line, input.fd()).status, 128 + SIGTERM);
    EXPECT_EQ(input.unread(), "unread\n");
}

// ---- Usage ----

TEST_F(CfCount, Version) {
    const Outcome outcome = run(dir, {"--version", "missing.txt"});
    const char *unicode = cf_unicode_version();
    const char *icu = cf_icu_version();
    EXPECT_EQ(outcome.out, std::string("cf-count ") + cf_version() + "\n--words=unicode" +
                               (unicode != nullptr ? std::string(" (the default): Unicode ") + unicode
                                                   : ": not in this build (the default is --words=ascii)") +
                               "\n--words=boundaries: " +
                               (icu != nullptr ? std::string("ICU ") + icu + ", Unicode " + cf_icu_unicode_version()
                                               : "not in this build") +
                               "\ncompressed input: " +
                               (*cf_compression_formats() != '\0' ? cf_compression_formats() : "not in this build") +
                               "\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
}

TEST_F(CfCount, HelpBeforeAnythingElse) {
    const LoadedPipe input("unread\n");
    const Outcome outcome = run_shell(dir, command({"--help", "-x", "-n", "bad"}), input.fd());
    EXPECT_EQ(outcome.out.rfind("Usage: cf-count [OPTION]... [FILE]...\n", 0), 0U) << outcome.out;
    EXPECT_NE(outcome.out.find("--stop-words=FILE"), std::string::npos);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(input.unread(), "unread\n");
}

struct UsageCase {
    Args args;
    std::string reason;
};

void PrintTo(const UsageCase &c, std::ostream *os) { *os << testing::PrintToString(c.args); }

class UsageErrors : public CfCount, public testing::WithParamInterface<UsageCase> {};

// Each usage error is told before any file is opened: standard input stays
// unread and the output file is not created.
TEST_P(UsageErrors, ExitTwoHavingReadNothing) {
    const LoadedPipe input("unread\n");
    Args args = {"-o", "out.txt"};
    const UsageCase &c = GetParam();
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = run_shell(dir, command(args), input.fd());
    EXPECT_EQ(outcome.err, "cf-count: " + c.reason + "\nTry 'cf-count --help' for more information.\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_FALSE(file_exists(dir.file("out.txt")));
    EXPECT_EQ(input.unread(), "unread\n");
}

INSTANTIATE_TEST_SUITE_P(
    CfCount, UsageErrors,
    testing::Values(UsageCase{{"-x"}, "invalid option -- 'x'"}, UsageCase{{"-tsv"}, "invalid option -- 't'"},
                    UsageCase{{"--foo"}, "unrecognized option '--foo'"},
                    UsageCase{{"--foo=1"}, "unrecognized option '--foo=1'"},
                    UsageCase{{"--t"}, "option '--t' is ambiguous; possibilities: '--top' '--tsv'"},
                    UsageCase{{"-s"}, "option requires an argument -- 's'"},
                    UsageCase{{"-n"}, "option requires an argument -- 'n'"},
                    UsageCase{{"-o"}, "option requires an argument -- 'o'"},
                    UsageCase{{"--stop-words"}, "option '--stop-words' requires an argument"},
                    UsageCase{{"--stop"}, "option '--stop-words' requires an argument"},
                    UsageCase{{"--top"}, "option '--top' requires an argument"},
                    UsageCase{{"--output"}, "option '--output' requires an argument"},
                    UsageCase{{"--tsv=yes"}, "option '--tsv' doesn't allow an argument"},
                    UsageCase{{"--progress=1"}, "option '--progress' doesn't allow an argument"},
                    UsageCase{{"--no-progress=1"}, "option '--no-progress' doesn't allow an argument"},
                    UsageCase{{"--help=1"}, "option '--help' doesn't allow an argument"},
                    UsageCase{{"--version=1"}, "option '--version' doesn't allow an argument"},
                    UsageCase{{"-n", "abc"}, "invalid number of lines: 'abc'"},
                    UsageCase{{"-n", "-1"}, "invalid number of lines: '-1'"},
                    UsageCase{{"-n", "+1"}, "invalid number of lines: '+1'"},
                    UsageCase{{"-n", " 1"}, "invalid number of lines: ' 1'"},
                    UsageCase{{"-n", "12x"}, "invalid number of lines: '12x'"},
                    UsageCase{{"--top="}, "invalid number of lines: ''"},
                    UsageCase{{"-n", "2147483648"}, "invalid number of lines: '2147483648'"},
                    UsageCase{{"-n", "99999999999999999999999"}, "invalid number of lines: '99999999999999999999999'"},
                    // The first error is told, and usage goes before files.
                    UsageCase{{"-s", "missing.txt", "--bogus", "-x"}, "unrecognized option '--bogus'"},
                    UsageCase{{"-x", "--help"}, "invalid option -- 'x'"}));

// -j takes 1 to 1024 threads.
INSTANTIATE_TEST_SUITE_P(Jobs, UsageErrors,
                         testing::Values(UsageCase{{"-j"}, "option requires an argument -- 'j'"},
                                         UsageCase{{"--jobs"}, "option '--jobs' requires an argument"},
                                         UsageCase{{"-j", "0"}, "invalid number of jobs: '0'"},
                                         UsageCase{{"-j", "-2"}, "invalid number of jobs: '-2'"},
                                         UsageCase{{"-j", "two"}, "invalid number of jobs: 'two'"},
                                         UsageCase{{"--jobs="}, "invalid number of jobs: ''"},
                                         UsageCase{{"-j1025"}, "invalid number of jobs: '1025'"},
                                         UsageCase{{"-j", "4294967297"}, "invalid number of jobs: '4294967297'"}));

// --words takes one of three rules, spelt out; the boundaries rule comes
// before any check that the build has it.
INSTANTIATE_TEST_SUITE_P(
    Words, UsageErrors,
    testing::Values(
        UsageCase{{"--words"}, "option '--words' requires an argument"},
        UsageCase{{"--words=Unicode"}, "invalid argument 'Unicode' for '--words' (ascii, unicode or boundaries)"},
        UsageCase{{"--words", "word"}, "invalid argument 'word' for '--words' (ascii, unicode or boundaries)"},
        UsageCase{{"--words="}, "invalid argument '' for '--words' (ascii, unicode or boundaries)"},
        UsageCase{{"--words=boundaries", "--words=a"},
                  "invalid argument 'a' for '--words' (ascii, unicode or boundaries)"},
        UsageCase{{"--ascii=1"}, "option '--ascii' doesn't allow an argument"},
        UsageCase{{"--unicode=1"}, "option '--unicode' doesn't allow an argument"}));

// ---- Failures ----

struct FailureCase {
    const char *name;
    Args args;
    std::string redirections;
    std::string err;
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class Failures : public CfCount, public testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, ExitOneWithoutCounts) {
    const FailureCase &c = GetParam();
    const Outcome outcome = run(dir, c.args, c.redirections);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    CfCount, Failures,
    testing::Values(
        FailureCase{"MissingFile", {"a.txt", "missing.txt"}, "", "cf-count: missing.txt: No such file or directory\n"},
        FailureCase{"FirstFailureStops", {"gone", "missing.txt"}, "", "cf-count: gone: No such file or directory\n"},
        FailureCase{"Folder", {"a.txt", "folder", "b.txt"}, "", "cf-count: folder: Is a directory\n"},
        FailureCase{"FolderOnStandardInput", {}, "< folder", "cf-count: standard input: Is a directory\n"},
        FailureCase{"ClosedStandardInput", {"a.txt", "-"}, "<&-", "cf-count: standard input: Bad file descriptor\n"},
        FailureCase{"MissingStopWords",
                    {"-s", "stop.txt", "-s", "missing.txt", "a.txt"},
                    "",
                    "cf-count: missing.txt: No such file or directory\n"},
        FailureCase{"FolderAsStopWords", {"-s", "folder", "a.txt"}, "", "cf-count: folder: Is a directory\n"},
        FailureCase{"FolderAsOutput", {"-o", "folder", "a.txt"}, "", "cf-count: folder: Is a directory\n"},
        FailureCase{"OutputInMissingFolder",
                    {"-o", "none/out.txt", "a.txt"},
                    "",
                    "cf-count: none/out.txt: No such file or directory\n"},
        FailureCase{
            "FullStandardOutput", {"a.txt"}, "> /dev/full", "cf-count: standard output: No space left on device\n"},
        FailureCase{
            "FullOutputFile", {"-o", "/dev/full", "a.txt"}, "", "cf-count: /dev/full: No space left on device\n"},
        FailureCase{"ClosedStandardOutput", {"a.txt"}, ">&-", "cf-count: standard output: Bad file descriptor\n"},
        FailureCase{"VersionOnFullOutput",
                    {"--version"},
                    "> /dev/full",
                    "cf-count: standard output: No space left on device\n"},
        FailureCase{"HelpOnClosedOutput", {"--help"}, ">&-", "cf-count: standard output: Bad file descriptor\n"}),
    [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// A wrong stop-word file fails before a long count, not after it.
TEST_F(CfCount, StopWordFilesAreTriedBeforeAnyInput) {
    for (const char *stop_words : {"missing.txt", "folder"}) {
        const LoadedPipe input("unread\n");
        const Outcome outcome = run_shell(dir, command({"-s", stop_words}), input.fd());
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(input.unread(), "unread\n") << stop_words;
    }
}

// A named pipe as the stop-word file is read once, by the filter: trying it
// before the count must not take what its writer sends.
TEST_F(CfCount, StopWordsFromANamedPipe) {
    write_file(dir.file("in.txt"), "the cat the end\n");
    const Outcome outcome =
        run_shell(dir, "mkfifo stop && { printf 'the\\n' > stop & } && " + command({"-s", "stop", "in.txt"}));
    EXPECT_EQ(outcome.out, "cat 1\nend 1\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
}

// Root reads and writes through any file mode: the tests of file modes run
// the program as an unprivileged user, through this launcher. Empty for a
// user already without privileges; null when the program cannot be run so.
const char *unprivileged_launcher(const TempDir &dir) {
    if (geteuid() != 0) {
        return "";
    }
    const char *launcher = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (!file_exists("/usr/bin/setpriv") || chmod(dir.path().c_str(), 0755) != 0 ||
        run_shell(dir, std::string("exec ") + launcher + "\"$CF\" --version >/dev/null").status != 0) {
        return nullptr;
    }
    return launcher;
}

TEST_F(CfCount, UnreadableFile) {
    write_file(dir.file("secret.txt"), "hidden words\n");
    ASSERT_EQ(chmod(dir.file("secret.txt").c_str(), 0), 0);
    const char *launcher = unprivileged_launcher(dir);
    if (launcher == nullptr) {
        GTEST_SKIP() << "running as root without a way to run the program as an unprivileged user";
    }
    const Outcome outcome = run_shell(dir, std::string("exec ") + launcher + "\"$CF\" a.txt secret.txt");
    EXPECT_EQ(outcome.err, "cf-count: secret.txt: Permission denied\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, 1);
}

TEST_F(CfCount, MemoryExhausted) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer runtime does not start under a small address-space limit";
#endif
    std::string corpus;
    for (int i = 0; i < 3000000; ++i) {
        corpus += std::to_string(i) + " ";
    }
    write_file(dir.file("wide.txt"), corpus);
    const std::vector<std::string> before = names_in(dir);
    // The output file's temporary file goes too.
    for (const Args &args : {Args{"wide.txt"}, Args{"-o", "out.txt", "wide.txt"}}) {
        const Outcome outcome = run_shell(dir, "ulimit -v 48000 && " + command(args));
        EXPECT_EQ(outcome.err, "cf-count: memory exhausted\n");
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(names_in(dir), before);
    }
}

// Where no temporary file can be put beside it, a file that may be written
// is written in place; one that may not be written fails before any input
// is read, as it always did.
TEST_F(CfCount, OutputFileModesAsAnUnprivilegedUser) {
    const char *launcher = unprivileged_launcher(dir);
    if (launcher == nullptr) {
        GTEST_SKIP() << "running as root without a way to run the program as an unprivileged user";
    }
    ASSERT_EQ(mkdir(dir.file("locked").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("open").c_str(), 0777), 0);
    const std::string old(100, 'x');
    write_file(dir.file("locked/out.txt"), old);
    write_file(dir.file("open/ro.txt"), old);
    ASSERT_EQ(chmod(dir.file("open/ro.txt").c_str(), 0444), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir.file("locked/out.txt").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(dir.file("open").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(dir.file("open/ro.txt").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(dir.file("locked").c_str(), 0555), 0);
    const std::string run_as = std::string("exec ") + launcher + "\"$CF\" ";

    Outcome outcome = run_shell(dir, run_as + "-o locked/out.txt a.txt");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir.file("locked/out.txt")), kA);

    const LoadedPipe input("unread\n");
    outcome = run_shell(dir, run_as + "-o open/ro.txt", input.fd());
    EXPECT_EQ(outcome.err, "cf-count: open/ro.txt: Permission denied\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(read_file(dir.file("open/ro.txt")), old);
    EXPECT_EQ(input.unread(), "unread\n");
    EXPECT_EQ(names_in(dir, "open"), std::vector<std::string>{"ro.txt"});
}

// In a sticky folder such as /tmp, a file of another user that we may write
// but not replace is written in place.
TEST_F(CfCount, OutputFileOfAnotherUserInAStickyFolder) {
    const char *launcher = unprivileged_launcher(dir);
    if (launcher == nullptr || geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give the file to another user, and a way to drop privileges";
    }
    ASSERT_EQ(mkdir(dir.file("sticky").c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.file("sticky").c_str(), 01777), 0);
    write_file(dir.file("sticky/shared.txt"), std::string(100, 'x'));
    ASSERT_EQ(chmod(dir.file("sticky/shared.txt").c_str(), 0666), 0);
    const Outcome outcome = run_shell(dir, std::string("exec ") + launcher + "\"$CF\" -o sticky/shared.txt a.txt");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir.file("sticky/shared.txt")), kA);
    EXPECT_EQ(names_in(dir, "sticky"), std::vector<std::string>{"shared.txt"});
}

// ---- Names in messages ----

struct NameCase {
    const char *locale;
    Args args;
    std::string err;  // without the "cf-count: " in front
    int status;
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.locale << " " << testing::PrintToString(c.args); }

class QuotedNames : public CfCount, public testing::WithParamInterface<NameCase> {};

// No byte of a name reaches the terminal raw unless it is printable text;
// the quoting is the one of coreutils' diagnostics, locale and all.
TEST_P(QuotedNames, AsCoreutilsQuotesThem) {
    const NameCase &c = GetParam();
    const Outcome outcome = run_shell(dir, std::string("LC_ALL=") + c.locale + "; export LC_ALL; " + command(c.args));
    EXPECT_EQ(outcome.err, "cf-count: " + c.err);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, c.status);
}

const std::string kMissing = ": No such file or directory\n";
const std::string kTryHelp = "\nTry 'cf-count --help' for more information.\n";

INSTANTIATE_TEST_SUITE_P(
    CfCount, QuotedNames,
    testing::Values(NameCase{"C", {"plain-name_1.0+%,]@"}, "plain-name_1.0+%,]@" + kMissing, 1},
                    NameCase{"C", {"a b"}, "'a b'" + kMissing, 1},
                    NameCase{"C", {"a:b"}, "'a:b'" + kMissing, 1},  // the colon would mislead
                    NameCase{"C", {"a$b"}, "'a$b'" + kMissing, 1}, NameCase{"C", {"a?b"}, "'a?b'" + kMissing, 1},
                    NameCase{"C", {"a\\b"}, "'a\\b'" + kMissing, 1},
                    NameCase{"C", {"#a"}, "'#a'" + kMissing, 1},  // special only in front
                    NameCase{"C", {"a#"}, "a#" + kMissing, 1},
                    NameCase{"C", {"~a"}, "'~a'" + kMissing, 1},  // the shell's home, only in front
                    NameCase{"C", {"a~"}, "a~" + kMissing, 1},
                    NameCase{"C", {"{"}, "'{'" + kMissing, 1},  // special only alone
                    NameCase{"C", {"{a}"}, "{a}" + kMissing, 1}, NameCase{"C", {"it's"}, "\"it's\"" + kMissing, 1},
                    NameCase{"C", {"it's $5"}, "'it'\\''s $5'" + kMissing, 1},
                    NameCase{"C", {"a\n'b"}, "'a'$'\\n'\\''b'" + kMissing, 1},
                    NameCase{"C", {"\x1b]0;owned\a"}, "''$'\\033'']0;owned'$'\\a'" + kMissing, 1},
                    NameCase{"C", {"a\nb\tc\r"}, "'a'$'\\n''b'$'\\t''c'$'\\r'" + kMissing, 1},
                    NameCase{"C", {"del\x7f"}, "'del'$'\\177'" + kMissing, 1},
                    NameCase{"C", {"caf\xC3\xA9"}, "'caf'$'\\303\\251'" + kMissing, 1},
                    NameCase{"C.UTF-8", {"caf\xC3\xA9"}, "caf\xC3\xA9" + kMissing, 1},
                    NameCase{"C.UTF-8", {"caf\xE9"}, "'caf'$'\\351'" + kMissing, 1},           // not UTF-8
                    NameCase{"C.UTF-8", {"nel\xC2\x85"}, "'nel'$'\\302\\205'" + kMissing, 1},  // U+0085 is a control
                    NameCase{"C.UTF-8", {"cut\xE2\x82"}, "'cut'$'\\342\\202'" + kMissing, 1},
                    NameCase{"C.UTF-8", {"it's \xC3\xA9"}, "\"it's \xC3\xA9\"" + kMissing, 1},
                    // Ending in an escape, a name with a single quote begins with ''.
                    NameCase{"C", {"it's \xC3\xA9"}, "'''it'\\''s '$'\\303\\251'" + kMissing, 1},
                    // Stop words, the output file, a folder.
                    NameCase{"C", {"-s", "stop\nwords"}, "'stop'$'\\n''words'" + kMissing, 1},
                    NameCase{"C", {"-o", "no dir/out", "a.txt"}, "'no dir/out'" + kMissing, 1},
                    NameCase{"C", {"-o", "folder", "a.txt"}, "folder: Is a directory\n", 1},
                    // Usage errors: the user's text always between quotes, C escapes.
                    NameCase{"C", {"-n", "\x1b]0;x\a"}, "invalid number of lines: '\\033]0;x\\a'" + kTryHelp, 2},
                    NameCase{"C", {"-n", "it's\\"}, "invalid number of lines: 'it\\'s\\\\'" + kTryHelp, 2},
                    NameCase{
                        "C.UTF-8", {"-n", "\xC3\xA9\xE9"}, "invalid number of lines: '\xC3\xA9\\351'" + kTryHelp, 2},
                    NameCase{"C", {"--\x1b[2J=1"}, "unrecognized option '--\\033[2J=1'" + kTryHelp, 2},
                    NameCase{"C", {"-\x01"}, "invalid option -- '\\001'" + kTryHelp, 2}));

// ---- A reader that goes away ----

class ReaderGone : public CfCount, public testing::WithParamInterface<const char *> {};

// Whether the parent leaves SIGPIPE as it is or ignores it, the program ends
// by SIGPIPE with nothing on standard error.
TEST_P(ReaderGone, EndsQuietly) {
    std::string corpus;
    for (int i = 0; i < 100000; ++i) {
        corpus += "w" + std::to_string(100000 + i) + " ";
    }
    write_file(dir.file("many.txt"), corpus);
    const Outcome outcome =
        run_shell(dir, std::string(GetParam()) + "{ \"$CF\" many.txt; echo $? > status; } | head -1");
    EXPECT_EQ(outcome.out, "w100000 1\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(read_file(dir.file("status")), "141\n");
}

INSTANTIATE_TEST_SUITE_P(CfCount, ReaderGone, testing::Values("", "trap '' PIPE; "));

// ---- The batch run's counts ----

// Every byte value alone, leading, trailing, inside words and in tokens past
// 99 bytes, then random tokens of random bytes, some many times.
std::string every_byte_corpus() {
    std::mt19937 random(20261221);
    const std::string whitespace = " \t\n\v\f\r";
    std::string corpus;
    const auto add = [&](const std::string &token) {
        corpus += token;
        corpus += whitespace[random() % whitespace.size()];
    };
    for (int value = 0; value < 256; ++value) {
        const std::string c(1, static_cast<char>(value));
        for (const std::string &token :
             {c, c + "Word", "Word" + c, "wo" + c + "RD", c + c + "!" + c, std::string(98, 'x') + c + "yz",
              std::string(97, 'Q') + c + "!.", std::string(120, c[0])}) {
            add(token);
        }
    }
    std::vector<std::string> pool;
    for (int i = 0; i < 500; ++i) {
        std::string token(1 + random() % 140, '\0');
        std::generate(token.begin(), token.end(), [&random] { return static_cast<char>(random() % 256); });
        pool.push_back(token);
    }
    for (int i = 0; i < 20000; ++i) {
        add(pool[random() % pool.size()]);
    }
    return corpus;
}

// Every third distinct word of the corpus that normalisation leaves as it
// is (cf-count normalises stop words, the batch run takes them as written),
// and a token longer than 99 bytes that matches once cut.
std::string stop_words_for(const std::string &corpus) {
    FrequencyCounter table;
    init_frequency_counter(&table);
    EXPECT_EQ(cf_count_text(&table, corpus.data(), corpus.size(), nullptr), CF_OK);
    std::string stop_words = std::string(98, 'x') + "q" + "beyond\n";
    for (int i = 0; i < table.count; i += 3) {
        std::string again = table.words[i].word;
        normalize_word(again.data());
        if (table.words[i].word[0] != '\0' && std::strcmp(again.c_str(), table.words[i].word) == 0) {
            stop_words += std::string(table.words[i].word) + (i % 2 == 0 ? "\n" : "\t ");
        }
    }
    cf_release(&table);
    return stop_words;
}

TEST(CfCountBatch, SameCountsAsTheResultsFile) {
    const TempDir dir;
    ASSERT_EQ(mkdir(dir.file("src").c_str(), 0755), 0);
    const std::string corpus = every_byte_corpus();
    write_file(dir.file("src/quorp.txt"), corpus);
    write_file(dir.file("src/stopWords.txt"), stop_words_for(corpus));
    const std::size_t middle = corpus.find(' ', corpus.size() / 2);
    ASSERT_NE(middle, std::string::npos);
    write_file(dir.file("first.txt"), corpus.substr(0, middle));
    write_file(dir.file("second.txt"), corpus.substr(middle));

    ASSERT_EQ(cf_test::run_program(dir, "", "< /dev/null > /dev/null").status, 0);
    const std::string results = read_file(dir.file("src/output.txt"));
    ASSERT_GT(results.size(), 10000U);
    const char *const stop = "--stop-words=src/stopWords.txt";
    const char *const keep = "--keep-empty";
    for (const std::string &line :
         {command({"--ascii", keep, stop, "src/quorp.txt"}), command({stop, keep, "--words=ascii"}, "< src/quorp.txt"),
          command({keep, "-u", "--ascii", "-s", "src/stopWords.txt", "first.txt", "-", "-"}, "< second.txt")}) {
        const Outcome outcome = run_shell(dir, line);
        EXPECT_TRUE(same_bytes(outcome.out, results)) << line;
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.status, 0);
    }
}

// ---- The progress line ----

enum class ErrorTo { kTerminal, kPipe, kFile };

// Where the program's standard error goes: a terminal, a pipe or a file,
// and the end that the test reads.
class ErrorStream {
public:
    ErrorStream(const TempDir &dir, ErrorTo where) {
        if (where == ErrorTo::kTerminal) {
            reading_ = posix_openpt(O_RDWR | O_NOCTTY);
            if (reading_ < 0 || fcntl(reading_, F_SETFD, FD_CLOEXEC) != 0 || grantpt(reading_) != 0 ||
                unlockpt(reading_) != 0) {
                throw std::runtime_error("no pseudo-terminal");
            }
            writing_ = open(ptsname(reading_), O_RDWR | O_NOCTTY | O_CLOEXEC);
            termios mode{};
            if (writing_ < 0 || tcgetattr(writing_, &mode) != 0) {
                throw std::runtime_error("cannot open the pseudo-terminal");
            }
            cfmakeraw(&mode);  // bytes as written, no line-end translation
            (void)tcsetattr(writing_, TCSANOW, &mode);
        } else if (where == ErrorTo::kPipe) {
            int ends[2];
            if (pipe2(ends, O_CLOEXEC) != 0) {
                throw std::runtime_error("no pipe");
            }
            reading_ = ends[0];
            writing_ = ends[1];
        } else {
            writing_ = open(dir.file(".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            file_ = dir.file(".err");
        }
    }
    ~ErrorStream() {
        if (reader_.joinable()) {
            reader_.join();
        }
        close(reading_);
        close(writing_);
    }
    ErrorStream(const ErrorStream &) = delete;
    ErrorStream &operator=(const ErrorStream &) = delete;
    int for_program() const { return writing_; }
    // Gathers what the program writes, once it has started: the test keeps
    // no writing end, so that the end of the program ends the text.
    void start_reading() {
        close(writing_);
        writing_ = -1;
        if (file_.empty()) {
            reader_ = std::thread([this] {
                char buf[4096];
                ssize_t got = 0;
                while ((got = read(reading_, buf, sizeof buf)) > 0) {
                    const std::lock_guard<std::mutex> hold(lock_);
                    text_.append(buf, static_cast<std::size_t>(got));
                }
            });
        }
    }
    // Once the program has ended.
    std::string text() {
        if (!file_.empty()) {
            return read_file(file_);
        }
        reader_.join();
        return text_;
    }
    // While the program runs: what it has written so far.
    std::string so_far() {
        const std::lock_guard<std::mutex> hold(lock_);
        return text_;
    }

private:
    int reading_ = -1;
    int writing_ = -1;
    std::string file_;  // standard error going to a file
    std::thread reader_;
    std::mutex lock_;
    std::string text_;
};

// "word " over and over, `kib` KiB of it.
std::string words(std::size_t kib) {
    std::string text;
    text.reserve(kib * 1024);
    while (text.size() < kib * 1024) {
        text += "word ";
    }
    return text;
}

std::string count_of_words(std::size_t kib) { return "word " + std::to_string(kib * 1024 / 5) + "\n"; }

constexpr std::size_t kChunkKib = 200;  // more than one block of reading
const std::string kChunkText = words(kChunkKib);

// Runs the program with `args` on standard input fed with `first`, then
// after 0.8 s with kChunkText, standard error going to `where`.
Outcome run_fed_slowly(const TempDir &dir, const Args &args, ErrorTo where, const std::string &first = kChunkText) {
    ErrorStream error(dir, where);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipe");
    }
    const pid_t child = start_shell(dir, command(args), ends[0], error.for_program());
    close(ends[0]);
    error.start_reading();
    const bool fed = write(ends[1], first.data(), first.size()) == static_cast<ssize_t>(first.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const bool fed_again =
        write(ends[1], kChunkText.data(), kChunkText.size()) == static_cast<ssize_t>(kChunkText.size());
    close(ends[1]);
    Outcome outcome = wait_for(dir, child);
    outcome.err = error.text();
    EXPECT_TRUE(fed && fed_again);
    return outcome;
}

std::string rtrim(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The progress lines of `err`, which must be drawn in place and erased:
// "\r" line ("\r" line)... "\r" blanks "\r", then `after`.
std::vector<std::string> progress_lines(const std::string &err, const std::string &after = "") {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < err.size()) {
        const std::size_t end = err.find('\r', start + 1);
        parts.push_back(err.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end;
    }
    if (err.empty() || err[0] != '\r' || parts.size() < 3 || parts.back() != "\r" + after) {
        ADD_FAILURE() << "not a progress line that is erased: " << testing::PrintToString(err);
        return {};
    }
    const std::string blanks = parts[parts.size() - 2].substr(1);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i + 2 < parts.size(); ++i) {
        const std::string line = parts[i].substr(1);
        // Each line covers all of the one before.
        if (!lines.empty()) {
            EXPECT_GE(line.size(), rtrim(lines.back()).size()) << testing::PrintToString(err);
        }
        lines.push_back(line);
    }
    EXPECT_EQ(blanks, std::string(rtrim(lines.back()).size(), ' ')) << testing::PrintToString(err);
    return lines;
}

// The bytes that a progress line says were read.
double amount_of(const std::string &line) {
    std::smatch match;
    if (!std::regex_search(line, match, std::regex(R"(^cf-count: ([0-9.]+) (B|KiB|MiB))"))) {
        ADD_FAILURE() << "no amount in " << line;
        return 0;
    }
    const double scale = match[2] == "B" ? 1 : match[2] == "KiB" ? 1024 : 1024 * 1024;
    return std::stod(match[1]) * scale;
}

struct ProgressCase {
    const char *name;
    Args args;
    ErrorTo where;
    // The bytes that the first line shows, from more than `after_kib` KiB
    // to `up_to_kib` KiB; 0 for both: no line at all.
    double after_kib;
    double up_to_kib;
};

void PrintTo(const ProgressCase &c, std::ostream *os) { *os << c.name; }

class Progress : public testing::TestWithParam<ProgressCase> {};

TEST_P(Progress, ShownOnATerminalAfterHalfASecondOrWhenForced) {
    const TempDir dir;
    const ProgressCase &c = GetParam();
    const Outcome outcome = run_fed_slowly(dir, c.args, c.where);
    EXPECT_EQ(outcome.out, count_of_words(2 * kChunkKib));
    EXPECT_EQ(outcome.status, 0);
    if (c.up_to_kib == 0) {
        EXPECT_EQ(outcome.err, "");
        return;
    }
    const std::vector<std::string> lines = progress_lines(outcome.err);
    ASSERT_FALSE(lines.empty());
    // Reading standard input from a pipe, the total is unknown.
    const std::regex line(R"(cf-count: [0-9.]+ (B|KiB), [0-9.]+ (B|[KMGT]iB)/s *)");
    for (const std::string &text : lines) {
        EXPECT_TRUE(std::regex_match(text, line)) << text;
    }
    EXPECT_GT(amount_of(lines.front()), c.after_kib * 1024) << lines.front();
    EXPECT_LE(amount_of(lines.front()), c.up_to_kib * 1024) << lines.front();
}

// A pipe is read as it comes, a block at most at a time, so that the line
// follows input that trickles. Forced, the line shows from the first read.
// Unforced, it waits for the half second, which passes while the second
// chunk is awaited, all of the first read.
INSTANTIATE_TEST_SUITE_P(
    CfCount, Progress,
    testing::Values(ProgressCase{"Terminal", {}, ErrorTo::kTerminal, kChunkKib, 2 * kChunkKib},
                    ProgressCase{"TerminalStopped", {"--no-progress"}, ErrorTo::kTerminal, 0, 0},
                    ProgressCase{"LastOfTwoWinsOff", {"--progress", "--no-progress"}, ErrorTo::kTerminal, 0, 0},
                    ProgressCase{"LastOfTwoWinsOn", {"--no-progress", "--progress"}, ErrorTo::kTerminal, 0, 128},
                    ProgressCase{"Pipe", {}, ErrorTo::kPipe, 0, 0}, ProgressCase{"File", {}, ErrorTo::kFile, 0, 0},
                    ProgressCase{"PipeForced", {"--progress"}, ErrorTo::kPipe, 0, 128},
                    ProgressCase{"FileForced", {"--progress"}, ErrorTo::kFile, 0, 128}),
    [](const testing::TestParamInfo<ProgressCase> &info) { return std::string(info.param.name); });

// At 1 KB/s, far from filling a block in half a second, the line comes
// while the input still trickles; the words that the writes cut stay whole.
TEST(CfCountProgress, FollowsATrickle) {
    const TempDir dir;
    ErrorStream error(dir, ErrorTo::kTerminal);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const pid_t child = start_shell(dir, command({}), ends[0], error.for_program());
    close(ends[0]);
    error.start_reading();
    const std::string text = words(5);  // five seconds of it
    std::size_t fed = 0;
    bool shown = false;
    bool written = true;
    while (fed < text.size() && !shown) {
        const std::size_t piece = std::min<std::size_t>(97, text.size() - fed);
        written = written && write(ends[1], text.data() + fed, piece) == static_cast<ssize_t>(piece);
        fed += piece;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        shown = error.so_far().find("\rcf-count: ") != std::string::npos;
    }
    written =
        written && write(ends[1], text.data() + fed, text.size() - fed) == static_cast<ssize_t>(text.size() - fed);
    close(ends[1]);
    Outcome outcome = wait_for(dir, child);
    outcome.err = error.text();
    EXPECT_TRUE(written);
    EXPECT_TRUE(shown) << "no line before the input ended: " << testing::PrintToString(outcome.err);
    EXPECT_EQ(outcome.out, count_of_words(5));
    EXPECT_EQ(outcome.status, 0);
    const std::vector<std::string> lines = progress_lines(outcome.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(amount_of(lines.front()), static_cast<double>(fed)) << lines.front();
}

// Of all inputs in turn, and blanks over a longer line before: "2.2 MiB,
// 2.7 MiB/s" follows "128.0 KiB" read at a far higher rate.
TEST(CfCountProgress, CoversSeveralInputsInPlace) {
    const TempDir dir;
    write_file(dir.file("one.txt"), kChunkText);
    const Outcome outcome = run_fed_slowly(dir, {"--progress", "one.txt", "-"}, ErrorTo::kFile, words(2000));
    EXPECT_EQ(outcome.out, count_of_words(2 * kChunkKib + 2000));
    const std::vector<std::string> lines = progress_lines(outcome.err);
    ASSERT_GE(lines.size(), 2U) << testing::PrintToString(outcome.err);
    EXPECT_EQ(lines.front().rfind("cf-count: 128.0 KiB, ", 0), 0U) << lines.front();
    // Once the second chunk came, all of the first feed was read.
    EXPECT_GE(amount_of(lines.back()), (200 + 2000) * 1024.0) << lines.back();
    ASSERT_LT(rtrim(lines.back()).size(), lines.front().size()) << "the run should end on a shorter line";
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_GE(amount_of(lines[i]), amount_of(lines[i - 1]));
    }
}

// The total counts standard input from where it stands, and once.
TEST(CfCountProgress, OfAKnownTotal) {
    const TempDir dir;
    write_file(dir.file("one.txt"), kChunkText);
    write_file(dir.file("two.txt"), kChunkText);
    write_file(dir.file("input.txt"), std::string(100 * 1024 - 1, 'x') + "\n" + kChunkText);
    const Outcome outcome = run_shell(
        dir, "{ read -r skipped; " + command({"--progress", "one.txt", "-", "two.txt", "-"}) + "; } < input.txt");
    EXPECT_EQ(outcome.out, count_of_words(3 * kChunkKib));
    const std::vector<std::string> lines = progress_lines(outcome.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.front(),
                                 std::regex(R"(cf-count: 128\.0 KiB of 600\.0 KiB \(21%\), [0-9.]+ (B|[KMGT]iB)/s)")))
        << lines.front();
    for (const std::string &line : lines) {
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(cf-count: [0-9.]+ KiB of 600\.0 KiB \([0-9]+%\), .*)")))
            << line;
    }
}

// Sizes below 1024 bytes in bytes, from 1024 on in KiB. A file of size 0
// may be empty or made up as it is read: its total is unknown.
TEST(CfCountProgress, UnitsAndPercentOfSmallInputs) {
    const struct {
        std::size_t bytes;
        const char *first_line;  // a regular expression
    } cases[] = {
        {0, R"(cf-count: 0 B, 0 B/s)"},
        {1023, R"(cf-count: 1023 B of 1023 B \(100%\), [0-9.]+ (B|[KMGT]iB)/s)"},
        {1024, R"(cf-count: 1\.0 KiB of 1\.0 KiB \(100%\), [0-9.]+ (B|[KMGT]iB)/s)"},
    };
    for (const auto &c : cases) {
        const TempDir dir;
        std::string text(c.bytes, 'x');
        for (std::size_t i = 1; i < text.size(); i += 2) {
            text[i] = '\n';
        }
        write_file(dir.file("small.txt"), text);
        const Outcome outcome = run(dir, {"--progress", "small.txt"});
        EXPECT_EQ(outcome.status, 0);
        const std::vector<std::string> lines = progress_lines(outcome.err);
        ASSERT_FALSE(lines.empty()) << c.bytes;
        EXPECT_TRUE(std::regex_match(lines.front(), std::regex(c.first_line))) << lines.front();
    }
}

TEST(CfCountProgress, FilesOfUnknownSizeShowNoTotal) {
    const TempDir dir;
    if (!file_exists("/proc/version")) {
        GTEST_SKIP() << "no /proc/version";
    }
    write_file(dir.file("one.txt"), "one\n");
    for (const std::string &line : {command({"--progress", "one.txt", "/proc/version"}),
                                    command({"--progress", "one.txt", "-"}, "< /proc/version")}) {
        const Outcome outcome = run_shell(dir, line);
        EXPECT_EQ(outcome.status, 0) << line;
        const std::vector<std::string> lines = progress_lines(outcome.err);
        ASSERT_FALSE(lines.empty()) << line;
        for (const std::string &text : lines) {
            EXPECT_TRUE(std::regex_match(text, std::regex(R"(cf-count: [0-9]+ B, [0-9.]+ (B|[KMGT]iB)/s *)")))
                << line << ": " << text;
        }
    }
}

TEST(CfCountProgress, RedrawnAtMostFiveTimesASecond) {
    const TempDir dir;
    write_file(dir.file("big.txt"), words(std::size_t{8} * 1024));
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = run(dir, {"--progress", "big.txt"});
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.status, 0);
    EXPECT_LE(progress_lines(outcome.err).size(), 2 + static_cast<std::size_t>(seconds.count() * 5))
        << seconds.count() << " s";
}

class ProgressBeforeAnError : public testing::TestWithParam<const char *> {};

TEST_P(ProgressBeforeAnError, IsErased) {
    const TempDir dir;
    write_file(dir.file("one.txt"), kChunkText);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    const std::string failing = GetParam();
    const Outcome outcome = run(dir, {"--progress", "one.txt", failing});
    EXPECT_EQ(outcome.status, 1);
    const std::string reason = failing == "folder" ? "Is a directory" : "No such file or directory";
    const std::vector<std::string> lines = progress_lines(outcome.err, "cf-count: " + failing + ": " + reason + "\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("cf-count: 128.0 KiB, ", 0), 0U) << lines.front();
}

// The open fails, or the read.
INSTANTIATE_TEST_SUITE_P(CfCount, ProgressBeforeAnError, testing::Values("missing.txt", "folder"));

}  // namespace

// cf-count in a hostile setting: started with standard descriptors closed,
// ended by signals while it writes an -o file, fed saved counts whose sum
// passes 64 bits. The built program is run in scratch folders, with the exact
// bytes of its outputs and its exit status or signal checked.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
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

// Standard input, output and error of a run: a file of the folder (read, or
// appended to), or "" for a closed descriptor.
using Streams = std::array<std::string, 3>;
const Streams kUsual = {"/dev/null", ".out", ".err"};

// Starts the program in `dir` with `args` and `streams`; `before_exec` runs
// in the child last.
pid_t start(
    const TempDir &dir, const Args &args, const Streams &streams, const std::function<void()> &before_exec = [] {}) {
    std::vector<char *> argv{const_cast<char *>(CF_COUNT_PATH)};
    std::transform(args.begin(), args.end(), std::back_inserter(argv),
                   [](const std::string &arg) { return const_cast<char *>(arg.c_str()); });
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child > 0) {
        return child;
    }
    if (chdir(dir.path().c_str()) != 0) {
        _exit(126);
    }
    for (int fd = 0; fd < 3; ++fd) {
        const std::string &name = streams[static_cast<std::size_t>(fd)];
        if (name.empty()) {
            (void)close(fd);
            continue;
        }
        const int opened =
            fd == 0 ? open(name.c_str(), O_RDONLY) : open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (opened < 0 || (opened != fd && (dup2(opened, fd) != fd || close(opened) != 0))) {
            _exit(126);
        }
    }
    before_exec();
    execv(CF_COUNT_PATH, argv.data());
    _exit(127);
}

// How a run ended: its exit status, or the signal that ended it.
struct Ended {
    int status = -1;
    int signal = 0;
};

Ended wait_for(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    int raw = 0;
    while (waitpid(child, &raw, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            (void)kill(child, SIGKILL);
            (void)waitpid(child, &raw, 0);
            ADD_FAILURE() << "the program was killed after " << kTimeout.count() << " s";
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(raw) ? Ended{WEXITSTATUS(raw), 0} : Ended{-1, WIFSIGNALED(raw) ? WTERMSIG(raw) : 0};
}

// A file's bytes, or "(none)" when it does not exist.
std::string bytes_of(const TempDir &dir, const std::string &name) {
    return file_exists(dir.file(name)) ? read_file(dir.file(name)) : "(none)";
}

const std::string kTable = "a 2\nb 1\n";

// ---- Closed standard descriptors ----

struct ClosedCase {
    const char *name;
    Args args;
    Streams streams;
    std::string out;   // standard output's file
    std::string err;   // standard error's file
    std::string file;  // the -o file "out", which holds "old\n" before, or "new"
    int status;
};

void PrintTo(const ClosedCase &c, std::ostream *os) { *os << c.name; }

class ClosedDescriptors : public testing::TestWithParam<ClosedCase> {
protected:
    TempDir dir;
    void SetUp() override {
        write_file(dir.file("a.txt"), "a b a\n");
        write_file(dir.file("out"), "old\n");
    }
};

// No file of the program takes a closed descriptor's number: neither the
// -o file nor its temporary file gets messages or is read as standard
// input, and a closed stream used as one still fails.
TEST_P(ClosedDescriptors, NoFileTakesTheirPlace) {
    const ClosedCase &c = GetParam();
    const Ended ended = wait_for(start(dir, c.args, c.streams));
    EXPECT_EQ(bytes_of(dir, ".out"), c.out);
    EXPECT_EQ(bytes_of(dir, ".err"), c.err);
    const bool new_file = std::find(c.args.begin(), c.args.end(), "new") != c.args.end();
    EXPECT_EQ(bytes_of(dir, new_file ? "new" : "out"), c.file);
    EXPECT_EQ(ended.status, c.status);
}

const std::string kNone = "(none)";
const std::string kBadInput = "cf-count: standard input: Bad file descriptor\n";
const std::string kBadOutput = "cf-count: standard output: Bad file descriptor\n";

INSTANTIATE_TEST_SUITE_P(
    CfCount, ClosedDescriptors,
    testing::Values(
        ClosedCase{"ErrorClosedProgressNotInTheFile",
                   {"--progress", "-o", "new", "a.txt"},
                   {"/dev/null", ".out", ""},
                   "",
                   kNone,
                   kTable,
                   0},
        // Standard output is the -o file, which is then written in place.
        ClosedCase{"ErrorClosedMessageNotInAFileWrittenInPlace",
                   {"-o", "out", "missing.txt"},
                   {"/dev/null", "out", ""},
                   kNone,
                   kNone,
                   "old\n",
                   1},
        ClosedCase{"ErrorClosedFailureStillFails", {"missing.txt"}, {"/dev/null", ".out", ""}, "", kNone, "old\n", 1},
        ClosedCase{"InputClosedTemporaryNotReadAsInput", {"-o", "new"}, {"", ".out", ".err"}, "", kBadInput, kNone, 1},
        ClosedCase{"InputClosedSavedCounts", {"--merge", "-o", "new"}, {"", ".out", ".err"}, "", kBadInput, kNone, 1},
        ClosedCase{"InputClosed", {}, {"", ".out", ".err"}, "", kBadInput, "old\n", 1},
        ClosedCase{"InputClosedUnread", {"-o", "new", "a.txt"}, {"", ".out", ".err"}, "", "", kTable, 0},
        ClosedCase{"OutputClosed", {"a.txt"}, {"/dev/null", "", ".err"}, kNone, kBadOutput, "old\n", 1},
        ClosedCase{"OutputClosedUnwritten", {"-o", "new", "a.txt"}, {"/dev/null", "", ".err"}, kNone, "", kTable, 0},
        ClosedCase{"AllClosed", {"-o", "new", "a.txt"}, {"", "", ""}, kNone, kNone, kTable, 0},
        ClosedCase{"AllClosedInputRead", {"-o", "new", "a.txt", "-"}, {"", "", ""}, kNone, kNone, kNone, 1}));

// ---- Sums past 64 bits ----

struct SumCase {
    const char *name;
    Args args;
    std::string out;
};

void PrintTo(const SumCase &c, std::ostream *os) { *os << c.name; }

class HugeSums : public testing::TestWithParam<SumCase> {
protected:
    TempDir dir;
    void SetUp() override {
        write_file(dir.file("D"), "p 9223372036854775807\nq 9223372036854775807\n");       // 2^64 - 2
        write_file(dir.file("E"), "a 9223372036854775807\nb 9223372036854775807\nc 2\n");  // 2^64
        write_file(dir.file("S"), "s 1\n");
    }
};

// Only each word's count has a limit: the tokens of an input and of all
// are exact however far they pass 2^64 - 1.
TEST_P(HugeSums, AreExact) {
    const SumCase &c = GetParam();
    const Ended ended = wait_for(start(dir, c.args, kUsual));
    EXPECT_EQ(bytes_of(dir, ".out"), c.out);
    EXPECT_EQ(bytes_of(dir, ".err"), "");
    EXPECT_EQ(ended.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    CfCount, HugeSums,
    testing::Values(SumCase{"Table",
                            {"--merge", "D", "E"},
                            "a 9223372036854775807\nb 9223372036854775807\np 9223372036854775807\n"
                            "q 9223372036854775807\nc 2\n"},
                    SumCase{"OneInput", {"--merge", "--summary", "E"}, "18446744073709551616 3 48 E\n"},
                    SumCase{"Aligned",
                            {"--merge", "--summary", "D", "E", "S"},
                            "18446744073709551614 2 44 D\n"
                            "18446744073709551616 3 48 E\n"
                            "                   1 1  4 S\n"
                            "36893488147419103231 6 96 total\n"},
                    SumCase{"Tabs",
                            {"--merge", "--summary", "--tsv", "E", "D"},
                            "18446744073709551616\t3\t48\tE\n"
                            "18446744073709551614\t2\t44\tD\n"
                            "36893488147419103230\t5\t92\ttotal\n"}));

// ---- Signals while the -o file is written ----

bool is_temporary(const std::string &name) { return name.rfind(".cf-count-", 0) == 0; }

// Opens the FIFO `path` for writing once its reader has, or gives -1 past
// the timeout.
int open_writer(const std::string &path) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENXIO) {
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

// In the child: `signal_number` as a shell leaves it for its commands, and
// no core file from the signals whose default makes one.
void default_action(int signal_number) {
    (void)signal(signal_number, SIG_DFL);
    sigset_t set;
    (void)sigemptyset(&set);
    (void)sigaddset(&set, signal_number);
    (void)sigprocmask(SIG_UNBLOCK, &set, nullptr);
    const rlimit no_core{0, 0};
    (void)setrlimit(RLIMIT_CORE, &no_core);
}

class SignalDuringOutput : public testing::TestWithParam<int> {
protected:
    TempDir dir;
    void SetUp() override {
        write_file(dir.file("out"), "old\n");
        ASSERT_EQ(mkfifo(dir.file("in").c_str(), 0600), 0);
    }
};

// A signal that ends the run mid-way removes the temporary file before it
// ends the process, which still ends by that signal, the old file kept.
TEST_P(SignalDuringOutput, RemovesTheTemporaryFile) {
    const int signal_number = GetParam();
    const pid_t child = start(dir, {"-o", "out", "in"}, kUsual, [=] { default_action(signal_number); });
    const int writer = open_writer(dir.file("in"));
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "a b\n", 4), 4);
    // The temporary file is made before any input is opened.
    const std::vector<std::string> during = names_in(dir);
    EXPECT_EQ(std::count_if(during.begin(), during.end(), is_temporary), 1);
    ASSERT_EQ(kill(child, signal_number), 0);
    const Ended ended = wait_for(child);
    (void)close(writer);
    EXPECT_EQ(ended.signal, signal_number);
    EXPECT_EQ(read_file(dir.file("out")), "old\n");
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"in", "out"}));
    EXPECT_EQ(bytes_of(dir, ".err"), "");
}

INSTANTIATE_TEST_SUITE_P(CfCount, SignalDuringOutput, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT),
                         [](const testing::TestParamInfo<int> &info) { return std::string(sigabbrev_np(info.param)); });

// A signal ignored on entry, as nohup leaves SIGHUP, stays ignored.
TEST(SignalIgnoredOnEntry, StaysIgnored) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("in").c_str(), 0600), 0);
    const pid_t child = start(dir, {"-o", "out", "in"}, kUsual, [] { (void)signal(SIGHUP, SIG_IGN); });
    const int writer = open_writer(dir.file("in"));
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "a b\n", 4), 4);
    ASSERT_EQ(kill(child, SIGHUP), 0);
    ASSERT_EQ(write(writer, "a\n", 2), 2);
    (void)close(writer);
    const Ended ended = wait_for(child);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(read_file(dir.file("out")), kTable);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"in", "out"}));
}

// Past `ulimit -f`, the write of the table raises SIGXFSZ, which ends the
// run as it would, the temporary file removed.
TEST(FileSizeLimit, EndsTheRunWithoutItsTemporaryFile) {
    TempDir dir;
    std::string words;
    for (int i = 0; i < 2000; ++i) {
        words += "w" + std::to_string(i) + "\n";
    }
    write_file(dir.file("in"), words);
    write_file(dir.file("out"), "old\n");
    const pid_t child = start(dir, {"-o", "out", "in"}, kUsual, [] {
        default_action(SIGXFSZ);
        const rlimit small{4096, 4096};
        (void)setrlimit(RLIMIT_FSIZE, &small);
    });
    const Ended ended = wait_for(child);
    EXPECT_EQ(ended.signal, SIGXFSZ);
    EXPECT_EQ(read_file(dir.file("out")), "old\n");
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"in", "out"}));
}

// ---- The sync of a replaced -o file ----

struct SyncCase {
    const char *fault;  // CF_FSYNC_FAULT
    std::string err;
    std::string file;  // the -o file afterwards
    int status;
};

void PrintTo(const SyncCase &c, std::ostream *os) { *os << c.fault; }

class FailedSync : public testing::TestWithParam<SyncCase> {};

// The temporary file is synced before the rename, its folder after it: a
// failure of either is a failed write, unless the file system only says
// that it does not sync such a file. The file's failure leaves the old
// file; the folder's comes once the new one is in place.
TEST_P(FailedSync, IsAFailedWrite) {
    const SyncCase &c = GetParam();
    TempDir dir;
    write_file(dir.file("in"), "a b a\n");
    write_file(dir.file("out"), "old\n");
    const std::string fault = c.fault;
    const pid_t child = start(dir, {"-o", "out", "in"}, kUsual, [&] {
        const char *asan = std::getenv("ASAN_OPTIONS");
        // A sanitized program wants its runtime first; the fault library may come before it.
        const std::string options = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
        if (setenv("LD_PRELOAD", CF_FSYNC_FAULT_PATH, 1) != 0 || setenv("CF_FSYNC_FAULT", fault.c_str(), 1) != 0 ||
            setenv("ASAN_OPTIONS", options.c_str(), 1) != 0) {
            _exit(126);
        }
    });
    const Ended ended = wait_for(child);
    EXPECT_EQ(bytes_of(dir, ".err"), c.err);
    EXPECT_EQ(bytes_of(dir, ".out"), "");
    EXPECT_EQ(read_file(dir.file("out")), c.file);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"in", "out"}));
    EXPECT_EQ(ended.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(CfCount, FailedSync,
                         testing::Values(SyncCase{"file:5", "cf-count: out: Input/output error\n", "old\n", 1},
                                         SyncCase{"file:28", "cf-count: out: No space left on device\n", "old\n", 1},
                                         SyncCase{"folder:5", "cf-count: out: Input/output error\n", kTable, 1},
                                         SyncCase{"file:22", "", kTable, 0},    // EINVAL
                                         SyncCase{"folder:22", "", kTable, 0},  // EINVAL
                                         SyncCase{"folder:95", "", kTable, 0},  // ENOTSUP
                                         SyncCase{"none", "", kTable, 0}));

}  // namespace

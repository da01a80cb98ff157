// cf-count on many files: the regular files between the other inputs are
// counted in one call, which must give the table of the files counted one
// after the other and name the file that a count one at a time would have
// stopped at; and the names read with --files0-from.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using cf_test::file_exists;
using cf_test::TempDir;
using cf_test::write_file;

using Outcome = cf_test::ShellOutcome;
using cf_test::run_in;

// Root reads through any file mode: then the program runs as nobody.
// Null when that is not possible.
const char *unprivileged(const TempDir &dir) {
    if (geteuid() != 0) {
        return "";
    }
    const char *launcher = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (!file_exists("/usr/bin/setpriv") || chmod(dir.path().c_str(), 0755) != 0 ||
        run_in(dir, std::string(launcher) + "\"$CF\" --version").status != "0\n") {
        return nullptr;
    }
    return launcher;
}

const char *const kJobs[] = {"-j1", "-j4", "-j15"};

// Many small files and two that are cut into ranges, among standard input
// and a pipe: each count gives the table of the bytes all in one stream,
// its words in the order they first came.
TEST(CfCountFiles, AListCountsAsItsBytesInOneStream) {
    const TempDir dir;
    std::string all;
    std::string names;
    for (int i = 0; i < 400; ++i) {
        std::string text;
        for (int w = 0; w < 1 + i % 37; ++w) {
            text += "W" + std::to_string((i * 31 + w * 7) % 503) + (w % 3 == 0 ? ",\n" : " ");
        }
        if (i == 150 || i == 300) {
            for (int w = 0; text.size() < (3U << 20); ++w) {
                text += "Big" + std::to_string(w % 100003) + (w % 11 == 0 ? "\n" : " ");
            }
        }
        const std::string name = "f" + std::to_string(i);
        write_file(dir.file(name), text);
        names += " " + name;
        all += text;
        if (i == 200) {
            names += " -";
            all += "standard input words\n";
        }
        if (i == 250) {
            names += " fifo";
            all += "piped words\n";
        }
    }
    write_file(dir.file("stdin.txt"), "standard input words\n");
    write_file(dir.file("all.txt"), all);
    const Outcome whole = run_in(dir, "\"$CF\" -j1 --sort=first all.txt");
    ASSERT_EQ(whole.status, "0\n");
    ASSERT_GT(whole.out.size(), 100000U);
    for (const char *jobs : kJobs) {
        const Outcome outcome = run_in(dir, std::string("rm -f fifo && mkfifo fifo && { echo piped words > fifo & } && "
                                                        "\"$CF\" --sort=first ") +
                                                jobs + names + " < stdin.txt");
        EXPECT_TRUE(outcome.out == whole.out) << jobs;
        EXPECT_EQ(outcome.err, "") << jobs;
        EXPECT_EQ(outcome.status, "0\n") << jobs;
    }
}

struct NamingCase {
    const char *name;
    std::string files;  // the operands, as the shell reads them
    std::string err;
};

void PrintTo(const NamingCase &c, std::ostream *os) { *os << c.name; }

class FailureNames : public testing::TestWithParam<NamingCase> {};

// The first input that fails is named, whatever the number of threads, and
// no table is printed. The files locked, and those of the long folder,
// cannot be read; their messages from the library are the same up to the
// cut at 255 bytes.
TEST_P(FailureNames, TheFirstThatFails) {
    const NamingCase &c = GetParam();
    const TempDir dir;
    const std::string folder(230, 'd');
    ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
    for (const char *name : {"a.txt", "b.txt", "locked", "locked2", "it's", "x b.txt", "fichier", "e"}) {
        write_file(dir.file(name), "some words\n");
    }
    write_file(dir.file(folder + "/a"), "x\n");
    write_file(dir.file(folder + "/b"), "x\n");
    for (const std::string &locked :
         std::vector<std::string>{"locked", "locked2", "it's", "x b.txt", "e", folder + "/b"}) {
        ASSERT_EQ(chmod(dir.file(locked).c_str(), 0), 0);
    }
    const char *launcher = unprivileged(dir);
    if (launcher == nullptr) {
        GTEST_SKIP() << "running as root without a way to run the program as an unprivileged user";
    }
    std::string err = c.err;
    for (std::size_t at = err.find("LONG"); at != std::string::npos; at = err.find("LONG")) {
        err.replace(at, 4, folder);
    }
    std::string files = c.files;
    for (std::size_t at = files.find("LONG"); at != std::string::npos; at = files.find("LONG")) {
        files.replace(at, 4, folder);
    }
    for (const char *jobs : kJobs) {
        const Outcome outcome = run_in(dir, std::string(launcher) + "\"$CF\" " + jobs + " " + files);
        EXPECT_EQ(outcome.err, err) << jobs;
        EXPECT_EQ(outcome.out, "") << jobs;
        EXPECT_EQ(outcome.status, "1\n") << jobs;
    }
}

INSTANTIATE_TEST_SUITE_P(
    CfCountFiles, FailureNames,
    testing::Values(
        NamingCase{"AmongFiles", "a.txt locked b.txt", "cf-count: locked: Permission denied\n"},
        NamingCase{"FirstOfTwo", "a.txt locked2 b.txt locked", "cf-count: locked2: Permission denied\n"},
        NamingCase{"Quoted", "a.txt \"it's\"", "cf-count: \"it's\": Permission denied\n"},
        // The message about "x b.txt" ends as one about "b.txt" would, and
        // the one about "e" holds "fichier".
        NamingCase{"NotByTheEndOfTheMessage", "b.txt 'x b.txt'", "cf-count: 'x b.txt': Permission denied\n"},
        NamingCase{"NotByAPartOfTheMessage", "fichier e", "cf-count: e: Permission denied\n"},
        NamingCase{"NamesCutShort", "LONG/a LONG/b a.txt", "cf-count: LONG/b: Permission denied\n"},
        // The files before a missing one are counted first.
        NamingCase{"BeforeAMissingFile", "a.txt locked missing", "cf-count: locked: Permission denied\n"},
        NamingCase{"MissingBeforeTheRest", "a.txt missing locked", "cf-count: missing: No such file or directory\n"},
        NamingCase{"BeforeStandardInput", "locked - <&-", "cf-count: locked: Permission denied\n"},
        NamingCase{"StandardInputBefore", "a.txt - locked <&-", "cf-count: standard input: Bad file descriptor\n"}),
    [](const testing::TestParamInfo<NamingCase> &info) { return std::string(info.param.name); });

// ---- --files0-from ----

struct ListCase {
    const char *name;
    std::string line;  // a shell command line; $CF is cf-count
    std::string out;
    std::string err;
    std::string status;
};

void PrintTo(const ListCase &c, std::ostream *os) { *os << c.name; }

class NamesFromAFile : public testing::TestWithParam<ListCase> {};

TEST_P(NamesFromAFile, AreTheInputs) {
    const ListCase &c = GetParam();
    const TempDir dir;
    write_file(dir.file("a.txt"), "the lamp the\n");
    write_file(dir.file("b c\nd"), "lamp post\n");  // a name that no line-based list can hold
    write_file(dir.file("saved.txt"), "lamp 5\n");
    write_file(dir.file("list"), std::string("a.txt\0b c\nd\0", 12));
    const Outcome outcome = run_in(dir, c.line);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.status, c.status);
}

const std::string kListed = "lamp 2\nthe 2\npost 1\n";
const std::string kTryHelp = "Try 'cf-count --help' for more information.\n";

INSTANTIATE_TEST_SUITE_P(
    CfCountFiles, NamesFromAFile,
    testing::Values(
        ListCase{"FromAFile", "\"$CF\" --files0-from=list", kListed, "", "0\n"},
        ListCase{"FromStandardInput", "\"$CF\" --files0-from - < list", kListed, "", "0\n"},
        ListCase{"OnThreads", "\"$CF\" -j3 --files0-from=list", kListed, "", "0\n"},
        ListCase{"LastNameWithoutItsNul", "printf 'a.txt\\0a.txt' | \"$CF\" --files0-from=-", "the 4\nlamp 2\n", "",
                 "0\n"},
        ListCase{"DashInAFileIsStandardInput", "printf 'a.txt\\0-' > l && echo post | \"$CF\" --files0-from=l",
                 "the 2\nlamp 1\npost 1\n", "", "0\n"},
        ListCase{"NoNames", "\"$CF\" --files0-from=- --summary < /dev/null", "", "", "0\n"},
        ListCase{"Summary", "\"$CF\" --summary --files0-from=list", "3 2 13 a.txt\n2 2 10 b c\nd\n5 3 23 total\n", "",
                 "0\n"},
        ListCase{"Merge", "printf 'saved.txt\\0saved.txt' | \"$CF\" --merge --files0-from=-", "lamp 10\n", "", "0\n"},
        // Nothing is read before the whole list is known to be good.
        ListCase{"DashFromStandardInput", "printf 'a.txt\\0-\\0\\0' | \"$CF\" --files0-from=-", "",
                 "cf-count: when reading file names from standard input, no file name of '-' allowed\n", "1\n"},
        ListCase{"EmptyName", "printf 'a.txt\\0\\0-\\0' > 'my list' && \"$CF\" --files0-from='my list'", "",
                 "cf-count: 'my list':2: invalid zero-length file name\n", "1\n"},
        ListCase{"EmptyNameFromStandardInput", "printf '\\0' | \"$CF\" --files0-from=-", "",
                 "cf-count: standard input:1: invalid zero-length file name\n", "1\n"},
        ListCase{"ListedFileMissing", "printf 'a.txt\\0gone\\0' | \"$CF\" --files0-from=-", "",
                 "cf-count: gone: No such file or directory\n", "1\n"},
        ListCase{"MissingList", "\"$CF\" --files0-from=gone -o out.txt; s=$?; test ! -e out.txt && (exit $s)", "",
                 "cf-count: gone: No such file or directory\n", "1\n"},
        ListCase{"ListIsAFolder", "mkdir f && \"$CF\" --files0-from=f", "", "cf-count: f: Is a directory\n", "1\n"},
        ListCase{"ListOnClosedInput", "\"$CF\" --files0-from=- <&-", "",
                 "cf-count: standard input: Bad file descriptor\n", "1\n"},
        ListCase{"WithOperands", "\"$CF\" --files0-from=list a.txt", "",
                 "cf-count: extra operand 'a.txt'\nfile operands cannot be combined with --files0-from\n" + kTryHelp,
                 "2\n"},
        ListCase{"WithoutItsArgument", "\"$CF\" --files0-from", "",
                 "cf-count: option '--files0-from' requires an argument\n" + kTryHelp, "2\n"}),
    [](const testing::TestParamInfo<ListCase> &info) { return std::string(info.param.name); });

}  // namespace

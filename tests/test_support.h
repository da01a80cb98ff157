// Helpers shared by the tests: scratch directories, whole-file reads and
// writes, FIFOs fed from a child process, and running the built program with
// given input.
#ifndef COMPT_FREQUENCE_TEST_SUPPORT_H
#define COMPT_FREQUENCE_TEST_SUPPORT_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "compt_frequence.h"

namespace cf_test {

// A fresh directory under the system's temporary folder, removed with its
// content when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
// The names in the folder `sub` of `dir` (the folder itself when empty),
// sorted, less the .out and .err files of the runs.
std::vector<std::string> names_in(const TempDir &dir, const std::string &sub = "");

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;       // exit status, or -1 when the process did not exit normally
    long max_rss_kib = 0;  // the program's peak resident memory
};

// Runs the program in `dir` with `input` in the file .stdin; `streams` are
// the shell redirections of standard input and output (e.g. "<&- > .stdout"),
// and standard error goes to .stderr unless `streams` redirects it too
// (e.g. "> .stdout 2>&1"). `launcher`, when given, is a command line that the
// program is started through (e.g. one that drops privileges).
RunResult run_program(const TempDir &dir, const std::string &input, const std::string &streams = "< .stdin > .stdout",
                      const std::string &launcher = "");

// What a shell line gave: its standard output and error, and its exit
// status as the shell prints $? ("0\n").
struct ShellOutcome {
    std::string out;
    std::string err;
    std::string status;
};

// Runs `line` in `dir` with /bin/sh, "$CF" naming the built cf-count,
// standard input from /dev/null unless `line` redirects it.
ShellOutcome run_in(const TempDir &dir, const std::string &line);

// A corpus at `path` fed through FIFOs by a child process: for each number in
// `repeats`, in turn, the child waits for a reader to open `path`, writes
// `unit` that many times in large writes and closes it. `path` is a symbolic
// link that the child points to the next FIFO as soon as a reader has opened
// the current one, so that each opening by name gets its own stream. The
// child is waited for, or killed when it is still waiting, when the object
// goes.
class FifoFeeder {
public:
    FifoFeeder(const std::string &path, const std::string &unit, const std::vector<unsigned long long> &repeats);
    ~FifoFeeder();
    FifoFeeder(const FifoFeeder &) = delete;
    FifoFeeder &operator=(const FifoFeeder &) = delete;
    // Waits for the child; true when it wrote everything.
    bool finished();

private:
    int child_ = -1;
};

// A stream that gives the bytes of `*data` (consuming them) and then fails
// with EIO; `*data` must outlive it.
std::FILE *failing_stream(std::string *data);

// (word, count) pairs of a table, in table order.
using Records = std::vector<std::pair<std::string, int>>;
Records records_of(const FrequencyCounter &counter);
// The records of a table that a call filled; the table is released.
Records take(FrequencyCounter &table);

// The UTF-8 bytes of a code point below 0x110000.
std::string utf8(unsigned long point);

// A table filled by hand with the given records, as a caller may build one.
FrequencyCounter make_table(const Records &records);

}  // namespace cf_test

#endif

// Scratch directories, file helpers, fed FIFOs and the program runner of the
// tests.
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <unistd.h>

namespace cf_test {

// Gives a test its own folder, runs programs inside it and brings the outcome back as plain values
// to compare. Shell commands built here first change to that folder, so redirections write dot
// files there, which are read back once the command has ended. A forked child can feed a corpus
// through FIFOs while the program under test reads it. Failing to make a folder, FIFO or child
// throws, which ends the test early. Word tables are built from plain records and copied back out
// to them.
TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the folder would be made in the root directory.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/cf_test.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkdtemp writes the chosen name over the six X's, so it needs a writable, NUL-terminated
    // buffer.
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = name.data();
}

TempDir::~TempDir() {
    // rm cannot empty a folder without write and search permission, so chmod first restores what a
    // test took away. The semicolons make the status that of rm alone.
    const std::string command = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "could not remove %s\n", path_.c_str());
    }
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state too, so this one check covers both open
    // and write.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// A file that cannot be opened reads as an empty string, the same as an empty file; use
// file_exists to tell them apart.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool file_exists(const std::string &path) {
    struct stat info {};
    // stat follows symbolic links, so a dangling link counts as absent, while a folder counts as
    // present.
    return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> names_in(const TempDir &dir, const std::string &sub) {
    const std::string path = sub.empty() ? dir.path() : dir.file(sub);
    DIR *folder = opendir(path.c_str());
    if (folder == nullptr) {
        throw std::runtime_error("cannot list " + path);
    }
    std::vector<std::string> names;
    for (const dirent *entry = readdir(folder); entry != nullptr; entry = readdir(folder)) {
        const std::string name = entry->d_name;
        // Only these names are skipped: .status, .stdin and other dot files do appear in the list.
        if (name != "." && name != ".." && name != ".out" && name != ".err") {
            names.push_back(name);
        }
    }
    closedir(folder);
    // readdir promises no order, so sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Writes `repeats` copies of `unit` to `fd` in writes of about 1 MiB; false
// when a write fails.
bool write_repeated(int fd, const std::string &unit, unsigned long long repeats) {
    // The size of `unit` is a divisor, so it must not be empty. For 3 bytes this gives 349526
    // copies, or 1048578 bytes a write.
    const std::size_t per_write = (std::size_t{1} << 20) / unit.size() + 1;
    std::string block;
    for (std::size_t i = 0; i <= per_write; ++i) {
        block += unit;  // one unit more, so that a write may start inside one
    }
    const unsigned long long total = repeats * unit.size();
    for (unsigned long long done = 0; done < total;) {
        const unsigned long long left = total - done;
        const std::size_t n = left < per_write * unit.size() ? static_cast<std::size_t>(left) : per_write * unit.size();
        // A short write can stop inside a unit, so the next one starts at that offset. With 3-byte
        // units and 4 bytes done, it starts at byte 1 of the block; the spare unit keeps the read
        // within bounds.
        const ssize_t written = write(fd, block.data() + done % unit.size(), n);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<unsigned long long>(written);
    }
    return true;
}

}  // namespace

FifoFeeder::FifoFeeder(const std::string &path, const std::string &unit,
                       const std::vector<unsigned long long> &repeats) {
    std::vector<std::string> fifos;
    for (std::size_t i = 0; i < repeats.size(); ++i) {
        fifos.push_back(path + ".fifo" + std::to_string(i));
        if (mkfifo(fifos.back().c_str(), 0600) != 0) {
            throw std::runtime_error("cannot make the FIFO " + fifos.back());
        }
    }
    // Linked before the fork, so `path` can be opened as soon as the constructor returns. An empty
    // `repeats` is refused, as there would be nothing to link to.
    if (fifos.empty() || symlink(fifos[0].c_str(), path.c_str()) != 0) {
        throw std::runtime_error("cannot link " + path);
    }
    child_ = fork();
    if (child_ < 0) {
        throw std::runtime_error("cannot fork");
    }
    if (child_ == 0) {
        const std::string next_link = path + ".next";
        for (std::size_t i = 0; i < fifos.size(); ++i) {
            // Opening a FIFO for writing blocks until a reader opens it, which is how the child
            // waits its turn.
            const int fd = open(fifos[i].c_str(), O_WRONLY);
            if (fd < 0) {
                _exit(1);
            }
            // The reader cannot reach the end of this stream before it is
            // closed below, nor open the name again before that.
            if (i + 1 < fifos.size() && (symlink(fifos[i + 1].c_str(), next_link.c_str()) != 0 ||
                                         rename(next_link.c_str(), path.c_str()) != 0)) {
                _exit(1);
            }
            // A larger pipe takes fewer switches between writer and reader.
            (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);
            if (!write_repeated(fd, unit, repeats[i]) || close(fd) != 0) {
                _exit(1);
            }
        }
        // _exit leaves out the exit handlers and stream buffers that the child inherited from the
        // test process.
        _exit(0);
    }
}

FifoFeeder::~FifoFeeder() {
    // Zero means that the child is still running; if it has ended, this same call reaps it.
    if (child_ > 0 && waitpid(child_, nullptr, WNOHANG) == 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
}

// Blocks until the child ends, so the streams must have been opened and read by then. Clearing
// child_ keeps the destructor from waiting again, and makes a second call return false.
bool FifoFeeder::finished() {
    int raw = 0;
    const bool waited = child_ > 0 && waitpid(child_, &raw, 0) == child_;
    child_ = -1;
    return waited && WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

RunResult run_program(const TempDir &dir, const std::string &input, const std::string &streams,
                      const std::string &launcher) {
    write_file(dir.file(".stdin"), input);
    // Output of an earlier run must not pass for this one's: a file that this run does not create
    // reads back as empty.
    std::remove(dir.file(".stdout").c_str());
    std::remove(dir.file(".stderr").c_str());
    // The shell replaces itself with the program, so that the child waited
    // for is the program and its resource use is the program's.
    const std::string error_stream = streams.find("2>") == std::string::npos ? " 2> .stderr" : "";
    const std::string command =
        "cd '" + dir.path() + "' && exec " + launcher + " '" CF_PROGRAM_PATH "' one two " + streams + error_stream;
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int raw = 0;
    struct rusage usage {};
    // wait4 reports the resource use of this child alone, so earlier and larger runs do not raise
    // the peak.
    if (child < 0 || wait4(child, &raw, 0, &usage) != child) {
        throw std::runtime_error("cannot run the program");
    }
    RunResult result;
    result.out = read_file(dir.file(".stdout"));
    result.err = read_file(dir.file(".stderr"));
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.max_rss_kib = usage.ru_maxrss;
    return result;
}

std::FILE *failing_stream(std::string *data) {
    cookie_io_functions_t io{};
    io.read = [](void *cookie, char *buf, std::size_t size) -> ssize_t {
        auto *left = static_cast<std::string *>(cookie);
        if (left->empty()) {
            // Returning -1 sets the stream's error flag; returning 0 would look like an ordinary
            // end of file.
            errno = EIO;
            return -1;
        }
        const std::size_t n = size < left->size() ? size : left->size();
        std::memcpy(buf, left->data(), n);
        left->erase(0, n);
        return static_cast<ssize_t>(n);
    };
    return fopencookie(data, "r", io);
}

Records records_of(const FrequencyCounter &counter) {
    Records records;
    for (int i = 0; i < counter.count; ++i) {
        // The pair's string copies the word up to its NUL, so the records stay valid after the
        // table is released.
        records.emplace_back(counter.words[i].word, counter.words[i].frequency);
    }
    return records;
}

ShellOutcome run_in(const TempDir &dir, const std::string &line) {
    // The braces apply the redirections to the whole of `line`, not just its last command. They
    // open no subshell, so `line` must not call exit, or .status would not be written.
    const std::string script = "cd '" + dir.path() + "' && CF='" CF_COUNT_PATH "' && export CF && { " + line +
                               "; } < /dev/null > .out 2> .err; echo $? > .status";
    if (std::system(script.c_str()) != 0) {
        ADD_FAILURE() << "cannot run " << line;
    }
    return ShellOutcome{read_file(dir.file(".out")), read_file(dir.file(".err")), read_file(dir.file(".status"))};
}

Records take(FrequencyCounter &table) {
    // Copy first: the words belong to the table and go with it.
    Records records = records_of(table);
    cf_release(&table);
    return records;
}

// Takes the shortest form that fits: 0x3A3 gives CE A3, 0x4E00 gives E4 B8 80 and 0x1F600 gives F0
// 9F 98 80. Surrogates are not refused: 0xD800 gives ED A0 80.
std::string utf8(unsigned long point) {
    std::string s;
    if (point < 0x80) {
        s += static_cast<char>(point);
    } else if (point < 0x800) {
        s += static_cast<char>(0xC0 | (point >> 6));
        s += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        s += static_cast<char>(0xE0 | (point >> 12));
        s += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (point >> 18));
        s += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (point & 0x3F));
    }
    return s;
}

// Records go in as given, without merging duplicates or checking counts, so tests can build tables
// that counting would not. The array and each word are separate malloc blocks, and the returned
// struct holds the only pointers to them, so release it once.
FrequencyCounter make_table(const Records &records) {
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    if (records.empty()) {
        return counter;
    }
    counter.words = static_cast<WordFrequency *>(std::malloc(records.size() * sizeof(WordFrequency)));
    for (const auto &[word, frequency] : records) {
        char *copy = static_cast<char *>(std::malloc(word.size() + 1));
        std::memcpy(copy, word.c_str(), word.size() + 1);
        counter.words[counter.count++] = WordFrequency{copy, frequency};
    }
    return counter;
}

}  // namespace cf_test

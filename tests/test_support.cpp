// Scratch directories, file helpers and the program runner of the tests.
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cf_test {

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/cf_test.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = name.data();
}

TempDir::~TempDir() {
    const std::string command = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "could not remove %s\n", path_.c_str());
    }
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool file_exists(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

RunResult run_program(const TempDir &dir, const std::string &input, const std::string &streams,
                      const std::string &launcher) {
    write_file(dir.file(".stdin"), input);
    std::remove(dir.file(".stdout").c_str());
    // The shell replaces itself with the program, so that the child waited
    // for is the program and its resource use is the program's.
    const std::string command =
        "cd '" + dir.path() + "' && exec " + launcher + " '" CF_PROGRAM_PATH "' one two " + streams + " 2> .stderr";
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int raw = 0;
    struct rusage usage {};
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

Records records_of(const FrequencyCounter &counter) {
    Records records;
    for (int i = 0; i < counter.count; ++i) {
        records.emplace_back(counter.words[i].word, counter.words[i].frequency);
    }
    return records;
}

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

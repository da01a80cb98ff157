// Fuzz target: any bytes on standard input. The interactive mode must stop
// at the end of input and print exactly what a per-line model predicts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "compt_frequence.h"
#include "fuzz_support.h"

namespace {

// The dialogue for `input`, read in pieces as fgets with a size of 100 does.
std::string model_dialogue(const std::string &input) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        // The prompt comes before the test for the end, so even empty input yields one prompt and
        // the output always ends with one.
        out += "Enter a string: ";
        if (pos >= input.size()) {
            return out;
        }
        std::size_t end = pos;
        // Of the 100 bytes one is for the terminator. A line of 99 letters and a line feed thus
        // makes two exchanges: the letters, then the line feed alone, which prints no counts.
        while (end < input.size() && end - pos < 99) {
            if (input[end++] == '\n') {
                break;
            }
        }
        std::string line = input.substr(pos, end - pos);
        pos = end;
        // C string functions stop at a NUL that fgets stored, so the rest of the piece is lost,
        // its line feed included.
        const std::size_t nul = line.find('\0');
        if (nul != std::string::npos) {
            line.resize(nul);
        }
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        std::vector<std::pair<std::string, int>> counts;
        std::size_t start = 0;
        while (start < line.size()) {
            // Without a further blank, find gives npos and min turns it into the line's end; start
            // then passes the end and the loop stops.
            const std::size_t blank = std::min(line.find(' ', start), line.size());
            // Runs of blanks make no word, but a lone "!" normalises to an empty word that is
            // still counted and printed as " 1".
            if (blank > start) {
                const std::string word = cf_fuzz::model_normalize(line.substr(start, blank - start));
                auto it = std::find_if(counts.begin(), counts.end(), [&](const auto &c) { return c.first == word; });
                if (it == counts.end()) {
                    counts.emplace_back(word, 1);
                } else {
                    ++it->second;
                }
            }
            start = blank + 1;
        }
        // Words are unique here, so the order is total: "b c a b" gives b 2, a 1, c 1.
        std::sort(counts.begin(), counts.end(), [](const auto &a, const auto &b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        for (const auto &[word, count] : counts) {
            out += word + " " + std::to_string(count) + "\n";
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string in = cf_fuzz::scratch_dir() + "/stdin.txt";
    const std::string out = cf_fuzz::scratch_dir() + "/stdout.txt";
    cf_fuzz::write_file(in, data, size);
    // Reopening empties the output file and clears the end-of-file state that the previous input
    // left on stdin.
    if (std::freopen(in.c_str(), "r", stdin) == nullptr || std::freopen(out.c_str(), "w", stdout) == nullptr) {
        std::abort();
    }
    // Every exchange takes at least one byte, so the loop must end.
    std::size_t exchanges = 0;
    while (mode_interactive() != 0) {
        if (++exchanges > size) {
            std::abort();
        }
    }
    // The file is read back through another stream, which would miss text still in the buffer of
    // stdout.
    if (std::fflush(stdout) != 0) {
        std::abort();
    }
    const std::string input(reinterpret_cast<const char *>(data), size);
    if (cf_fuzz::read_file(out) != model_dialogue(input)) {
        std::abort();
    }
    return 0;
}

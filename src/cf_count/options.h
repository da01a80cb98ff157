// cf-count's command line: what it asks for, how it is read, and the usage
// text.
#ifndef CF_COUNT_OPTIONS_H
#define CF_COUNT_OPTIONS_H

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "formats.h"
#include "records.h"

namespace cf_count {

// -j takes at most this many threads.
inline constexpr unsigned kMaxJobs = 1024;

enum class ProgressMode { kAuto, kForced, kOff };

// How text becomes words (--words): the byte rule, the library's Unicode
// mode, or the text cut at Unicode word boundaries.
enum class WordRule { kAscii, kUnicode, kBoundaries };

struct Options {
    std::vector<const char *> stop_word_files;
    std::vector<const char *> inputs;   // "-" stands for standard input
    bool implicit_input = false;        // no FILE was named: "-" stands in
    const char *files0_from = nullptr;  // --files0-from: the inputs are named there
    const char *output_file = nullptr;  // null: standard output
    long long max_lines = LLONG_MAX;
    unsigned jobs = 0;  // threads to count on; 0: the online processors
    // The rule for input and stop words alike; unless chosen, the Unicode
    // mode where the build has it.
    WordRule words = WordRule::kUnicode;
    bool words_chosen = false;
    ProgressMode progress = ProgressMode::kAuto;
    // What is printed, and how.
    Format format = Format::kPlain;
    SortOrder sort = SortOrder::kCount;
    std::uint64_t min_count = 1;
    bool keep_empty = false;
    bool summary = false;
    bool merge = false;  // the inputs are saved counts
    // The orders of the n-grams counted (--ngrams); 1 and 1: words.
    unsigned ngram_min = 1;
    unsigned ngram_max = 1;
    // --raw: compressed input counted as the bytes it is, not decompressed.
    bool raw = false;
};

enum class Action { kRun, kHelp, kVersion, kUsageError };

struct ParsedCommandLine {
    Action action = Action::kRun;
    std::string usage_error;  // the reason, for kUsageError
};

// Reads the options and operands of argv into `options`. Stops at --help,
// --version or the first usage error, as the order of the arguments says.
ParsedCommandLine parse_command_line(int argc, char **argv, Options &options);

// The text that --help prints.
const char *help_text();

}  // namespace cf_count

#endif

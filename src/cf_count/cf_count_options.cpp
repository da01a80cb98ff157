// cf-count's command line read with getopt_long, its errors worded as
// getopt's own but always under the program's name, with the user's text
// quoted so that no control byte of it reaches the terminal.
#include "cf_count_options.h"

#include <getopt.h>

#include <climits>
#include <cstring>

#include "cf_count_quote.h"

namespace cf_count {

namespace {

// Values of the options that have no short form.
enum LongOnly : int { kTsv = 256, kProgress, kNoProgress, kHelp, kVersion };

// The last column is what getopt_long returns, since every flag pointer is null. Options with a
// short form give their letter, so -o and --output reach the same case in parse_command_line. The
// others have values from 256 up, beyond what one byte can hold. The entry with a null name must
// stay last: getopt_long and the two loops over this table stop there.
const option kLongOptions[] = {
    {"stop-words", required_argument, nullptr, 's'},
    {"top", required_argument, nullptr, 'n'},
    {"tsv", no_argument, nullptr, kTsv},
    {"output", required_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"progress", no_argument, nullptr, kProgress},
    {"no-progress", no_argument, nullptr, kNoProgress},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// A leading ':' makes a missing argument come back as ':', apart from an
// unknown option.
constexpr const char *kShortOptions = ":s:n:o:j:";

// Turns a value from getopt back into the full option name, so a message names --output even when
// the user typed --out.
const char *long_name_of(int value) {
    for (const option *o = kLongOptions; o->name != nullptr; ++o) {
        if (o->val == value) {
            return o->name;
        }
    }
    return "";
}

// N as decimal digits only, no sign or blank, that fit an int.
bool parse_line_count(const char *text, long long &count) {
    if (*text == '\0') {
        return false;
    }
    long long value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        value = value * 10 + (*p - '0');
        // Checked at every digit, not once at the end: `value` is at most INT_MAX before each
        // multiplication, so the next step fits a long long however long the text is. 2147483647
        // passes, 2147483648 is refused at its last digit.
        if (value > INT_MAX) {
            return false;
        }
    }
    count = value;
    return true;
}

// N as decimal digits only, from 1 to kMaxJobs.
bool parse_jobs(const char *text, unsigned &jobs) {
    long long value = 0;
    if (!parse_line_count(text, value) || value < 1 || value > kMaxJobs) {
        return false;
    }
    jobs = static_cast<unsigned>(value);
    return true;
}

// The reason for a long option that getopt did not take (`argument`, as
// given, with any "=value"): several options start with its name, or none.
std::string unknown_long_option(const char *argument) {
    const char *name = argument + 2;
    // Only the name is compared, without its value: "--t=5" is matched as "t", which starts both
    // top and tsv and so is reported as ambiguous with those two listed.
    const std::size_t length = std::strcspn(name, "=");
    std::string possibilities;
    int matches = 0;
    for (const option *o = kLongOptions; o->name != nullptr; ++o) {
        if (std::strncmp(o->name, name, length) == 0) {
            possibilities += std::string(" '--") + o->name + "'";
            ++matches;
        }
    }
    // A single match does not get this far, because getopt_long accepts an unambiguous
    // abbreviation by itself.
    if (matches > 1) {
        return "option " + quote_argument(argument) + " is ambiguous; possibilities:" + possibilities;
    }
    return "unrecognized option " + quote_argument(argument);
}

// The reason for the error getopt_long has just returned as `result`; the
// argument it stood in is argv[optind - 1].
std::string usage_error(int result, char **argv) {
    const char *argument = argv[optind - 1];
    const bool long_form = std::strncmp(argument, "--", 2) == 0;
    if (result == ':') {
        if (long_form) {
            return std::string("option '--") + long_name_of(optopt) + "' requires an argument";
        }
        // The letter is one of those in kShortOptions, so it can be printed without quoting.
        return std::string("option requires an argument -- '") + static_cast<char>(optopt) + "'";
    }
    // The options that take no argument are those numbered from kTsv up, so such a value here
    // means that one was given anyway, as in --tsv=1.
    if (optopt >= kTsv) {
        return std::string("option '--") + long_name_of(optopt) + "' doesn't allow an argument";
    }
    // An unknown short option leaves its byte in optopt, while an unknown or ambiguous long one
    // leaves 0 and falls through to the search by name. The byte comes from the user, hence the
    // quoting.
    if (optopt != 0) {
        const char option_byte[] = {static_cast<char>(optopt), '\0'};
        return std::string("invalid option -- ") + quote_argument(option_byte);
    }
    return unknown_long_option(argument);
}

}  // namespace

// Fills `options` as it goes, so after a usage error they may be partly set. The strings stored
// there are pointers into argv, which must outlive them. getopt keeps its position in the global
// optind, which is not reset here: the function is meant for one call per process.
ParsedCommandLine parse_command_line(int argc, char **argv, Options &options) {
    ParsedCommandLine parsed;
    // Stops getopt from printing its own messages; usage_error words them instead.
    opterr = 0;
    int result = 0;
    while ((result = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
        switch (result) {
            case 's':
                // Repeated -s options add up, whereas for -n, -o and -j the last one given wins.
                options.stop_word_files.push_back(optarg);
                break;
            case 'n':
                if (!parse_line_count(optarg, options.max_lines)) {
                    parsed.action = Action::kUsageError;
                    parsed.usage_error = "invalid number of lines: " + quote_argument(optarg);
                    return parsed;
                }
                break;
            case 'o':
                options.output_file = optarg;
                break;
            case 'j':
                if (!parse_jobs(optarg, options.jobs)) {
                    parsed.action = Action::kUsageError;
                    parsed.usage_error = std::string("invalid number of jobs: '") + optarg + "'";
                    return parsed;
                }
                break;
            case kTsv:
                options.tsv = true;
                break;
            case kProgress:
                options.progress = ProgressMode::kForced;
                break;
            case kNoProgress:
                options.progress = ProgressMode::kOff;
                break;
            case kHelp:
                // Returns at once, so arguments after --help are not checked: "--help -n x" prints
                // the help, while "-n x --help" is a usage error.
                parsed.action = Action::kHelp;
                return parsed;
            case kVersion:
                parsed.action = Action::kVersion;
                return parsed;
            default:
                parsed.action = Action::kUsageError;
                parsed.usage_error = usage_error(result, argv);
                return parsed;
        }
    }
    // When the loop ends, optind is the index of the first operand; what remains from there on is
    // input names, kept in order.
    for (int i = optind; i < argc; ++i) {
        options.inputs.push_back(argv[i]);
    }
    if (options.inputs.empty()) {
        // "-" is the name count_input takes for standard input, so later code needs no special
        // case for an empty list.
        options.inputs.push_back("-");
    }
    return parsed;
}

// The text is fixed: defaults and limits quoted in it, such as the range of --jobs, must be
// changed by hand along with the code.
const char *help_text() {
    return "Usage: cf-count [OPTION]... [FILE]...\n"
           "Count the words of each FILE into one table and print a 'word count' line\n"
           "for each word, most frequent first (ties in ascending byte order).\n"
           "With no FILE, or when FILE is -, read standard input.\n"
           "\n"
           "Words are the whitespace-separated tokens, ASCII letters lowered, one leading\n"
           "and up to two trailing ASCII punctuation bytes removed, cut to 99 bytes.\n"
           "\n"
           "  -s, --stop-words=FILE  leave out the words listed in FILE (repeatable)\n"
           "  -n, --top=N            print only the first N lines\n"
           "      --tsv              print 'word<TAB>count' lines\n"
           "  -o, --output=FILE      write the lines to FILE instead of standard output\n"
           "  -j, --jobs=N           count on N threads (1 to 1024; by default one for\n"
           "                         each online processor); the counts never depend on N\n"
           "      --progress         show a progress line on standard error\n"
           "      --no-progress      never show it (by default it shows on a terminal\n"
           "                         once reading takes over half a second)\n"
           "      --help             display this help and exit\n"
           "      --version          output version information and exit\n"
           "\n"
           "Exit status: 0 on success, 1 when a file cannot be read or written,\n"
           "2 for a usage error.\n";
}

}  // namespace cf_count

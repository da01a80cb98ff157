// cf-count's command line read with getopt_long, its errors worded as
// getopt's own but always under the program's name, with the user's text
// quoted so that no control byte of it reaches the terminal.
#include "options.h"

#include <getopt.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "quote.h"

namespace cf_count {

namespace {

// Values of the options that have no short form.
enum LongOnly : int {
    kTsv = 256,
    kProgress,
    kNoProgress,
    kHelp,
    kVersion,
    kFormat,
    kMinCount,
    kSort,
    kKeepEmpty,
    kSummary,
    kMerge,
    kFiles0From,
    kWords,
    kAscii,
    kRaw
};

const option kLongOptions[] = {
    {"stop-words", required_argument, nullptr, 's'},
    {"top", required_argument, nullptr, 'n'},
    {"tsv", no_argument, nullptr, kTsv},
    {"words", required_argument, nullptr, kWords},
    {"ascii", no_argument, nullptr, kAscii},
    {"unicode", no_argument, nullptr, 'u'},
    {"output", required_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"progress", no_argument, nullptr, kProgress},
    {"no-progress", no_argument, nullptr, kNoProgress},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"format", required_argument, nullptr, kFormat},
    {"min-count", required_argument, nullptr, kMinCount},
    {"sort", required_argument, nullptr, kSort},
    {"keep-empty", no_argument, nullptr, kKeepEmpty},
    {"summary", no_argument, nullptr, kSummary},
    {"merge", no_argument, nullptr, kMerge},
    {"raw", no_argument, nullptr, kRaw},
    {"files0-from", required_argument, nullptr, kFiles0From},
    {"ngrams", required_argument, nullptr, 'g'},
    {nullptr, 0, nullptr, 0},
};

// A leading ':' makes a missing argument come back as ':', apart from an
// unknown option.
constexpr const char *kShortOptions = ":s:n:o:j:ug:";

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

// N or M-N, each one digit from 1 to 8, M at most N.
bool parse_ngrams(const char *text, unsigned &low, unsigned &high) {
    const auto order = [](char c) { return c >= '1' && c <= '8' ? static_cast<unsigned>(c - '0') : 0U; };
    const std::size_t len = std::strlen(text);
    if (len == 1 && order(text[0]) != 0) {
        low = high = order(text[0]);
        return true;
    }
    if (len == 3 && text[1] == '-' && order(text[0]) != 0 && order(text[2]) >= order(text[0])) {
        low = order(text[0]);
        high = order(text[2]);
        return true;
    }
    return false;
}

// A count as decimal digits only, at most 2^63 - 1.
bool parse_min_count(const char *text, std::uint64_t &count) {
    if (*text == '\0') {
        return false;
    }
    std::uint64_t value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        if (value > (INT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    count = value;
    return true;
}

// The value's place among `names`, or -1.
int choice_of(const char *value, const char *const *names, int count) {
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(value, names[i]) == 0) {
            return i;
        }
    }
    return -1;
}

const char *const kFormatNames[] = {"plain", "tsv", "csv", "json", "jsonl"};
const char *const kSortNames[] = {"count", "word", "first"};
const char *const kWordRuleNames[] = {"ascii", "unicode", "boundaries"};

void choose_words(Options &options, WordRule rule) {
    options.words = rule;
    options.words_chosen = true;
}

// The reason for a long option that getopt did not take (`argument`, as
// given, with any "=value"): several options start with its name, or none.
std::string unknown_long_option(const char *argument) {
    const char *name = argument + 2;
    const std::size_t length = std::strcspn(name, "=");
    std::string possibilities;
    int matches = 0;
    for (const option *o = kLongOptions; o->name != nullptr; ++o) {
        if (std::strncmp(o->name, name, length) == 0) {
            possibilities += std::string(" '--") + o->name + "'";
            ++matches;
        }
    }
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
        return std::string("option requires an argument -- '") + static_cast<char>(optopt) + "'";
    }
    // (--unicode=1 sets the value of -u.)
    if (optopt >= kTsv || (long_form && optopt != 0)) {
        return std::string("option '--") + long_name_of(optopt) + "' doesn't allow an argument";
    }
    if (optopt != 0) {
        const char option_byte[] = {static_cast<char>(optopt), '\0'};
        return std::string("invalid option -- ") + quote_argument(option_byte);
    }
    return unknown_long_option(argument);
}

ParsedCommandLine &usage(ParsedCommandLine &parsed, std::string reason) {
    parsed.action = Action::kUsageError;
    parsed.usage_error = std::move(reason);
    return parsed;
}

}  // namespace

ParsedCommandLine parse_command_line(int argc, char **argv, Options &options) {
    ParsedCommandLine parsed;
    opterr = 0;
    int result = 0;
    while ((result = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
        switch (result) {
            case 's':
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
            case 'u':
                choose_words(options, WordRule::kUnicode);
                break;
            case kAscii:
                choose_words(options, WordRule::kAscii);
                break;
            case kWords: {
                const int rule = choice_of(optarg, kWordRuleNames, 3);
                if (rule < 0) {
                    return usage(parsed, "invalid argument " + quote_argument(optarg) +
                                             " for '--words' (ascii, unicode or boundaries)");
                }
                choose_words(options, static_cast<WordRule>(rule));
                break;
            }
            case 'j':
                if (!parse_jobs(optarg, options.jobs)) {
                    parsed.action = Action::kUsageError;
                    parsed.usage_error = std::string("invalid number of jobs: '") + optarg + "'";
                    return parsed;
                }
                break;
            case 'g':
                if (!parse_ngrams(optarg, options.ngram_min, options.ngram_max)) {
                    return usage(parsed,
                                 "invalid n-gram orders: " + quote_argument(optarg) + " (N or M-N, from 1 to 8)");
                }
                break;
            case kTsv:
                options.format = Format::kTsv;
                break;
            case kProgress:
                options.progress = ProgressMode::kForced;
                break;
            case kNoProgress:
                options.progress = ProgressMode::kOff;
                break;
            case kFormat: {
                const int format = choice_of(optarg, kFormatNames, 5);
                if (format < 0) {
                    return usage(parsed, "invalid argument " + quote_argument(optarg) +
                                             " for '--format' (plain, tsv, csv, json or jsonl)");
                }
                options.format = static_cast<Format>(format);
                break;
            }
            case kSort: {
                const int sort = choice_of(optarg, kSortNames, 3);
                if (sort < 0) {
                    return usage(parsed,
                                 "invalid argument " + quote_argument(optarg) + " for '--sort' (count, word or first)");
                }
                options.sort = static_cast<SortOrder>(sort);
                break;
            }
            case kMinCount:
                if (!parse_min_count(optarg, options.min_count)) {
                    return usage(parsed, "invalid minimum count: " + quote_argument(optarg));
                }
                break;
            case kKeepEmpty:
                options.keep_empty = true;
                break;
            case kSummary:
                options.summary = true;
                break;
            case kMerge:
                options.merge = true;
                break;
            case kRaw:
                options.raw = true;
                break;
            case kFiles0From:
                options.files0_from = optarg;
                break;
            case kHelp:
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
    if (options.summary && options.format != Format::kPlain && options.format != Format::kTsv) {
        return usage(parsed, "--summary prints plain or tsv lines only");
    }
    if (options.files0_from != nullptr) {
        if (optind < argc) {
            return usage(parsed, "extra operand " + quote_argument(argv[optind]) +
                                     "\nfile operands cannot be combined with --files0-from");
        }
        return parsed;  // the names are read before any input
    }
    for (int i = optind; i < argc; ++i) {
        options.inputs.push_back(argv[i]);
    }
    if (options.inputs.empty()) {
        options.inputs.push_back("-");
        options.implicit_input = true;
    }
    return parsed;
}

const char *help_text() {
    return "Usage: cf-count [OPTION]... [FILE]...\n"
           "  or:  cf-count [OPTION]... --files0-from=F\n"
           "Count the words of each FILE into one table and print a 'word count' line\n"
           "for each word, most frequent first (ties in ascending byte order).\n"
           "With no FILE, or when FILE is -, read standard input.\n"
           "\n"
           "Words are the whitespace-separated tokens of UTF-8 text, case folded in full\n"
           "and composed (NFC), one leading and up to two trailing punctuation or symbol\n"
           "characters removed, cut to 99 bytes; --words=RULE chooses another rule.\n"
           "A token of punctuation alone makes the empty word, left out unless asked for.\n"
           "Input compressed by gzip, bzip2, xz or zstd, told by its first bytes, is\n"
           "decompressed and its text counted.\n"
           "\n"
           "  -s, --stop-words=FILE  leave out the words of FILE, normalised as words are\n"
           "                         (repeatable): -s stop.txt\n"
           "  -n, --top=N            print only the first N lines: -n 10\n"
           "      --min-count=N      leave out words counted fewer than N times:\n"
           "                         --min-count=2\n"
           "      --sort=ORDER       count (falling count, then bytes; the default),\n"
           "                         word (ascending bytes) or first (first seen first):\n"
           "                         --sort=word\n"
           "      --keep-empty       print the empty word too: ' 1' for 'a -- b'\n"
           "      --format=FORMAT    plain ('word count'), tsv ('word<TAB>count'),\n"
           "                         csv (RFC 4180, a 'word,count' header, CR LF),\n"
           "                         json (one array of {\"word\": ..., \"count\": ...})\n"
           "                         or jsonl (one object a line): --format=csv\n"
           "      --tsv              the same as --format=tsv\n"
           "      --words=RULE       how text and stop words become words: unicode (the\n"
           "                         default: Unicode spaces, full case folding, NFC),\n"
           "                         ascii (ASCII spaces, A to Z lowered, ASCII\n"
           "                         punctuation removed, other bytes as they are) or\n"
           "                         boundaries (cut at Unicode word boundaries, for\n"
           "                         text without spaces between words, and dashes):\n"
           "                         --words=boundaries notes-zh.txt\n"
           "      --ascii            the same as --words=ascii\n"
           "  -u, --unicode          the same as --words=unicode\n"
           "  -g, --ngrams=N         count the n-grams of N words (1 to 8) instead of words,\n"
           "      --ngrams=M-N       or of M to N words into one table; an n-gram is N\n"
           "                         consecutive words of one input, after the stop\n"
           "                         words and the empty word are left out, its words\n"
           "                         joined by one blank: --ngrams=2, --ngrams=1-3\n"
           "      --raw              count compressed input as the bytes it is, not\n"
           "                         decompressed: --raw archive.gz\n"
           "      --summary          print 'tokens words bytes FILE' for each input, and\n"
           "                         a total line for several (the bytes of the text,\n"
           "                         decompressed): --summary *.txt\n"
           "      --merge            add up saved counts: the FILEs are outputs of\n"
           "                         cf-count, in any format, or results files:\n"
           "                         --merge part1.txt part2.txt\n"
           "      --files0-from=F    read the FILEs from F, each name ended by a NUL byte\n"
           "                         (F - : standard input): find . -print0 |\n"
           "                         cf-count --files0-from=-\n"
           "  -o, --output=FILE      write to FILE instead of standard output:\n"
           "                         -o counts.txt\n"
           "  -j, --jobs=N           count on N threads (1 to 1024; by default one for\n"
           "                         each online processor); the counts never depend on N:\n"
           "                         -j 4\n"
           "      --progress         show a progress line on standard error\n"
           "      --no-progress      never show it (by default it shows on a terminal\n"
           "                         once reading takes over half a second)\n"
           "      --help             display this help and exit\n"
           "      --version          output version information and exit\n"
           "\n"
           "In JSON, a byte that is not part of valid UTF-8 is written \\udcXX, XX its\n"
           "value. With --merge, counts add up to at most 9223372036854775807.\n"
           "\n"
           "Exit status: 0 on success, 1 when a file cannot be read or written, a\n"
           "compressed input is corrupt or truncated, or a saved count is malformed, 2 for\n"
           "a usage error.\n";
}

}  // namespace cf_count

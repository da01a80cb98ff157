// cf-count: the word counter as a Unix filter. Counts the words of files or
// of standard input into one table (or adds up saved counts), leaves out
// stop words, and prints the words in the order and format asked for, or
// the totals of each input; the counting goes through the embeddable
// interface.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "compt_frequence.h"
#include "file_list.h"
#include "options.h"
#include "output.h"
#include "output_file.h"
#include "progress.h"
#include "quote.h"
#include "records.h"
#include "saved.h"
#include "word_table.h"

namespace {

using cf_count::Options;
using cf_count::ProgressLine;
using cf_count::quote_name;
using cf_count::Record;
using cf_count::SavedRead;
using cf_count::Selection;
using cf_count::WordRule;
using cf_count::WordTable;

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

constexpr const char *kStandardInput = "standard input";
constexpr const char *kStandardOutput = "standard output";

// `shown` is a quoted file name, or "standard input" or "standard output".
void print_error(const std::string &shown, int system_error) {
    (void)std::fprintf(stderr, "cf-count: %s: %s\n", shown.c_str(),
                       std::strerror(system_error != 0 ? system_error : EIO));
}

void print_memory_exhausted() { (void)std::fprintf(stderr, "cf-count: %s\n", cf_status_text(CF_ERROR_MEMORY)); }

// The reason that the library's message about corrupt compressed input, or
// a format this build lacks, gives after its "Erreur : " and before its
// ", dans ": "gzip: unexpected end of data". Empty when it has none.
std::string compression_reason(const char *message) {
    constexpr const char kBefore[] = "Erreur : ";
    constexpr const char kAfter[] = ", dans ";
    if (std::strncmp(message, kBefore, sizeof kBefore - 1) != 0) {
        return std::string();
    }
    const char *reason = message + sizeof kBefore - 1;
    const char *end = std::strstr(reason, kAfter);
    return end != nullptr ? std::string(reason, end) : std::string();
}

// A failure returned by the library, about the file shown as `shown`.
void print_failure(const cf_error &error, const std::string &shown) {
    const std::string reason = error.status == CF_ERROR_CORRUPT || error.status == CF_ERROR_UNSUPPORTED
                                   ? compression_reason(error.message)
                                   : std::string();
    if (!reason.empty()) {
        (void)std::fprintf(stderr, "cf-count: %s: %s\n", shown.c_str(), reason.c_str());
        return;
    }
    switch (error.status) {
        case CF_ERROR_MEMORY:
            print_memory_exhausted();
            break;
        case CF_ERROR_OVERFLOW:
            (void)std::fprintf(stderr, "cf-count: %s: %s\n", shown.c_str(), cf_status_text(error.status));
            break;
        default:
            print_error(shown, error.system_error);
            break;
    }
}

// The table, released however the run ends.
class Table {
public:
    Table() { init_frequency_counter(&counter_); }
    ~Table() { cf_release(&counter_); }
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;
    FrequencyCounter *get() { return &counter_; }

private:
    FrequencyCounter counter_{};
};

// A reader that went away ends a filter quietly, through SIGPIPE. When the
// parent left SIGPIPE ignored, the write failed with EPIPE instead: the
// signal is restored and raised, so that the end is the same.
void end_as_a_closed_pipe_would() {
    (void)signal(SIGPIPE, SIG_DFL);
    sigset_t pipe_only;
    (void)sigemptyset(&pipe_only);
    (void)sigaddset(&pipe_only, SIGPIPE);
    (void)sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
    (void)raise(SIGPIPE);
}

int write_failed(const std::string &shown, int system_error) {
    if (system_error == EPIPE) {
        end_as_a_closed_pipe_would();
    }
    print_error(shown, system_error);
    return kFailure;
}

// --help and --version: their output may fail like any other.
int print_text(const char *text) {
    errno = 0;
    if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return write_failed(kStandardOutput, errno);
    }
    return kSuccess;
}

int usage_error(const std::string &reason) {
    (void)std::fprintf(stderr, "cf-count: %s\nTry 'cf-count --help' for more information.\n", reason.c_str());
    return kUsage;
}

std::optional<ProgressLine> progress_line_for(const Options &options) {
    const bool forced = options.progress == cf_count::ProgressMode::kForced;
    if (forced || (options.progress == cf_count::ProgressMode::kAuto && isatty(STDERR_FILENO) == 1)) {
        return ProgressLine(cf_count::total_input_size(options.inputs), forced);
    }
    return std::nullopt;
}

// The library's options that read text by `rule`, compressed input
// decompressed unless `raw`.
void set_word_rule(cf_options &options, WordRule rule, bool raw) {
    options.flags = rule == WordRule::kUnicode ? CF_UNICODE : 0;
    options.words = rule == WordRule::kBoundaries ? CF_WORDS_BOUNDARIES : CF_WORDS_BY_FLAGS;
    options.decompress = raw ? 0 : 1;
}

// The n-grams that every count of the inputs asks for (--ngrams), and the
// stop words they leave out of the sequence; set once, before any input is
// read.
struct NgramRequest {
    unsigned min = 1;
    unsigned max = 1;
    const FrequencyCounter *stop_words = nullptr;
    bool asked() const { return min != 1 || max != 1; }
};
NgramRequest ngram_request;

void set_ngrams(cf_options &options) {
    options.ngram_min = ngram_request.min;
    options.ngram_max = ngram_request.max;
    options.stop_words = ngram_request.stop_words;
}

// Counts a regular file on many threads: it is cut into ranges.
cf_status count_regular_file(FrequencyCounter *table, const char *input, const cf_options &options, cf_error &error) {
    return cf_count_files(table, &input, 1, &options, &error);
}

// What the library reports of the reading of one input: handed on to the
// progress line, if any, and kept for --summary.
struct Reading {
    ProgressLine *progress = nullptr;
    unsigned long long bytes = 0;

    static void report(void *context, unsigned long long bytes_read) {
        auto *reading = static_cast<Reading *>(context);
        reading->bytes = bytes_read;
        if (reading->progress != nullptr) {
            ProgressLine::report(reading->progress, bytes_read);
        }
    }
};

// An input as messages show it.
std::string name_of(const char *input) {
    return std::strcmp(input, "-") == 0 ? std::string(kStandardInput) : quote_name(input);
}

// Opens one input ("-": standard input), or says why it cannot.
std::FILE *open_input(const char *input, std::optional<ProgressLine> &progress) {
    std::FILE *stream = std::strcmp(input, "-") == 0 ? stdin : std::fopen(input, "r");
    if (stream == nullptr) {
        const int open_error = errno;
        if (progress) {
            progress->erase();
        }
        print_error(name_of(input), open_error);
    }
    return stream;
}

// Closing a file that was only read loses nothing.
void close_input(std::FILE *stream) {
    if (stream != stdin) {
        (void)std::fclose(stream);
    }
}

// Adds the words of one input ("-": standard input) to the table, on one
// thread as cf_count_stream reads it, or on `jobs` threads; its bytes go to
// `*bytes`, when asked for.
bool count_input(FrequencyCounter *table, const char *input, unsigned jobs, WordRule rule, bool raw,
                 std::optional<ProgressLine> &progress, unsigned long long *bytes) {
    Reading reading;
    reading.progress = progress ? &*progress : nullptr;
    // Without a callback, a pipe is read in whole blocks.
    const bool watched = progress || bytes != nullptr;
    cf_options options;
    cf_options_init(&options);
    options.threads = jobs;
    set_word_rule(options, rule, raw);
    set_ngrams(options);
    options.progress = watched ? &Reading::report : nullptr;
    options.progress_context = &reading;
    cf_error error{};
    // Hands back the bytes read, and reports a failure.
    auto counted = [&](cf_status status) {
        if (bytes != nullptr) {
            *bytes = reading.bytes;
        }
        if (status != CF_OK) {
            if (progress) {
                progress->erase();
            }
            print_failure(error, name_of(input));
        }
        return status == CF_OK;
    };
    struct stat info {};
    const bool standard_input = std::strcmp(input, "-") == 0;
    if (jobs != 1 && !standard_input && stat(input, &info) == 0 && S_ISREG(info.st_mode)) {
        if (progress) {
            progress->begin_input();
        }
        return counted(count_regular_file(table, input, options, error));
    }
    std::FILE *stream = open_input(input, progress);
    if (stream == nullptr) {
        return false;
    }
    if (progress) {
        progress->begin_input();
    }
    const char *name = standard_input ? kStandardInput : input;
    // One thread by the byte rule takes the single-threaded path, byte for
    // byte (which cf_count_stream_ex on one thread takes too, decompressing).
    const cf_status status = jobs == 1 && rule == WordRule::kAscii && raw && !ngram_request.asked()
                                 ? cf_count_stream(table, stream, name, options.progress, &reading, &error)
                                 : cf_count_stream_ex(table, stream, name, &options, &error);
    close_input(stream);
    return counted(status);
}

// Regular files, counted in one call, so that the threads share out small
// files and cut large ones alike, and so that one table index serves them
// all. A failure names the first file that fails, as a count of one file
// after the other would.
class FileRun {
public:
    FileRun(FrequencyCounter *table, const Options &options, std::optional<ProgressLine> &progress)
        : table_(table), options_(options), progress_(progress) {}

    void add(const char *name) { names_.push_back(name); }

    // Counts the files added since the last call; false after a failure,
    // told with the line erased.
    bool count();

private:
    FrequencyCounter *table_;
    const Options &options_;
    std::optional<ProgressLine> &progress_;
    std::vector<const char *> names_;
};

bool FileRun::count() {
    if (names_.empty()) {
        return true;
    }
    Reading reading;
    reading.progress = progress_ ? &*progress_ : nullptr;
    cf_options options;
    cf_options_init(&options);
    options.threads = options_.jobs;
    set_word_rule(options, options_.words, options_.raw);
    set_ngrams(options);
    options.progress = reading.progress != nullptr ? &Reading::report : nullptr;
    options.progress_context = &reading;
    std::size_t failed = 0;  // a failure about no file names none
    options.failed_file = &failed;
    if (progress_) {
        progress_->begin_input();
    }
    cf_error error{};
    if (cf_count_files(table_, names_.data(), names_.size(), &options, &error) != CF_OK) {
        if (progress_) {
            progress_->erase();
        }
        print_failure(error, quote_name(names_[failed]));
        return false;
    }
    names_.clear();
    return true;
}

bool count_inputs(FrequencyCounter *table, const Options &options) {
    std::optional<ProgressLine> progress = progress_line_for(options);
    FileRun files(table, options, progress);
    // Stops at the first input that fails, which has erased the line.
    const bool counted =
        std::all_of(options.inputs.begin(), options.inputs.end(),
                    [&](const char *input) {
                        struct stat info {};
                        if (std::strcmp(input, "-") != 0 && stat(input, &info) == 0 && S_ISREG(info.st_mode)) {
                            files.add(input);
                            return true;
                        }
                        // Standard input, and what is no regular file, in their places.
                        return files.count() &&
                               count_input(table, input, options.jobs, options.words, options.raw, progress, nullptr);
                    }) &&
        files.count();
    if (counted && progress) {
        progress->erase();
    }
    return counted;
}

// Adds the saved counts of one input to `table` (and to `total`, when not
// null), or says why it cannot: "FILE:LINE: reason" for a malformed line.
bool merge_input(WordTable &table, WordTable *total, const char *input, std::optional<ProgressLine> &progress,
                 SavedRead &read) {
    std::FILE *stream = open_input(input, progress);
    if (stream == nullptr) {
        return false;
    }
    if (progress) {
        progress->begin_input();
    }
    read = cf_count::read_saved_counts(stream, table, total, progress ? &ProgressLine::report : nullptr,
                                       progress ? &*progress : nullptr);
    close_input(stream);
    if (!read.ok() && progress) {
        progress->erase();
    }
    if (read.system_error != 0) {
        print_error(name_of(input), read.system_error);
        return false;
    }
    if (read.reason != nullptr) {
        (void)std::fprintf(stderr, "cf-count: %s:%llu: %s\n", name_of(input).c_str(), read.line, read.reason);
        return false;
    }
    return true;
}

bool merge_inputs(WordTable &table, const Options &options) {
    std::optional<ProgressLine> progress = progress_line_for(options);
    const bool merged = std::all_of(options.inputs.begin(), options.inputs.end(), [&](const char *input) {
        SavedRead read;
        return merge_input(table, nullptr, input, progress, read);
    });
    if (merged && progress) {
        progress->erase();
    }
    return merged;
}

// The stop words of every -s file, each file counted as text is, so that its
// tokens are made words by the rule of the text.
bool load_stop_words(const Options &options, WordTable &stop_words, FrequencyCounter *stop_table) {
    cf_options read_options;
    cf_options_init(&read_options);
    read_options.threads = 1;
    set_word_rule(read_options, options.words, options.raw);
    for (const char *name : options.stop_word_files) {
        Table words;
        cf_error error{};
        if (cf_count_files(words.get(), &name, 1, &read_options, &error) != CF_OK) {
            print_failure(error, quote_name(name));
            return false;
        }
        if (cf_merge(stop_table, words.get(), &error) != CF_OK) {
            print_memory_exhausted();
            return false;
        }
        for (int i = 0; i < words.get()->count; ++i) {
            const char *word = words.get()->words[i].word;
            (void)stop_words.add(word, std::strlen(word), 0);
        }
    }
    return true;
}

Selection selection_for(const Options &options, const WordTable &stop_words) {
    Selection selection;
    selection.min_count = options.min_count;
    selection.keep_empty = options.keep_empty;
    selection.stop_words = stop_words.size() > 0 ? &stop_words : nullptr;
    return selection;
}

// Writes to standard output or through `output`, the -o file made ready
// before any input was read. `write` writes to a file descriptor and
// returns 0 or the errno of the failed write.
template <class Write>
int write_output(const Options &options, cf_count::OutputFile &output, Write &&write) {
    if (options.output_file == nullptr) {
        const int error = write(STDOUT_FILENO);
        return error == 0 ? kSuccess : write_failed(kStandardOutput, error);
    }
    int error = 0;
    const int fd = output.start_writing(&error);
    if (fd >= 0) {
        error = write(fd);
    }
    error = output.finish(error);
    return error == 0 ? kSuccess : write_failed(quote_name(options.output_file), error);
}

int print_records(std::vector<Record> records, const Options &options, cf_count::OutputFile &output) {
    cf_count::order_records(records, options.sort, options.max_lines, options.jobs);
    return write_output(options, output, [&](int fd) { return cf_count::write_records(records, options.format, fd); });
}

// --summary: each input counted into a table of its own, then added to the
// total, which the last line tells when there are several inputs.
int print_summary(const Options &options, const Selection &selection, cf_count::OutputFile &output) {
    std::vector<cf_count::SummaryLine> lines;
    WordTable total;
    std::optional<ProgressLine> progress = progress_line_for(options);
    cf_count::SummaryLine sum{"total", 0, 0, 0};
    for (const char *input : options.inputs) {
        cf_count::SummaryLine line{options.implicit_input ? nullptr : input, 0, 0, 0};
        if (options.merge) {
            WordTable table;
            SavedRead read;
            if (!merge_input(table, &total, input, progress, read)) {
                return kFailure;
            }
            line.tokens = read.tokens;
            line.bytes = read.bytes;
            line.words = cf_count::select_records(table, selection).size();
        } else {
            Table table;
            unsigned long long bytes = 0;
            if (!count_input(table.get(), input, options.jobs, options.words, options.raw, progress, &bytes)) {
                return kFailure;
            }
            line.bytes = bytes;
            const FrequencyCounter &counted = *table.get();
            for (int i = 0; i < counted.count; ++i) {
                const WordFrequency &entry = counted.words[i];
                line.tokens += static_cast<std::uint64_t>(entry.frequency);
                if (!total.add(entry.word, std::strlen(entry.word), static_cast<std::uint64_t>(entry.frequency))) {
                    (void)std::fprintf(stderr, "cf-count: %s: too many words (over 9223372036854775807)\n",
                                       name_of(input).c_str());
                    return kFailure;
                }
            }
            line.words = cf_count::select_records(counted, selection).size();
        }
        sum.tokens += line.tokens;
        sum.bytes += line.bytes;
        lines.push_back(line);
    }
    if (progress) {
        progress->erase();
    }
    if (lines.size() > 1) {
        sum.words = cf_count::select_records(total, selection).size();
        lines.push_back(sum);
    }
    const bool tabs = options.format == cf_count::Format::kTsv;
    return write_output(options, output, [&](int fd) { return cf_count::write_summary(lines, tabs, fd); });
}

int count_and_print(const Options &options) {
    if (options.words == WordRule::kUnicode && cf_unicode_version() == nullptr) {
        (void)std::fputs("cf-count: --words=unicode: this build has no Unicode mode\n", stderr);
        return kFailure;
    }
    if (options.words == WordRule::kBoundaries && cf_icu_version() == nullptr) {
        (void)std::fputs("cf-count: --words=boundaries: this build has no word-boundary rule\n", stderr);
        return kFailure;
    }
    // Made ready before any input is read, so that an output that cannot be
    // written fails at once; a run that fails removes what it made.
    cf_count::OutputFile output;
    if (options.output_file != nullptr) {
        const int error = output.open(options.output_file);
        if (error != 0) {
            print_error(quote_name(options.output_file), error);
            return kFailure;
        }
    }
    // The stop words are read next, so that a wrong file fails at once
    // rather than after a long count.
    WordTable stop_words;
    Table stop_table;
    if (!load_stop_words(options, stop_words, stop_table.get())) {
        return kFailure;
    }
    // N-grams are formed over the words left after the stop words.
    ngram_request.min = options.ngram_min;
    ngram_request.max = options.ngram_max;
    ngram_request.stop_words = ngram_request.asked() && stop_table.get()->count > 0 ? stop_table.get() : nullptr;
    const Selection selection = selection_for(options, stop_words);
    if (options.summary) {
        return print_summary(options, selection, output);
    }
    if (options.merge) {
        WordTable table;
        if (!merge_inputs(table, options)) {
            return kFailure;
        }
        return print_records(cf_count::select_records(table, selection), options, output);
    }
    Table table;
    if (!count_inputs(table.get(), options)) {
        return kFailure;
    }
    return print_records(cf_count::select_records(*table.get(), selection, options.jobs), options, output);
}

// The version, and those of the Unicode data that each rule beyond the byte
// rule follows.
std::string version_text() {
    const char *unicode = cf_unicode_version();
    const char *icu = cf_icu_version();
    const char *icu_unicode = cf_icu_unicode_version();
    std::string text = std::string("cf-count ") + cf_version() + "\n";
    text += unicode != nullptr ? std::string("--words=unicode (the default): Unicode ") + unicode + "\n"
                               : std::string("--words=unicode: not in this build (the default is --words=ascii)\n");
    text += icu != nullptr ? std::string("--words=boundaries: ICU ") + icu + ", Unicode " +
                                 (icu_unicode != nullptr ? icu_unicode : "unknown") + "\n"
                           : std::string("--words=boundaries: not in this build\n");
    const std::string formats = cf_compression_formats();
    text +=
        formats.empty() ? std::string("compressed input: not in this build\n") : "compressed input: " + formats + "\n";
    return text;
}

// --files0-from: the inputs named in a file, or says why they cannot be.
bool read_listed_names(Options &options, cf_count::NameList &listed) {
    const char *from = options.files0_from;
    const bool from_stdin = std::strcmp(from, "-") == 0;
    std::FILE *stream = from_stdin ? stdin : std::fopen(from, "r");
    if (stream == nullptr) {
        print_error(name_of(from), errno);
        return false;
    }
    cf_count::read_name_list(stream, from_stdin, listed);
    close_input(stream);
    if (listed.system_error != 0) {
        print_error(name_of(from), listed.system_error);
        return false;
    }
    // The first name that cannot be is told.
    if (listed.dash_from_stdin != 0 && (listed.empty_name == 0 || listed.dash_from_stdin < listed.empty_name)) {
        (void)std::fputs("cf-count: when reading file names from standard input, no file name of '-' allowed\n",
                         stderr);
        return false;
    }
    if (listed.empty_name != 0) {
        (void)std::fprintf(stderr, "cf-count: %s:%zu: invalid zero-length file name\n", name_of(from).c_str(),
                           listed.empty_name);
        return false;
    }
    options.inputs = listed.names;
    return true;
}

int run(int argc, char **argv) {
    Options options;
    const cf_count::ParsedCommandLine command_line = cf_count::parse_command_line(argc, argv, options);
    switch (command_line.action) {
        case cf_count::Action::kUsageError:
            return usage_error(command_line.usage_error);
        case cf_count::Action::kHelp:
            return print_text(cf_count::help_text());
        case cf_count::Action::kVersion:
            return print_text(version_text().c_str());
        case cf_count::Action::kRun:
            break;
    }
    if (!options.words_chosen && cf_unicode_version() == nullptr) {
        options.words = WordRule::kAscii;
    }
    cf_count::NameList listed;
    if (options.files0_from != nullptr && !read_listed_names(options, listed)) {
        return kFailure;
    }
    return count_and_print(options);
}

// A closed standard descriptor would go to the next file opened (the -o
// file, an input), which would then take our messages or be read as
// standard input. Each closed one is held by /dev/null opened the other way
// round, so that reading a closed standard input, or writing to a closed
// standard output or error, still fails with EBADF. False when /dev/null
// cannot be opened.
bool hold_closed_standard_descriptors() {
    constexpr int kStandard[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    // In order: the lower ones are open by then, so a closed one is the
    // lowest free descriptor.
    return std::all_of(std::begin(kStandard), std::end(kStandard), [](int fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            return true;
        }
        const int held = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            (void)close(held);
        }
        return held == fd;
    });
}

}  // namespace

int main(int argc, char **argv) {
    if (!hold_closed_standard_descriptors()) {
        print_error("/dev/null", errno);
        return kFailure;
    }
    // What is printable in a name follows the user's locale; the messages
    // and numbers stay those of the C locale.
    (void)std::setlocale(LC_CTYPE, "");
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        print_memory_exhausted();
        return kFailure;
    }
}

// cf-count: the word counter as a Unix filter. Counts the words of files or
// of standard input into one table, zeroes stop words, and prints the
// words most frequent first, all through the embeddable interface.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "cf_count_options.h"
#include "cf_count_output.h"
#include "cf_count_output_file.h"
#include "cf_count_progress.h"
#include "cf_count_quote.h"
#include "compt_frequence.h"

namespace {

using cf_count::Options;
using cf_count::ProgressLine;
using cf_count::quote_name;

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

void print_memory_exhausted() { (void)std::fputs("cf-count: memory exhausted\n", stderr); }

// A failure returned by the library, about the file shown as `shown`.
void print_failure(const cf_error &error, const std::string &shown) {
    switch (error.status) {
        case CF_ERROR_MEMORY:
            print_memory_exhausted();
            break;
        case CF_ERROR_OVERFLOW:
            (void)std::fprintf(stderr, "cf-count: %s: too many words (over 2147483647)\n", shown.c_str());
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

// Each stop-word file is tried before any input is read, so that a wrong
// name fails at once rather than after a long count. A regular file is
// opened and closed again; a pipe is only looked at, since opening it would
// take what its writer sends.
bool stop_word_files_can_be_read(const Options &options) {
    for (const char *name : options.stop_word_files) {
        struct stat info {};
        if (stat(name, &info) != 0) {
            print_error(quote_name(name), errno);
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            print_error(quote_name(name), EISDIR);
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            continue;
        }
        std::FILE *file = std::fopen(name, "r");
        if (file == nullptr) {
            print_error(quote_name(name), errno);
            return false;
        }
        (void)std::fclose(file);
    }
    return true;
}

std::optional<ProgressLine> progress_line_for(const Options &options) {
    const bool forced = options.progress == cf_count::ProgressMode::kForced;
    if (forced || (options.progress == cf_count::ProgressMode::kAuto && isatty(STDERR_FILENO) == 1)) {
        return ProgressLine(cf_count::total_input_size(options.inputs), forced);
    }
    return std::nullopt;
}

// Counts a regular file on many threads: it is cut into ranges.
cf_status count_regular_file(FrequencyCounter *table, const char *input, const cf_options &options, cf_error &error) {
    return cf_count_files(table, &input, 1, &options, &error);
}

// Adds the words of one input ("-": standard input) to the table: on one
// thread as cf_count_stream reads it, or on `jobs` threads.
bool count_input(FrequencyCounter *table, const char *input, unsigned jobs, std::optional<ProgressLine> &progress) {
    const bool standard_input = std::strcmp(input, "-") == 0;
    const char *name = standard_input ? kStandardInput : input;
    cf_options options;
    cf_options_init(&options);
    options.threads = jobs;
    options.progress = progress ? &ProgressLine::report : nullptr;
    options.progress_context = progress ? &*progress : nullptr;
    struct stat info {};
    if (jobs != 1 && !standard_input && stat(input, &info) == 0 && S_ISREG(info.st_mode)) {
        if (progress) {
            progress->begin_input();
        }
        cf_error error{};
        if (count_regular_file(table, input, options, error) != CF_OK) {
            if (progress) {
                progress->erase();
            }
            print_failure(error, quote_name(input));
            return false;
        }
        return true;
    }
    std::FILE *stream = standard_input ? stdin : std::fopen(input, "r");
    if (stream == nullptr) {
        const int open_error = errno;
        if (progress) {
            progress->erase();
        }
        print_error(quote_name(input), open_error);
        return false;
    }
    if (progress) {
        progress->begin_input();
    }
    cf_error error{};
    // One thread takes today's path, byte for byte.
    const cf_status status =
        jobs == 1 ? cf_count_stream(table, stream, name, options.progress, options.progress_context, &error)
                  : cf_count_stream_ex(table, stream, name, &options, &error);
    if (!standard_input) {
        // Closing a file that was only read loses nothing.
        (void)std::fclose(stream);
    }
    if (status != CF_OK) {
        if (progress) {
            progress->erase();
        }
        print_failure(error, standard_input ? std::string(kStandardInput) : quote_name(input));
        return false;
    }
    return true;
}

bool count_inputs(FrequencyCounter *table, const Options &options) {
    std::optional<ProgressLine> progress = progress_line_for(options);
    // Stops at the first input that fails, which has erased the line.
    const bool counted = std::all_of(options.inputs.begin(), options.inputs.end(), [&](const char *input) {
        return count_input(table, input, options.jobs, progress);
    });
    if (counted && progress) {
        progress->erase();
    }
    return counted;
}

bool filter_stop_words(FrequencyCounter *table, const Options &options) {
    for (const char *name : options.stop_word_files) {
        cf_error error{};
        if (cf_filter_stop_words(table, name, &error) != CF_OK) {
            print_failure(error, quote_name(name));
            return false;
        }
    }
    return true;
}

int write_output(const FrequencyCounter &table, const Options &options, cf_count::OutputFile &output) {
    const char separator = options.tsv ? '\t' : ' ';
    if (options.output_file == nullptr) {
        const int error = cf_count::write_lines(table, options.max_lines, separator, STDOUT_FILENO);
        return error == 0 ? kSuccess : write_failed(kStandardOutput, error);
    }
    int error = 0;
    const int fd = output.start_writing(&error);
    if (fd >= 0) {
        error = cf_count::write_lines(table, options.max_lines, separator, fd);
    }
    error = output.finish(error);
    return error == 0 ? kSuccess : write_failed(quote_name(options.output_file), error);
}

int count_and_print(const Options &options) {
    if (!stop_word_files_can_be_read(options)) {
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
    Table table;
    if (!count_inputs(table.get(), options) || !filter_stop_words(table.get(), options)) {
        return kFailure;
    }
    sort_words_by_frequency(table.get());
    return write_output(*table.get(), options, output);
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
            return print_text((std::string("cf-count ") + cf_version() + "\n").c_str());
        case cf_count::Action::kRun:
            break;
    }
    return count_and_print(options);
}

}  // namespace

int main(int argc, char **argv) {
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

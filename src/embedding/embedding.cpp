// The embeddable interface: the core's failures returned with their
// message, never printed.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "compt_frequence.h"
#include "core.h"
#include "input/decompressor.h"
#include "input/file_range.h"
#include "ngrams/ngram_count.h"
#include "table/merge.h"
#include "threads/parallel_count.h"
#include "words/boundary_words.h"
#include "words/unicode_word.h"

namespace {

// The status comes back whether or not the caller passed an `error`. On success the message is
// left empty and the format is not read, so a Failure without a format is fine there.
cf_status report(const cf::Failure &failure, cf_error *error) {
    if (error != nullptr) {
        error->status = failure.status;
        error->system_error = failure.system_error;
        // Emptied first, so that a cf_error reused after a failure does not keep the earlier
        // message once a call succeeds.
        error->message[0] = '\0';
        if (failure.failed()) {
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
            (void)std::snprintf(error->message, sizeof error->message, failure.format, failure.name);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
            // The formats end with a newline meant for a terminal, which a returned message should
            // not carry. A long file name can make snprintf cut the text short: the newline is
            // then already gone and the last character stays. The length test keeps the index from
            // going below zero for an empty text.
            const std::size_t len = std::strlen(error->message);
            if (len > 0 && error->message[len - 1] == '\n') {
                error->message[len - 1] = '\0';
            }
        }
    }
    return failure.status;
}

// Reports the first failed check of the arguments (cf::require_pointer,
// cf::require_table), in the order given, before `call` touches anything;
// else runs `call` and reports its outcome.
template <typename Call>
cf_status checked(cf_error *error, std::initializer_list<cf::Failure> checks, const Call &call) {
    // The list holds results, not deferred tests: the caller has evaluated every check before this
    // function starts. Each check must therefore cope with arguments that an earlier one refuses;
    // require_names, for one, handles a null array itself. Order only decides which failure is
    // reported, so with both `counter` and `filename` null the message is about `counter`.
    const cf::Failure *misuse =
        std::find_if(checks.begin(), checks.end(), [](const cf::Failure &check) { return check.failed(); });
    return misuse != checks.end() ? report(*misuse, error) : report(call(), error);
}

// Flags that this library does not know: no system call failed.
constexpr cf::Failure kUnsupported{CF_ERROR_UNSUPPORTED, 0, "Erreur : option non prise en charge.\n", nullptr};

// The options a call reads: only the fields that `options->size` covers,
// the defaults for the rest.
struct Settings {
    // These defaults are what a null `options` gives: no flags, no callbacks, no decompression and
    // single words.
    unsigned flags = 0;
    unsigned threads = 0;
    cf_progress_fn progress = nullptr;
    void *context = nullptr;
    cf_interrupt_fn interrupt = nullptr;
    void *interrupt_context = nullptr;
    // The caller's variable, not a copy: cf_count_files writes the index of the failing input
    // through it.
    size_t *failed_file = nullptr;
    // With this value rule_of lets the flags choose between the byte rule and the Unicode rule.
    int words = CF_WORDS_BY_FLAGS;
    int decompress = 0;
    unsigned ngram_min = 1;
    unsigned ngram_max = 1;
    const FrequencyCounter *stop_words = nullptr;
};

// `options->size` is itself read without a test, so a non-null `options` must have it set, as
// cf_options_init does. A caller built with a shorter cf_options gives a smaller size, and the
// fields beyond it are never read from its memory.
Settings settings_of(const cf_options *options) {
    Settings s;
    if (options == nullptr) {
        return s;
    }
    // A field counts only when it lies wholly inside the size: one of 4 bytes at offset 8 needs a
    // size of at least 12, and a size of 10 leaves its default.
    const auto covers = [&](std::size_t offset, std::size_t size) { return options->size >= offset + size; };
    if (covers(offsetof(cf_options, flags), sizeof options->flags)) {
        s.flags = options->flags;
    }
    if (covers(offsetof(cf_options, threads), sizeof options->threads)) {
        s.threads = options->threads;
    }
    if (covers(offsetof(cf_options, progress), sizeof options->progress)) {
        s.progress = options->progress;
    }
    if (covers(offsetof(cf_options, progress_context), sizeof options->progress_context)) {
        s.context = options->progress_context;
    }
    if (covers(offsetof(cf_options, interrupt), sizeof options->interrupt)) {
        s.interrupt = options->interrupt;
    }
    if (covers(offsetof(cf_options, interrupt_context), sizeof options->interrupt_context)) {
        s.interrupt_context = options->interrupt_context;
    }
    if (covers(offsetof(cf_options, failed_file), sizeof options->failed_file)) {
        s.failed_file = options->failed_file;
    }
    if (covers(offsetof(cf_options, words), sizeof options->words)) {
        s.words = options->words;
    }
    if (covers(offsetof(cf_options, decompress), sizeof options->decompress)) {
        s.decompress = options->decompress;
    }
    // The two bounds are taken together under the test for `ngram_max`. A size that stops before
    // the end of that field leaves both at 1, so a lower bound is never paired with a default
    // upper one.
    if (covers(offsetof(cf_options, ngram_max), sizeof options->ngram_max)) {
        s.ngram_min = options->ngram_min;
        s.ngram_max = options->ngram_max;
    }
    if (covers(offsetof(cf_options, stop_words),
               sizeof options->stop_words)) {  // NOLINT(bugprone-sizeof-expression): the field is a pointer
        s.stop_words = options->stop_words;
    }
    return s;
}

// Success when this build knows every flag and the rule: CF_UNICODE only
// with the Unicode library, which has its own message, and
// CF_WORDS_BOUNDARIES only with ICU.
cf::Failure require_known_flags(const Settings &settings) {
    // Masking out CF_UNICODE leaves the bits this library does not know; a single one refuses the
    // call instead of being ignored. `words` is a plain int, so values other than the two known
    // ones are refused as well.
    if ((settings.flags & ~CF_UNICODE) != 0 ||
        (settings.words != CF_WORDS_BY_FLAGS && settings.words != CF_WORDS_BOUNDARIES)) {
        return kUnsupported;
    }
    // Decided before the flags are looked at, as in rule_of: with the boundary rule, CF_UNICODE
    // adds nothing, and only ICU support matters.
    if (settings.words == CF_WORDS_BOUNDARIES) {
        return cf::boundaries_supported() ? cf::kSuccess : kUnsupported;
    }
    // The conditional applies to the whole `||`: success when the flag is absent or the library is
    // there, otherwise the failure with its own message.
    return (settings.flags & CF_UNICODE) == 0 || cf::unicode_supported() ? cf::kSuccess : cf::unsupported_failure();
}

// The n-grams the call counts; 0 stands for 1.
cf::NgramOrders orders_of(const Settings &settings) {
    // Each bound is replaced on its own, so 0 and 3 become 1 to 3, and a zero-filled cf_options
    // asks for single words. The result is not validated here; require_orders does that before a
    // count uses it.
    cf::NgramOrders orders;
    orders.min = settings.ngram_min == 0 ? 1 : settings.ngram_min;
    orders.max = settings.ngram_max == 0 ? 1 : settings.ngram_max;
    orders.stop_words = settings.stop_words;
    return orders;
}

// Success when the orders are 1 to 8 and the stop-word table, if any, can
// be walked.
cf::Failure require_orders(const Settings &settings) {
    // A failure of the orders wins over one of the table. With no stop-word table the result of
    // the order check, good or bad, is the whole answer.
    const cf::Failure orders = cf::check_orders(orders_of(settings));
    if (orders.failed() || settings.stop_words == nullptr) {
        return orders;
    }
    return cf::require_table(settings.stop_words, "options->stop_words");
}

// How the call reads words; CF_UNICODE is implied by the word boundaries.
cf::WordRule rule_of(const Settings &settings) {
    // Tested before the flag, so that CF_UNICODE given along with the boundaries does not turn the
    // rule into kUnicode. The callers reach this only after require_known_flags has passed, so the
    // rule is one this build has.
    if (settings.words == CF_WORDS_BOUNDARIES) {
        return cf::WordRule::kBoundaries;
    }
    return (settings.flags & CF_UNICODE) != 0 ? cf::WordRule::kUnicode : cf::WordRule::kBytes;
}

// Success when none of the file names is null.
cf::Failure require_names(const char *const *filenames, std::size_t file_count) {
    // A null array is a misuse only when files are announced. With a count of 0 the range below is
    // empty, all_of is true and the check succeeds.
    if (file_count > 0 && filenames == nullptr) {
        return cf::require_pointer(filenames, "filenames");
    }
    const bool all_given =
        std::all_of(filenames, filenames + file_count, [](const char *name) { return name != nullptr; });
    // The message holds the literal text `filenames[i]`; it does not tell which entry was null.
    return all_given ? cf::kSuccess : cf::misuse_failure(cf::kNullArgumentError, "filenames[i]");
}

// A range's progress: its running total of bytes read.
struct RangeProgress {
    // Called without a null test in on_read, so on_read may be installed only when the caller gave
    // a function.
    cf_progress_fn fn;
    void *context;
    unsigned long long total = 0;
    // Static, so that it can be passed as a plain function pointer, with the object travelling as
    // `self`. The reader reports the size of each read while the caller expects a sum: reads of
    // 100 and 50 bytes call `fn` with 100 and then 150.
    static void on_read(void *self, std::size_t bytes) {
        auto *p = static_cast<RangeProgress *>(self);
        p->total += bytes;
        p->fn(p->context, p->total);
    }
};

// A compressed file has no byte ranges to cut its text into: the range at
// offset 0 holds the whole text, those after it none, so that the ranges of
// any cutting still add up to the file's table.
cf::Failure count_compressed_range(FrequencyCounter *counter, const char *filename, unsigned long long offset,
                                   unsigned long long length, const Settings &settings) {
    // Cut into (0, 500) and (500, 500), the file is counted in full by the first range and not at
    // all by the second. An empty range at offset 0 must also count nothing, or cutting into (0,
    // 0) and (0, 1000) would count the text twice.
    if (offset != 0 || length == 0) {
        return cf::kSuccess;
    }
    std::FILE *file = std::fopen(filename, "r");
    if (file == nullptr) {
        // `errno` is read at once, before another library call can change it.
        return cf::open_failure(errno, filename);
    }
    cf::Failure failure;
    // Both branches pass the caller's progress function directly; the adding up done by
    // RangeProgress serves only the byte-range readers.
    if (cf::ngrams_asked(orders_of(settings))) {
        failure = cf::count_ngrams_stream(counter, file, filename, settings.progress, settings.context,
                                          rule_of(settings), orders_of(settings), nullptr, true);
    } else {
        cf::TokenHooks hooks;
        hooks.rule = rule_of(settings);
        hooks.decompress = true;
        failure = cf::count_stream(counter, file, filename, settings.progress, settings.context, hooks);
    }
    (void)std::fclose(file);  // read only: nothing to lose
    return failure;
}

}  // namespace

// Takes no options: the default TokenHooks apply. The lambda captures by reference, which holds
// because `checked` runs it before returning.
cf_status cf_count_file(FrequencyCounter *counter, const char *filename, cf_error *error) {
    return checked(error, {cf::require_table(counter, "counter"), cf::require_pointer(filename, "filename")},
                   [&] { return cf::count_file(counter, filename, cf::TokenHooks{}); });
}

cf_status cf_count_text(FrequencyCounter *counter, const char *text, size_t length, cf_error *error) {
    // Zero bytes need no pointer.
    return checked(
        error, {cf::require_table(counter, "counter"), length == 0 ? cf::kSuccess : cf::require_pointer(text, "text")},
        [&] { return cf::count_text(counter, text, length); });
}

// `name` is not among the checks and is handed on as given.
cf_status cf_count_stream(FrequencyCounter *counter, FILE *stream, const char *name, cf_progress_fn progress,
                          void *context, cf_error *error) {
    return checked(error, {cf::require_table(counter, "counter"), cf::require_pointer(stream, "stream")},
                   [&] { return cf::count_stream(counter, stream, name, progress, context, cf::TokenHooks{}); });
}

cf_status cf_filter_stop_words(FrequencyCounter *counter, const char *filename, cf_error *error) {
    return checked(error, {cf::require_table(counter, "counter"), cf::require_pointer(filename, "filename")},
                   [&] { return cf::filter_stop_words(counter, filename); });
}

cf_status cf_count_text_ex(FrequencyCounter *counter, const char *text, size_t length, const cf_options *options,
                           cf_error *error) {
    const Settings settings = settings_of(options);
    // Built outside the lambda because the count receives its address. Without a function from the
    // caller, a null pointer is passed in its place, so the object is then unused.
    cf::Interrupt interrupt(settings.interrupt, settings.interrupt_context);
    return checked(
        error,
        {cf::require_table(counter, "counter"), length == 0 ? cf::kSuccess : cf::require_pointer(text, "text"),
         require_known_flags(settings), require_orders(settings)},
        [&] {
            // N-grams have their own counting path; the text, the rule and the interrupt are
            // passed alike to both.
            if (cf::ngrams_asked(orders_of(settings))) {
                return cf::count_ngrams_text(counter, text, length, rule_of(settings), orders_of(settings),
                                             settings.interrupt != nullptr ? &interrupt : nullptr);
            }
            return cf::count_text(counter, text, length, rule_of(settings),
                                  settings.interrupt != nullptr ? &interrupt : nullptr);
        });
}

// The rule should be the one the table was counted with: a folded and composed word is matched
// only if the stop list is read the same way. The n-gram fields are not checked, since nothing
// here reads them.
cf_status cf_filter_stop_words_ex(FrequencyCounter *counter, const char *filename, const cf_options *options,
                                  cf_error *error) {
    const Settings settings = settings_of(options);
    return checked(
        error,
        {cf::require_table(counter, "counter"), cf::require_pointer(filename, "filename"),
         require_known_flags(settings)},
        [&] { return cf::filter_stop_words(counter, filename, rule_of(settings), settings.decompress != 0); });
}

const char *cf_unicode_version(void) { return cf::unicode_version(); }

const char *cf_icu_version(void) { return cf::icu_version(); }

const char *cf_icu_unicode_version(void) { return cf::icu_unicode_version(); }

const char *cf_compression_formats(void) { return cf::compression_formats(); }

cf_status cf_write_results(const FrequencyCounter *counter, const char *filename, cf_error *error) {
    return checked(error, {cf::require_table(counter, "counter"), cf::require_pointer(filename, "filename")},
                   [&] { return cf::write_results(counter, filename, true); });
}

void cf_options_init(cf_options *options) {
    if (options == nullptr) {
        return;
    }
    *options = cf_options{};
    // settings_of trusts this size to tell which fields exist. Left at 0, every field set later
    // would be ignored in favour of its default.
    options->size = sizeof *options;
    options->ngram_min = 1;
    options->ngram_max = 1;
}

void cf_release(FrequencyCounter *counter) {
    if (counter == nullptr) {
        return;
    }
    // The table is initialised again after the cleanup, so that the caller's struct is an empty
    // table rather than one holding released storage, and can be counted into again.
    cleanup_frequency_counter(counter);
    init_frequency_counter(counter);
}

// The texts are string literals: they last for the whole program and the caller must not free
// them. The switch has no default, and a value outside the listed ones, possible when the caller
// is C, falls through to the last return.
const char *cf_status_text(cf_status status) {
    switch (status) {
        case CF_OK:
            return "success";
        case CF_ERROR_OPEN:
            return "cannot open the file";
        case CF_ERROR_READ:
            return "cannot read the input";
        case CF_ERROR_WRITE:
            return "cannot write the file";
        case CF_ERROR_MEMORY:
            return "memory exhausted";
        case CF_ERROR_OVERFLOW:
            return "too many words (over 2147483647)";
        case CF_ERROR_MISUSE:
            return "invalid call";
        case CF_ERROR_UNSUPPORTED:
            return "this build has no Unicode mode, word-boundary rule or decoder of the compressed format, or does "
                   "not know a flag asked for";
        case CF_ERROR_INTERRUPTED:
            return "the count was stopped";
        case CF_ERROR_CORRUPT:
            return "corrupt compressed input";
    }
    return "unknown status";
}

// Two levels are needed: `#` takes its argument unexpanded, so applied directly it would give the
// macro's name. Passing through CF_VERSION_STRING expands the numbers first; 1, 2 and 3 become
// adjacent literals that join as "1.2.3".
#define CF_STRINGIZE(x) #x
#define CF_VERSION_STRING(major, minor, patch) CF_STRINGIZE(major) "." CF_STRINGIZE(minor) "." CF_STRINGIZE(patch)

const char *cf_version(void) {
    return CF_VERSION_STRING(COMPT_FREQUENCE_VERSION_MAJOR, COMPT_FREQUENCE_VERSION_MINOR,
                             COMPT_FREQUENCE_VERSION_PATCH);
}

// Only `target` is modified; both tables are checked first, `target` before `source`.
cf_status cf_merge(FrequencyCounter *target, const FrequencyCounter *source, cf_error *error) {
    return checked(error, {cf::require_table(target, "target"), cf::require_table(source, "source")},
                   [&] { return cf::merge_tables(target, source); });
}

cf_status cf_count_file_range(FrequencyCounter *counter, const char *filename, unsigned long long offset,
                              unsigned long long length, const cf_options *options, cf_error *error) {
    const Settings settings = settings_of(options);
    RangeProgress progress{settings.progress, settings.context};
    // The report holds the address of `progress`, so both must outlive the count, which they do as
    // locals of this function. A null function is passed when the caller wants no progress, which
    // keeps on_read from calling a null `fn`.
    const cf::ReadReport read_report{settings.progress != nullptr ? &RangeProgress::on_read : nullptr, &progress};
    return checked(error,
                   {cf::require_table(counter, "counter"), cf::require_pointer(filename, "filename"),
                    require_known_flags(settings), require_orders(settings)},
                   [&] {
                       // This test comes before the n-gram branch because count_compressed_range
                       // handles words and n-grams itself. It is inside the lambda since it needs
                       // a `filename` already known not to be null.
                       if (settings.decompress != 0 && cf::compressed_file(filename)) {
                           return count_compressed_range(counter, filename, offset, length, settings);
                       }
                       if (cf::ngrams_asked(orders_of(settings))) {
                           return cf::count_ngrams_range(counter, filename, offset, length, read_report,
                                                         rule_of(settings), orders_of(settings));
                       }
                       return cf::count_file_range(counter, filename, offset, length, read_report, 0,
                                                   rule_of(settings));
                   });
}

cf_status cf_count_files(FrequencyCounter *counter, const char *const *filenames, size_t file_count,
                         const cf_options *options, cf_error *error) {
    const Settings settings = settings_of(options);
    cf::Interrupt interrupt(settings.interrupt, settings.interrupt_context);
    return checked(error,
                   {cf::require_table(counter, "counter"), require_names(filenames, file_count),
                    require_known_flags(settings), require_orders(settings)},
                   [&] {
                       const bool decompress = settings.decompress != 0;
                       const cf::Failure failure =
                           cf::ngrams_asked(orders_of(settings))
                               ? cf::count_ngrams_files(
                                     counter, filenames, file_count, settings.threads, settings.progress,
                                     settings.context, rule_of(settings), orders_of(settings),
                                     settings.interrupt != nullptr ? &interrupt : nullptr, decompress)
                               : cf::count_files(counter, filenames, file_count, settings.threads, settings.progress,
                                                 settings.context, rule_of(settings),
                                                 settings.interrupt != nullptr ? &interrupt : nullptr, decompress);
                       // kNoInput, rather than 0, means that no file is to blame, because 0 is the
                       // index of the first file. The caller's variable is left untouched on
                       // success, and also when an argument check fails, as this lambda then never
                       // runs.
                       if (failure.input != cf::kNoInput && settings.failed_file != nullptr) {
                           *settings.failed_file = failure.input;
                       }
                       return failure;
                   });
}

cf_status cf_count_stream_ex(FrequencyCounter *counter, FILE *stream, const char *name, const cf_options *options,
                             cf_error *error) {
    const Settings settings = settings_of(options);
    return checked(error,
                   {cf::require_table(counter, "counter"), cf::require_pointer(stream, "stream"),
                    require_known_flags(settings), require_orders(settings)},
                   [&] {
                       // Only the single-word path below takes `threads`; an n-gram count of a
                       // stream does not receive the setting.
                       if (cf::ngrams_asked(orders_of(settings))) {
                           return cf::count_ngrams_stream(counter, stream, name, settings.progress, settings.context,
                                                          rule_of(settings), orders_of(settings), nullptr,
                                                          settings.decompress != 0);
                       }
                       return cf::count_stream_on_threads(counter, stream, name, settings.threads, settings.progress,
                                                          settings.context, rule_of(settings),
                                                          settings.decompress != 0);
                   });
}

// The embeddable interface: the core's failures returned with their
// message, never printed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "compt_frequence.h"
#include "core.h"

namespace {

cf_status report(const cf::Failure &failure, cf_error *error) {
    if (error != nullptr) {
        error->status = failure.status;
        error->system_error = failure.system_error;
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
    const cf::Failure *misuse =
        std::find_if(checks.begin(), checks.end(), [](const cf::Failure &check) { return check.failed(); });
    return misuse != checks.end() ? report(*misuse, error) : report(call(), error);
}

}  // namespace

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

cf_status cf_count_stream(FrequencyCounter *counter, FILE *stream, const char *name, cf_progress_fn progress,
                          void *context, cf_error *error) {
    return checked(error, {cf::require_table(counter, "counter"), cf::require_pointer(stream, "stream")},
                   [&] { return cf::count_stream(counter, stream, name, progress, context, cf::TokenHooks{}); });
}

cf_status cf_filter_stop_words(FrequencyCounter *counter, const char *filename, cf_error *error) {
    return checked(error, {cf::require_table(counter, "counter"), cf::require_pointer(filename, "filename")},
                   [&] { return cf::filter_stop_words(counter, filename); });
}

cf_status cf_write_results(const FrequencyCounter *counter, const char *filename, cf_error *error) {
    return checked(error, {cf::require_table(counter, "counter"), cf::require_pointer(filename, "filename")},
                   [&] { return cf::write_results(counter, filename, true); });
}

void cf_options_init(cf_options *options) {
    if (options == nullptr) {
        return;
    }
    *options = cf_options{};
    options->size = sizeof *options;
}

void cf_release(FrequencyCounter *counter) {
    if (counter == nullptr) {
        return;
    }
    cleanup_frequency_counter(counter);
    init_frequency_counter(counter);
}

#define CF_STRINGIZE(x) #x
#define CF_VERSION_STRING(major, minor, patch) CF_STRINGIZE(major) "." CF_STRINGIZE(minor) "." CF_STRINGIZE(patch)

const char *cf_version(void) {
    return CF_VERSION_STRING(COMPT_FREQUENCE_VERSION_MAJOR, COMPT_FREQUENCE_VERSION_MINOR,
                             COMPT_FREQUENCE_VERSION_PATCH);
}

// The one way a failure ends the process: the program's interface.
#ifndef COMPT_FREQUENCE_FATAL_H
#define COMPT_FREQUENCE_FATAL_H

#include "failure.h"

namespace cf {

// Flushes standard output, writes the message (a printf format with at most
// one %s) to standard error and exits with status 1.
[[noreturn]] void fatal(const char *format, const char *arg = nullptr);

[[noreturn]] inline void fatal(const Failure &failure) { fatal(failure.format, failure.name); }

// Ends the process on a failure; returns on success.
inline void exit_on(const Failure &failure) {
    if (failure.failed()) {
        fatal(failure);
    }
}

// A misused call ends the process with the message that the embeddable
// interface returns for the same misuse: a null `pointer`, or a `table`
// that is null or cannot be walked. `argument` is the parameter's name.
inline void need_pointer(const void *pointer, const char *argument) { exit_on(require_pointer(pointer, argument)); }
inline void need_table(const FrequencyCounter *table, const char *argument) { exit_on(require_table(table, argument)); }

}  // namespace cf

#endif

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

}  // namespace cf

#endif

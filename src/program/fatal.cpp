// Ends the process after a failure, with the message on standard error.
#include "fatal.h"

#include <cstdio>
#include <cstdlib>

namespace cf {

void fatal(const char *format, const char *arg) {
    // Progress lines already printed go out before the message.
    (void)std::fflush(stdout);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    (void)std::fprintf(stderr, format, arg);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    std::exit(EXIT_FAILURE);
}

}  // namespace cf

// Joining strings into a caller's buffer, each followed by one blank.
#include <cstring>

#include "compt_frequence.h"
#include "fatal.h"

// The caller sizes `result` for every length, a blank each and the terminator: "ab" and "c" take 6
// bytes.
void concatenate_strings(const char *const strings[], int num_strings, char *result) {
    cf::need_pointer(result, "result");
    // With a count of zero or less, `strings` may be null and the result is empty.
    if (num_strings > 0) {
        cf::need_pointer(strings, "strings");
    }
    char *end = result;
    for (int i = 0; i < num_strings; ++i) {
        cf::need_pointer(strings[i], "strings[i]");
        const std::size_t len = std::strlen(strings[i]);
        std::memcpy(end, strings[i], len);
        end += len;
        *end++ = ' ';
    }
    *end = '\0';
}

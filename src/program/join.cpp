// Joining strings into a caller's buffer, each followed by one blank.
#include <cstring>

#include "compt_frequence.h"

void concatenate_strings(const char *const strings[], int num_strings, char *result) {
    char *end = result;
    for (int i = 0; i < num_strings; ++i) {
        const std::size_t len = std::strlen(strings[i]);
        std::memcpy(end, strings[i], len);
        end += len;
        *end++ = ' ';
    }
    *end = '\0';
}

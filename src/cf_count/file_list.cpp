// Name lists: NUL-separated names read whole.
#include "file_list.h"

#include <cerrno>
#include <cstring>

namespace cf_count {

// Gathers the whole stream into `bytes`, then walks it once to take a pointer to each name and
// note the first unusable ones; after a read error `names` stays empty.
void read_name_list(std::FILE *stream, bool from_stdin, NameList &list) {
    char block[16384];
    std::size_t got = 0;
    // Cleared so that a stale value is not reported as the read's error.
    errno = 0;
    while ((got = std::fread(block, 1, sizeof block, stream)) > 0) {
        list.bytes.append(block, got);
    }
    if (std::ferror(stream) != 0) {
        list.system_error = errno != 0 ? errno : EIO;
        return;
    }
    // "a\0b" gains its last NUL; empty input yields no names.
    if (!list.bytes.empty() && list.bytes.back() != '\0') {
        list.bytes += '\0';
    }
    // Pointers are taken once the bytes no longer move.
    for (std::size_t at = 0; at < list.bytes.size(); at += std::strlen(list.bytes.c_str() + at) + 1) {
        const char *name = list.bytes.c_str() + at;
        // The name is not pushed yet, hence the + 1: "a\0\0b" gives 2.
        if (*name == '\0' && list.empty_name == 0) {
            list.empty_name = list.names.size() + 1;
        }
        if (from_stdin && std::strcmp(name, "-") == 0 && list.dash_from_stdin == 0) {
            list.dash_from_stdin = list.names.size() + 1;
        }
        list.names.push_back(name);
    }
}

}  // namespace cf_count

// Lists of input names: those read from a file with --files0-from.
#ifndef CF_COUNT_FILE_LIST_H
#define CF_COUNT_FILE_LIST_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace cf_count {

// The names of a --files0-from file: each ended by a NUL byte, the last one
// perhaps by the end of the file.
struct NameList {
    NameList() = default;
    NameList(const NameList &) = delete;  // `names` points into `bytes`
    NameList &operator=(const NameList &) = delete;

    std::string bytes;                // the names, each followed by its NUL
    std::vector<const char *> names;  // into `bytes`
    int system_error = 0;             // of the read that failed; 0: read whole
    // Positions, from 1, of the first name that cannot be: an empty one,
    // or "-" among names read from standard input; 0 for none.
    std::size_t empty_name = 0;
    std::size_t dash_from_stdin = 0;
};

// Reads the names from `stream` to its end into `list`, which is empty;
// `from_stdin` tells that it is standard input, where a name "-" cannot
// stand for it again.
void read_name_list(std::FILE *stream, bool from_stdin, NameList &list);

}  // namespace cf_count

#endif

// Lists of input names: those read from a file with --files0-from, and
// which name of a list handed to cf_count_files a failure is about.
#ifndef CF_COUNT_FILE_LIST_H
#define CF_COUNT_FILE_LIST_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "compt_frequence.h"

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

// Whether `error`, a failure of cf_count_files, is about the file `name`.
bool names_in_failure(const cf_error &error, const char *name);

// Which of `names` the cf_count_files failure `error` names, from its
// message: the position of the first name whose message it is, or
// names.size() when none fits. `ambiguous` is set when names that differ
// fit a message cut short.
std::size_t named_in_failure(const cf_error &error, const std::vector<const char *> &names, bool &ambiguous);

}  // namespace cf_count

#endif

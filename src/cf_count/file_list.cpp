// Name lists: NUL-separated names read whole, and a failure's message
// matched against each name as the library would have written it.
#include "file_list.h"

#include <cerrno>
#include <cstring>

namespace cf_count {

void read_name_list(std::FILE *stream, bool from_stdin, NameList &list) {
    char block[16384];
    std::size_t got = 0;
    errno = 0;
    while ((got = std::fread(block, 1, sizeof block, stream)) > 0) {
        list.bytes.append(block, got);
    }
    if (std::ferror(stream) != 0) {
        list.system_error = errno != 0 ? errno : EIO;
        return;
    }
    if (!list.bytes.empty() && list.bytes.back() != '\0') {
        list.bytes += '\0';
    }
    // Pointers are taken once the bytes no longer move.
    for (std::size_t at = 0; at < list.bytes.size(); at += std::strlen(list.bytes.c_str() + at) + 1) {
        const char *name = list.bytes.c_str() + at;
        if (*name == '\0' && list.empty_name == 0) {
            list.empty_name = list.names.size() + 1;
        }
        if (from_stdin && std::strcmp(name, "-") == 0 && list.dash_from_stdin == 0) {
            list.dash_from_stdin = list.names.size() + 1;
        }
        list.names.push_back(name);
    }
}

namespace {

// The library's messages that name a file, before and after the name.
constexpr const char *kNamingMessages[][2] = {
    {"Erreur : Impossible d'ouvrir le fichier ", ".\n"},
    {"Erreur : Impossible de lire le fichier ", ".\n"},
};

// The message as cf_error holds it: cut to its buffer, without the line end.
std::string as_held(const std::string &message) {
    std::string held = message.substr(0, sizeof(cf_error{}.message) - 1);
    if (!held.empty() && held.back() == '\n') {
        held.pop_back();
    }
    return held;
}

}  // namespace

bool names_in_failure(const cf_error &error, const char *name) {
    for (const auto &format : kNamingMessages) {
        if (as_held(std::string(format[0]) + name + format[1]) == error.message) {
            return true;
        }
    }
    return false;
}

std::size_t named_in_failure(const cf_error &error, const std::vector<const char *> &names, bool &ambiguous) {
    ambiguous = false;
    std::size_t found = names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!names_in_failure(error, names[i])) {
            continue;
        }
        if (found == names.size()) {
            found = i;
        } else if (std::strcmp(names[found], names[i]) != 0) {
            ambiguous = true;
        }
    }
    return found;
}

}  // namespace cf_count

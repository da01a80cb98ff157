// What a failure is, for both interfaces: its status, the errno of the
// failing call, and the program's message for it.
#ifndef COMPT_FREQUENCE_FAILURE_H
#define COMPT_FREQUENCE_FAILURE_H

#include <cerrno>
#include <cstddef>

#include "compt_frequence.h"

namespace cf {

// The program's messages: printf formats with at most one %s, the name of
// the file. UTF-8, as the program prints them.
inline constexpr const char *kAllocError = "Erreur d'allocation m\303\251moire.\n";
inline constexpr const char *kOpenError = "Erreur : Impossible d'ouvrir le fichier %s.\n";
inline constexpr const char *kOpenForWriteError = "Erreur : Impossible d'ouvrir le fichier %s pour \303\251criture.\n";
inline constexpr const char *kWriteError = "Erreur : Impossible d'\303\251crire dans le fichier %s.\n";
inline constexpr const char *kReadError = "Erreur : Impossible de lire le fichier %s.\n";
inline constexpr const char *kStdinError = "Erreur : Impossible de lire l'entr\303\251e standard.\n";
inline constexpr const char *kStdoutError = "Erreur : Impossible d'\303\251crire sur la sortie standard.\n";
inline constexpr const char *kUnsupportedError =
    "Erreur : mode Unicode non pris en charge par cette biblioth\303\250que.\n";
inline constexpr const char *kOverflowError =
    "Erreur : capacit\303\251 du compteur d\303\251pass\303\251e (plus de 2147483647).\n";
inline constexpr const char *kInterruptedError = "Erreur : comptage interrompu.\n";
// A misused call, of either interface; %s is the argument's name as
// the header writes it.
inline constexpr const char *kNullArgumentError = "Erreur : appel invalide : l'argument %s est nul.\n";
inline constexpr const char *kInvalidTableError =
    "Erreur : appel invalide : l'argument %s n'est pas une table valide.\n";

// No input of a list: the failure is about none of them.
inline constexpr std::size_t kNoInput = static_cast<std::size_t>(-1);

// The program's interface prints `format` with `name` and exits; the
// embeddable one returns `status` and the message.
struct Failure {
    cf_status status;
    int system_error;    // errno of the failing call, 0 when none
    const char *format;  // null for success
    const char *name;
    // Of a count of several inputs: the position of the one whose tokens
    // could not all be counted, or kNoInput.
    std::size_t input = kNoInput;

    bool failed() const { return status != CF_OK; }
};

inline constexpr Failure kSuccess{CF_OK, 0, nullptr, nullptr};

inline Failure memory_failure() { return Failure{CF_ERROR_MEMORY, ENOMEM, kAllocError, nullptr}; }
inline Failure overflow_failure() { return Failure{CF_ERROR_OVERFLOW, 0, kOverflowError, nullptr}; }
inline Failure interrupted_failure() { return Failure{CF_ERROR_INTERRUPTED, 0, kInterruptedError, nullptr}; }
inline Failure unsupported_failure() { return Failure{CF_ERROR_UNSUPPORTED, 0, kUnsupportedError, nullptr}; }
// The argument called `argument` is wrong: null where a pointer is needed,
// say. No call failed, so there is no errno.
inline Failure misuse_failure(const char *format, const char *argument) {
    return Failure{CF_ERROR_MISUSE, 0, format, argument};
}
// Success when `pointer` is given, else the misuse naming `argument`.
inline Failure require_pointer(const void *pointer, const char *argument) {
    return pointer != nullptr ? kSuccess : misuse_failure(kNullArgumentError, argument);
}
// Success for a table that can be walked: given, with a count that is not
// negative and records wherever the count is above 0. Only these two fields
// are looked at, never the records.
inline Failure require_table(const FrequencyCounter *table, const char *argument) {
    if (table == nullptr) {
        return misuse_failure(kNullArgumentError, argument);
    }
    if (table->count < 0 || (table->count > 0 && table->words == nullptr)) {
        return misuse_failure(kInvalidTableError, argument);
    }
    return kSuccess;
}
inline Failure open_failure(int system_error, const char *name) {
    return Failure{CF_ERROR_OPEN, system_error, kOpenError, name};
}
// A read error on the stream called `name`; null names standard input.
inline Failure read_failure(int system_error, const char *name) {
    return Failure{CF_ERROR_READ, system_error, name != nullptr ? kReadError : kStdinError, name};
}

}  // namespace cf

#endif

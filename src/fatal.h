// The module's failure messages, and the one way a failure ends the process.
#ifndef COMPT_FREQUENCE_FATAL_H
#define COMPT_FREQUENCE_FATAL_H

namespace cf {

// Flushes standard output, writes the message (a printf format with at most
// one %s) to standard error and exits with status 1.
[[noreturn]] void fatal(const char *format, const char *arg = nullptr);

inline constexpr const char *kAllocError = "Erreur d'allocation m\xC3\xA9moire.\n";
inline constexpr const char *kOpenError = "Erreur : Impossible d'ouvrir le fichier %s.\n";
inline constexpr const char *kOpenForWriteError =
    "Erreur : Impossible d'ouvrir le fichier %s pour \xC3\xA9" "criture.\n";
inline constexpr const char *kWriteError = "Erreur : Impossible d'\xC3\xA9" "crire dans le fichier %s.\n";
inline constexpr const char *kReadError = "Erreur : Impossible de lire le fichier %s.\n";
inline constexpr const char *kStdinError = "Erreur : Impossible de lire l'entr\xC3\xA9" "e standard.\n";
inline constexpr const char *kStdoutError = "Erreur : Impossible d'\xC3\xA9" "crire sur la sortie standard.\n";
inline constexpr const char *kOverflowError =
    "Erreur : capacit\xC3\xA9 du compteur d\xC3\xA9pass\xC3\xA9" "e (plus de 2147483647).\n";

}  // namespace cf

#endif

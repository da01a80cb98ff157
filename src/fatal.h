// The module's failure messages, and the one way a failure ends the process.
#ifndef COMPT_FREQUENCE_FATAL_H
#define COMPT_FREQUENCE_FATAL_H

namespace cf {

// Flushes standard output, writes the message (a printf format with at most
// one %s) to standard error and exits with status 1.
[[noreturn]] void fatal(const char *format, const char *arg = nullptr);

inline constexpr const char *kAllocError = "Erreur d'allocation m\303\251moire.\n";
inline constexpr const char *kOpenError = "Erreur : Impossible d'ouvrir le fichier %s.\n";
inline constexpr const char *kOpenForWriteError = "Erreur : Impossible d'ouvrir le fichier %s pour \303\251criture.\n";
inline constexpr const char *kWriteError = "Erreur : Impossible d'\303\251crire dans le fichier %s.\n";
inline constexpr const char *kReadError = "Erreur : Impossible de lire le fichier %s.\n";
inline constexpr const char *kStdinError = "Erreur : Impossible de lire l'entr\303\251e standard.\n";
inline constexpr const char *kStdoutError = "Erreur : Impossible d'\303\251crire sur la sortie standard.\n";
inline constexpr const char *kOverflowError =
    "Erreur : capacit\303\251 du compteur d\303\251pass\303\251e (plus de 2147483647).\n";

}  // namespace cf

#endif

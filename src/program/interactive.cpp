// The interactive mode: one prompt, one line of standard input, and the
// counts of that line's words.
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "compt_frequence.h"
#include "fatal.h"

using cf::fatal;

int mode_interactive(void) {
    char input[100];
    char *words[100];
    int word_count = 0;

    // A failed write of the prompt stays flagged on stdout, checked below.
    (void)std::fputs("Enter a string: ", stdout);
    (void)std::fflush(stdout);
    if (std::fgets(input, sizeof input, stdin) == nullptr) {
        if (std::ferror(stdin) != 0) {
            fatal(cf::kStdinError);
        }
        // End of input: end the prompt's line on a terminal only, and make
        // sure everything printed so far reached standard output.
        if (isatty(STDIN_FILENO) != 0) {
            (void)std::fputc('\n', stdout);
        }
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            fatal(cf::kStdoutError);
        }
        return 0;
    }
    const std::size_t length = std::strlen(input);
    if (length > 0 && input[length - 1] == '\n') {
        input[length - 1] = '\0';
    }
    // Split on blanks alone, as strtok with " " would.
    for (char *p = input; *p != '\0' && word_count < 100;) {
        while (*p == ' ') {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        words[word_count++] = p;
        while (*p != ' ' && *p != '\0') {
            ++p;
        }
        if (*p == ' ') {
            *p++ = '\0';
        }
    }

    FrequencyCounter counter;
    init_frequency_counter(&counter);
    for (int i = 0; i < word_count; ++i) {
        normalize_word(words[i]);
        record_word(&counter, words[i]);
    }
    sort_words_by_frequency(&counter);
    for (int i = 0; i < counter.count; ++i) {
        if (counter.words[i].frequency > 0) {
            std::printf("%s %d\n", counter.words[i].word, counter.words[i].frequency);
        }
    }
    // Once standard output fails, no answer can reach the reader: stop now
    // rather than read on.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        fatal(cf::kStdoutError);
    }
    cleanup_frequency_counter(&counter);
    return 1;
}

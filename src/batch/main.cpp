// The program: one batch count of the corpus, then the interactive mode until
// standard input ends.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "compt_frequence.h"

int main(int /*argc*/, char ** /*argv*/) {
    // Standard input gets its buffer now: allocating it at the first read,
    // right after a large table was released, would have the allocator
    // sweep every freed word first.
    static char input_buffer[BUFSIZ];
    (void)std::setvbuf(stdin, input_buffer, isatty(STDIN_FILENO) != 0 ? _IOLBF : _IOFBF, sizeof input_buffer);

    char input_file[] = "src/quorp.txt";
    char stopWords[] = "src/stopWords.txt";
    char output_file[] = "src/output.txt";

    FrequencyCounter counter;
    init_frequency_counter(&counter);
    read_and_count_words(&counter, input_file);
    filter_stop_words(&counter, stopWords);
    sort_words_by_frequency(&counter);
    write_results(&counter, output_file);
    cleanup_frequency_counter(&counter);

    (void)std::fputs("Programme termin\xE9 avec succ\xE8s.\n", stdout);
    while (mode_interactive() != 0) {
    }
    return EXIT_SUCCESS;
}

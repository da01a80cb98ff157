/* Prints the ten most frequent words of the file named on the command line,
 * through the library's C interface. */
#include <stdio.h>

#include <compt_frequence.h>

int main(int argc, char **argv) {
    FrequencyCounter counter;
    int i;
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    init_frequency_counter(&counter);
    /* With a size of 0 the n-gram reader counts every word of the file and,
     * unlike read_and_count_words, prints no progress lines. A missing file
     * ends the process with status 1 and a message. */
    read_and_count_ngrams(&counter, argv[1], 0);
    sort_words_by_frequency(&counter);
    for (i = 0; i < counter.count && i < 10; ++i) {
        printf("%s %d\n", counter.words[i].word, counter.words[i].frequency);
    }
    cleanup_frequency_counter(&counter);
    return 0;
}

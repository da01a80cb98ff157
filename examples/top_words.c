/* Prints the ten most frequent words of a file with their counts,
 * through the library's embeddable C interface. */
#include <stdio.h>
#include <string.h>

#include <compt_frequence.h>

int main(int argc, char **argv) {
    FrequencyCounter counter;
    cf_error error;
    int i;
    if (argc != 2) {
        fputs("usage: top_words FILE\n", stderr);
        return 2;
    }
    init_frequency_counter(&counter);
    if (cf_count_file(&counter, argv[1], &error) != CF_OK) {
        /* The table holds what was counted before the failure. */
        cf_release(&counter);
        fprintf(stderr, "top_words: %s", error.message);
        if (error.system_error != 0) {
            fprintf(stderr, " (%s)", strerror(error.system_error));
        }
        fputc('\n', stderr);
        return 1;
    }
    sort_words_by_frequency(&counter);
    for (i = 0; i < counter.count && i < 10; ++i) {
        const WordFrequency *record = &counter.words[i];
        printf("%s %d\n", record->word, record->frequency);
    }
    cf_release(&counter);
    return 0;
}

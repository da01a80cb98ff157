/* Word-frequency module: the word table, word normalisation, the corpus and
 * stop-word readers, the results writer and the interactive mode. */
#ifndef COMPT_FREQUENCE_H
#define COMPT_FREQUENCE_H

#ifdef __cplusplus
extern "C" {
#endif

/* One distinct word and how often it was counted. The record owns `word`, a
 * NUL-terminated heap copy (possibly empty); `frequency` is never negative. */
typedef struct {
    char *word;
    int frequency;
} WordFrequency;

/* A table of distinct words. `words` is a heap array of exactly `count`
 * records, owned by the table, and is NULL exactly when `count` is 0. No two
 * records hold equal words; until sorted, records stand in the order in which
 * their words first occurred. The caller owns the FrequencyCounter itself. */
typedef struct {
    WordFrequency *words;
    int count;
} FrequencyCounter;

/* Functions marked "fatal" end the process with exit status 1 after writing a
 * message to standard error; nothing is released on that path. Counts never
 * wrap: passing 2147483647 tokens, records or occurrences is fatal. */

/* Makes `counter` an empty table. Releases nothing it held before. */
void init_frequency_counter(FrequencyCounter *counter);

/* Counts one already normalised word: raises the count of the record holding
 * an equal word, or appends a record with a heap copy of `word` and count 1.
 * `word` stays the caller's. Fatal when memory runs out. */
void record_word(FrequencyCounter *counter, const char *word);

/* Rewrites the token in `word` in place: ASCII A-Z lowered, one leading and
 * up to two trailing ASCII punctuation bytes removed. Bytes 0x80-0xFF are
 * left alone. The result may be the empty string. */
void normalize_word(char *word);

/* Removes the first byte of `str` in place; the empty string stays empty. */
void deleteFirstChar(char *str);

/* qsort comparison of two WordFrequency records: falling frequency, then
 * ascending bytes of the words (as strcmp). */
int compare_word_frequency(const void *a, const void *b);

/* Sorts the records of `counter` in place by compare_word_frequency. */
void sort_words_by_frequency(FrequencyCounter *counter);

/* Releases every word copy and the array. Does not reset the fields: call
 * init_frequency_counter before reusing the record. No effect when `words`
 * is NULL. */
void cleanup_frequency_counter(FrequencyCounter *counter);

/* Number of whitespace-separated words in the file. On a failed open writes
 * "Error opening file: ..." (perror) and returns -1; on a read error writes
 * "Error reading file: ..." and returns -1. Fatal past 2147483647 words. */
int count_words_in_file(const char *filename);

/* Adds every token of the file to `counter` (an initialised table, not
 * cleared): each token is cut to 99 bytes, normalised and counted. Prints
 * "Progress: [k/total] " lines on standard output after every 100th token.
 * Fatal when the file cannot be opened or read, or memory runs out. */
void read_and_count_words(FrequencyCounter *counter, const char *filename);

/* Sets to 0 the count of every record whose word equals, byte for byte, a
 * token of the stop-word file (tokens are not normalised). Changes nothing
 * else. Fatal when the file cannot be opened or read. */
void filter_stop_words(FrequencyCounter *counter, const char *filename);

/* Creates or empties the file and writes "word count\n" for each record with
 * a count above 0, in table order. Fatal when the file cannot be opened or a
 * write or the close fails. */
void write_results(const FrequencyCounter *counter, const char *filename);

/* Checks `ngram_size` against the number of words in the file, then adds
 * every token of the file to `counter` as read_and_count_words does, without
 * progress lines. When `ngram_size` exceeds the word count, writes "Error:
 * n-gram size exceeds word count" to standard output and exits with status 1
 * before counting. A negative size counts like 0. Fatal, as
 * read_and_count_words, when the file cannot be opened or read. */
void read_and_count_ngrams(FrequencyCounter *counter, const char *filename, int ngram_size);

/* Writes the first `num_strings` strings into `result`, each followed by one
 * blank ("a b c "), and the terminator; nothing but the terminator when
 * `num_strings` is 0 or less. `result` needs room for the lengths of the
 * strings plus `num_strings` plus 1 bytes and must not overlap them. */
void concatenate_strings(const char *const strings[], int num_strings, char *result);

/* One exchange of the console dialogue: prompts "Enter a string: ", reads one
 * line of at most 99 bytes from standard input, and prints each distinct word
 * of it with its count, most frequent first. Returns 1 after an exchange and
 * 0 when standard input is at its end before any byte was read. Fatal on a
 * read error, when memory runs out, or when at end of input standard output
 * turns out not to have been written. */
int mode_interactive(void);

#ifdef __cplusplus
}
#endif

#endif /* COMPT_FREQUENCE_H */

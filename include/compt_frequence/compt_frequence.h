/* Word-frequency module: the word table, word normalisation, the corpus and
 * stop-word readers, the results writer and the interactive mode; in two
 * interfaces over one core: the program's, whose failures end the process,
 * and the embeddable cf_ functions, which return them. */
#ifndef COMPT_FREQUENCE_H
#define COMPT_FREQUENCE_H

#include <stddef.h>
#include <stdio.h>

#include "compt_frequence_export.h"
#include "compt_frequence_version.h"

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

/* ---- The program's interface ----
 *
 * Functions marked "fatal" end the process with exit status 1 after writing a
 * message to standard error; nothing is released on that path. Counts never
 * wrap: passing 2147483647 tokens, records or occurrences is fatal.
 *
 * Pointer arguments: none may be NULL, except `strings` of
 * concatenate_strings when `num_strings` is 0 or less. A table that a
 * function reads (all but init_frequency_counter and
 * cleanup_frequency_counter) must also be one that can be walked: a
 * `count` that is not negative, and `words` not NULL when `count` is above
 * 0. Any of these functions, fatal or not, ends a misused call at once, with
 * exit status 1 and the message of the embeddable interface's
 * CF_ERROR_MISUSE on standard error, before it opens a file or prints
 * anything: "Erreur : appel invalide : l'argument counter est nul." or
 * "Erreur : appel invalide : l'argument counter n'est pas une table valide."
 * (the argument named as in this header; "strings[i]" for a NULL string
 * among the first `num_strings`). A pointer that is not NULL but points
 * nowhere valid cannot be told apart and is not caught. */

/* Makes `counter` an empty table. Releases nothing it held before. */
COMPT_FREQUENCE_API void init_frequency_counter(FrequencyCounter *counter);

/* Counts one already normalised word: raises the count of the record holding
 * an equal word, or appends a record with a heap copy of `word` and count 1.
 * `word` stays the caller's. Fatal when memory runs out. */
COMPT_FREQUENCE_API void record_word(FrequencyCounter *counter, const char *word);

/* Rewrites the token in `word` in place: ASCII A-Z lowered, one leading and
 * up to two trailing ASCII punctuation bytes removed. Bytes 0x80-0xFF are
 * left alone. The result may be the empty string. */
COMPT_FREQUENCE_API void normalize_word(char *word);

/* Removes the first byte of `str` in place; the empty string stays empty. */
COMPT_FREQUENCE_API void deleteFirstChar(char *str);

/* qsort comparison of two WordFrequency records: falling frequency, then
 * ascending bytes of the words (as strcmp). */
COMPT_FREQUENCE_API int compare_word_frequency(const void *a, const void *b);

/* Sorts the records of `counter` in place by compare_word_frequency. */
COMPT_FREQUENCE_API void sort_words_by_frequency(FrequencyCounter *counter);

/* Releases every word copy and the array. Does not reset the fields: call
 * init_frequency_counter before reusing the record. No effect when `words`
 * is NULL. */
COMPT_FREQUENCE_API void cleanup_frequency_counter(FrequencyCounter *counter);

/* Number of whitespace-separated words in the file. On a failed open writes
 * "Error opening file: ..." (perror) and returns -1; on a read error writes
 * "Error reading file: ..." and returns -1. Fatal past 2147483647 words and
 * when memory runs out. */
COMPT_FREQUENCE_API int count_words_in_file(const char *filename);

/* Adds every token of the file to `counter` (an initialised table, not
 * cleared): each token is cut to 99 bytes, normalised and counted. First runs
 * count_words_in_file for the total (its message and its -1 included), then
 * reads the file again and prints "Progress: [k/total] " lines on standard
 * output after every 100th token, once that token is counted. Fatal when the
 * file cannot be opened or read, memory runs out, or a count, the number of
 * records or of tokens would pass 2147483647. */
COMPT_FREQUENCE_API void read_and_count_words(FrequencyCounter *counter, const char *filename);

/* Sets to 0 the count of every record whose word equals, byte for byte, a
 * token of the stop-word file (tokens cut to 99 bytes, not normalised).
 * Changes nothing else. Fatal when the file cannot be opened or read, memory
 * runs out, or the file holds more than 2147483647 distinct words. */
COMPT_FREQUENCE_API void filter_stop_words(FrequencyCounter *counter, const char *filename);

/* Creates or empties the file and writes "word count\n" for each record with
 * a count above 0, in table order. Fatal when the file cannot be opened or a
 * write or the close fails. */
COMPT_FREQUENCE_API void write_results(const FrequencyCounter *counter, const char *filename);

/* Checks `ngram_size` against the number of words in the file, then adds
 * every token of the file to `counter` as read_and_count_words does, without
 * progress lines. When `ngram_size` exceeds the word count, writes "Error:
 * n-gram size exceeds word count" to standard output and exits with status 1
 * before counting. A negative size counts like 0. Fatal, as
 * read_and_count_words, when the file cannot be opened or read. */
COMPT_FREQUENCE_API void read_and_count_ngrams(FrequencyCounter *counter, const char *filename, int ngram_size);

/* Writes the first `num_strings` strings into `result`, each followed by one
 * blank ("a b c "), and the terminator; nothing but the terminator when
 * `num_strings` is 0 or less, and then `strings` may be NULL. `result`
 * needs room for the lengths of the strings plus `num_strings` plus 1 bytes
 * and must not overlap them. */
COMPT_FREQUENCE_API void concatenate_strings(const char *const strings[], int num_strings, char *result);

/* One exchange of the console dialogue: prompts "Enter a string: ", reads one
 * line of at most 99 bytes from standard input, and prints each distinct word
 * of it with its count, most frequent first. Returns 1 after an exchange and
 * 0 when standard input is at its end before any byte was read. Fatal on a
 * read error, when memory runs out, or when standard output has failed (it
 * is checked once the exchange's answer is flushed, and at end of input). */
COMPT_FREQUENCE_API int mode_interactive(void);

/* ---- The embeddable interface ----
 *
 * These functions never write to standard output or standard error, never
 * end the process and keep no state of their own: distinct tables may be
 * used from distinct threads at once (so may init_frequency_counter,
 * normalize_word, sort_words_by_frequency and cleanup_frequency_counter,
 * which cannot fail unless misused, as said above). Each returns CF_OK or
 * the failure, and
 * fills `*error` when `error` is not NULL (on success too: CF_OK, 0 and an
 * empty message). After a failure the table is still a valid table: every
 * record holds its word, no count is negative, and cf_release releases it.
 * It holds exactly the tokens that come before the failing one in the
 * input: neither that token nor any after it is counted.
 *
 * Pointer arguments: `error` may always be NULL; so may those that each
 * function says may be. Any other NULL pointer is a misuse, and so is a table
 * that cannot be walked: a negative `count`, or a `count` above 0 with NULL
 * `words` (only these two fields are looked at; the records are trusted).
 * A misused call changes nothing, touches no file and returns
 * CF_ERROR_MISUSE, with a system_error of 0 and a message naming the
 * argument: "Erreur : appel invalide : l'argument counter est nul." or
 * "Erreur : appel invalide : l'argument counter n'est pas une table valide."
 * A dangling or foreign pointer cannot be told apart and is not caught. */

typedef enum {
    CF_OK = 0,
    CF_ERROR_OPEN,        /* a file cannot be opened */
    CF_ERROR_READ,        /* reading failed, for instance on a folder */
    CF_ERROR_WRITE,       /* writing or closing the results file failed */
    CF_ERROR_MEMORY,      /* memory is exhausted */
    CF_ERROR_OVERFLOW,    /* a count or the number of records would pass 2147483647 */
    CF_ERROR_MISUSE,      /* the call itself is wrong: a NULL pointer where one is needed, say */
    CF_ERROR_UNSUPPORTED, /* this build of the library lacks what the options ask for */
    CF_ERROR_INTERRUPTED, /* the options' interrupt function asked the count to stop */
    CF_ERROR_CORRUPT      /* compressed input is truncated, corrupt or fails its checksum (see decompress) */
} cf_status;

/* What failed: the status, the errno of the failing call (0 when there is
 * none), and the message that the program prints for the same failure,
 * without its line feed: French in UTF-8, with the file name as given, cut to
 * fit (possibly inside a character) and always NUL-terminated. */
typedef struct {
    cf_status status;
    int system_error;
    char message[256];
} cf_error;

/* Adds every token of the file to `counter` (an initialised table, not
 * cleared), as read_and_count_words does, reading the file once: each token
 * is cut at its first NUL and to 99 bytes, normalised and counted; new words
 * are appended in order of first occurrence. No progress lines, no limit on
 * the number of tokens. `counter` and `filename` are required. Fails with
 * CF_ERROR_OPEN, CF_ERROR_READ, CF_ERROR_MEMORY, CF_ERROR_OVERFLOW or
 * CF_ERROR_MISUSE. */
COMPT_FREQUENCE_API cf_status cf_count_file(FrequencyCounter *counter, const char *filename, cf_error *error);

/* The same over `length` bytes at `text`, which may hold any byte values,
 * NUL included; `counter` is required, `text` too unless `length` is 0.
 * The bytes stay the caller's. Fails with CF_ERROR_MEMORY,
 * CF_ERROR_OVERFLOW or CF_ERROR_MISUSE. */
COMPT_FREQUENCE_API cf_status cf_count_text(FrequencyCounter *counter, const char *text, size_t length,
                                            cf_error *error);

/* Called by cf_count_stream after each read, with the number of bytes read
 * so far. */
typedef void (*cf_progress_fn)(void *context, unsigned long long bytes_read);

/* The same over an open stream, from where it stands to its end (standard
 * input, say); the stream stays open and is read once. `counter` and
 * `stream` are required. `name` stands for the stream in the message of a
 * read error; NULL stands for standard input. `progress`, when not NULL, is
 * called with `context` (any value, NULL included, handed over untouched)
 * after each read: of 128 KiB from a regular file; from a pipe, a terminal
 * or another stream that is no regular file, of what it holds at the time
 * (at most 128 KiB, waiting only while it has nothing), so that the calls
 * follow input that trickles; the bytes that the stream's buffer holds
 * (from reads or ungetc before the call) come first. A stream without a
 * file descriptor is read 16 KiB at a time instead. After a read error the
 * token it cut short is not counted. Fails with CF_ERROR_READ,
 * CF_ERROR_MEMORY, CF_ERROR_OVERFLOW or CF_ERROR_MISUSE. */
COMPT_FREQUENCE_API cf_status cf_count_stream(FrequencyCounter *counter, FILE *stream, const char *name,
                                              cf_progress_fn progress, void *context, cf_error *error);

/* Sets to 0 the count of every record whose word equals, byte for byte, a
 * token of the stop-word file (tokens cut to 99 bytes, not normalised), as
 * filter_stop_words does. `counter` and `filename` are required. On a
 * failure (CF_ERROR_OPEN, CF_ERROR_READ, CF_ERROR_MEMORY, CF_ERROR_OVERFLOW
 * past 2147483647 distinct stop words, or CF_ERROR_MISUSE) no count has
 * changed. */
COMPT_FREQUENCE_API cf_status cf_filter_stop_words(FrequencyCounter *counter, const char *filename, cf_error *error);

/* Creates or empties the file and writes "word count\n" for each record with
 * a count above 0, in table order, as write_results does. `counter` and
 * `filename` are required: a misused call leaves the file as it was. Fails
 * with CF_ERROR_OPEN, or CF_ERROR_WRITE when a write or the close fails; the
 * file is written in place, so a failed write leaves a partial file. A FIFO
 * is opened as any writer opens it: the call waits until a reader opens it
 * (for ever, should none come). A pipe whose reader has gone fails with
 * EPIPE: SIGPIPE is held back in the calling thread meanwhile, so it does
 * not end the process. */
COMPT_FREQUENCE_API cf_status cf_write_results(const FrequencyCounter *counter, const char *filename, cf_error *error);

/* Asked by a count, now and then, whether to stop: non-zero stops it. */
typedef int (*cf_interrupt_fn)(void *context);

/* Options of the counting and filtering functions that take them. The
 * struct only ever grows at its end: `size` says how much of it the caller
 * knows, so that a program built against an older header keeps working with
 * a newer library. Start from cf_options_init; a NULL options pointer means
 * the defaults, which are what the functions without options do. */
typedef struct {
    size_t size;             /* sizeof(cf_options) where the caller was compiled */
    unsigned flags;          /* CF_ flag bits (CF_UNICODE); 0 for the default mode */
    unsigned threads;        /* threads to count on; 0: the online processors */
    cf_progress_fn progress; /* NULL for none */
    void *progress_context;  /* handed to `progress` */
    /* NULL for none. cf_count_files calls it, with `interrupt_context`,
     * after every read of at most 128 KiB on each thread and before each
     * piece a thread takes (cf_count_text_ex before each 128 KiB), possibly from several of the call's threads at
     * once (so it must be safe to call so, and cheap: reading an atomic
     * flag, say). Once it returns non-zero the count stops within a read
     * and a piece of each thread (pieces hold at most 8 MiB), all the
     * call's threads are joined, and the call fails with
     * CF_ERROR_INTERRUPTED; the table then holds the tokens before some
     * token, as after any failure. A read that waits (a pipe without data)
     * is not cut short. The other functions ignore it. */
    cf_interrupt_fn interrupt;
    void *interrupt_context; /* handed to `interrupt` */
    /* NULL: not asked. Where cf_count_files writes, after a failure about
     * one of its files (CF_ERROR_OPEN, CF_ERROR_READ, or CF_ERROR_MEMORY or
     * CF_ERROR_OVERFLOW while that file was counted), the index in
     * `filenames` of that file: the first whose tokens could not all be
     * counted, the one where cf_count_file on each in turn would fail,
     * whatever the number of threads. Left as it is on success and after a
     * failure about none of the files (a misused call, an interrupt, memory
     * that ran out between files). The other functions ignore it. */
    size_t *failed_file;
    int words; /* how text becomes words: CF_WORDS_BY_FLAGS (0) or CF_WORDS_BOUNDARIES */
    /* Non-zero: input that starts with the magic bytes of gzip (every
     * member), bzip2, xz (every stream) or zstd (every frame) is
     * decompressed as it is read, and its text counted; 0 (the default):
     * the bytes are counted as they are. Read by cf_count_files,
     * cf_count_stream_ex, cf_count_file_range and cf_filter_stop_words_ex
     * (cf_count_text_ex ignores it). The text is never held whole, and the
     * progress functions are told its bytes. A truncated or corrupt stream,
     * or one that fails its checksum, fails with CF_ERROR_CORRUPT, the
     * table holding the tokens of the text decoded before the fault; a
     * format this build lacks (see cf_compression_formats) fails with
     * CF_ERROR_UNSUPPORTED. Both messages read "Erreur : REASON, dans le
     * fichier FILE." ("dans l'entr\303\251e standard" for a stream named
     * NULL), REASON in English and naming the format, as cf-count prints
     * it: "gzip: unexpected end of data", "zstd: checksum error", "xz: not
     * in this build". */
    int decompress;
    /* The orders of the word n-grams counted into the table, from
     * `ngram_min` to `ngram_max` (1 and 1 by default: words alone). An
     * n-gram is N consecutive words of one input (the empty word left out);
     * its key is the words joined by one blank, at most N * 99 + N - 1
     * bytes. No n-gram spans two inputs (two files, two calls); an input of
     * fewer than N words has none of order N. Every counting function that
     * takes options honours them, the threaded ones and the byte ranges
     * included (a range counts the n-grams that start in it, reading the
     * words after its end as far as they need). The table's order is that
     * of first occurrence: by the position of the first word, and of two
     * n-grams that start there the lower order first. 0 stands for 1;
     * orders above 8, or `ngram_min` above `ngram_max`, make the call fail
     * with CF_ERROR_MISUSE, having changed nothing. On the n-gram path a
     * failure leaves in the table the n-grams of the input before some
     * n-gram: those before the failing one, or, when memory runs out while
     * the threads' tables are merged or the keys spelled out, none of the
     * call's. */
    unsigned ngram_min;
    unsigned ngram_max;
    /* NULL for none. A table whose words (their counts aside) are left out
     * of each input's word sequence before the n-grams are formed, so that
     * with "the" in it "the cat sat" gives the bigram "cat sat"; its words
     * are compared with the words of the rule counted by, byte for byte
     * (cf_count_files the stop-word file by the same options to build it).
     * Also with words alone (orders 1 to 1): the stop words then get no
     * record at all. The table is only read. */
    const FrequencyCounter *stop_words;
} cf_options;

/* Fills `options` with the defaults: no flags, 0 threads (the online
 * processors), no progress or interrupt function, no failed_file, no decompression, n-grams of order 1 to 1 (words).
 * Does nothing when `options` is NULL. */
COMPT_FREQUENCE_API void cf_options_init(cf_options *options);

/* The Unicode mode, a flag of cf_options.flags. Tokens are read as UTF-8
 * and separated by the White_Space characters beyond ASCII too (U+0085,
 * U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F,
 * U+3000). A token of ASCII bytes alone becomes the word it is in the
 * default mode. Any other is read to its first 396 bytes and, in each run
 * of well-formed UTF-8, decomposed, fully case folded and composed again
 * (canonical caseless matching, printed in NFC); bytes that are not
 * well-formed UTF-8 stay as they are, each its own character, so that such
 * a word never equals a word of UTF-8. The result is cut to 99 bytes
 * before the first character that does not fit whole, then loses one
 * leading and up to two trailing characters of the general categories P
 * and S. The stop-word filter reads its file in the same way and zeroes the
 * words of its tokens. A flag that this build lacks (CF_UNICODE in a build
 * without the Unicode library, or a bit it does not know) makes the call
 * fail with CF_ERROR_UNSUPPORTED, having changed nothing. */
#define CF_UNICODE 0x1u

/* The Unicode version that the Unicode mode's tables follow ("15.0.0"), or
 * NULL when this build lacks the mode; a static string. */
COMPT_FREQUENCE_API const char *cf_unicode_version(void);

/* Values of cf_options.words. CF_WORDS_BY_FLAGS: whitespace-separated
 * tokens, read by the byte rule, or by the Unicode mode with CF_UNICODE in
 * flags. CF_WORDS_BOUNDARIES: the text cut at the word boundaries of
 * UAX #29 over ICU (CF_UNICODE is then implied and ignored). Any other
 * value, or CF_WORDS_BOUNDARIES in a build without ICU, makes the call fail
 * with CF_ERROR_UNSUPPORTED (system_error 0), having changed nothing. */
#define CF_WORDS_BY_FLAGS 0
#define CF_WORDS_BOUNDARIES 1

/* The ICU version ("72.1") of the word-boundary rule, or NULL in a build
 * without it; a static string. */
COMPT_FREQUENCE_API const char *cf_icu_version(void);

/* The Unicode version of ICU's data ("15.0"), or NULL in a build without
 * the word-boundary rule; a static string. */
COMPT_FREQUENCE_API const char *cf_icu_unicode_version(void);

/* The compressed formats that this build decodes with
 * cf_options.decompress, by name and blank-separated, of "gzip bzip2 xz
 * zstd" ("" for none); a static string. */
COMPT_FREQUENCE_API const char *cf_compression_formats(void);

/* cf_count_text with options (NULL: the defaults, as cf_count_text). Reads
 * `options->flags` (CF_UNICODE) and `options->interrupt`, and ignores the
 * threads and progress fields. Fails as cf_count_text does, or with
 * CF_ERROR_UNSUPPORTED or CF_ERROR_INTERRUPTED. */
COMPT_FREQUENCE_API cf_status cf_count_text_ex(FrequencyCounter *counter, const char *text, size_t length,
                                               const cf_options *options, cf_error *error);

/* cf_filter_stop_words with options (NULL: the defaults). With CF_UNICODE
 * the stop words are tokens of the Unicode mode, normalised as that mode
 * counts them, so that "\303\211t\303\251" in the file zeroes "\303\251t\303\251".
 * Fails as cf_filter_stop_words does, or with CF_ERROR_UNSUPPORTED. */
COMPT_FREQUENCE_API cf_status cf_filter_stop_words_ex(FrequencyCounter *counter, const char *filename,
                                                      const cf_options *options, cf_error *error);

/* Adds every record of `source` to `target`: the count of a word that
 * `target` holds is raised by the source's count, and the words new to
 * `target` are appended, with their counts, in the source's order (records
 * with count 0 included). So merging the tables of consecutive pieces of an
 * input, in order, into an empty table gives the table of the whole input.
 * `source` is only read and stays the caller's; it may be `target` itself,
 * which doubles every count. Fails with CF_ERROR_MEMORY, CF_ERROR_OVERFLOW
 * (a sum past 2147483647, or more records than that) or CF_ERROR_MISUSE (a
 * NULL table, or a negative count in `source`); after a failure `target` is
 * unchanged: no count changed, no record added. */
COMPT_FREQUENCE_API cf_status cf_merge(FrequencyCounter *target, const FrequencyCounter *source, cf_error *error);

/* Adds to `counter` the tokens of the file that start in the byte range
 * [offset, offset + length): a token starts at a non-whitespace byte that
 * follows whitespace or the start of the file. The token that starts last
 * in the range is read to its end, past the range if need be; a token that
 * started before `offset` belongs to the range before. So the tables of any
 * cutting of a file into consecutive ranges, merged in order (cf_merge),
 * give the file's table, byte for byte. A range past the end of the file
 * holds no token; a `length` that reaches past it (ULLONG_MAX, say) means
 * to the end. The file must be able to seek, unless `offset` is 0.
 * `options->progress` is called after each read with the bytes of the range
 * read so far (not those read past its end). With CF_UNICODE in `options->flags` the whitespace is that mode's, its
 * multi-byte separators included. With CF_WORDS_BOUNDARIES the range holds
 * the words of the lines that start in it (at offset 0 or after a line
 * feed), the last line read to its line feed. Fails as cf_count_file does, and with
 * CF_ERROR_UNSUPPORTED for a flag that this build lacks; after a failure
 * the table holds the range's tokens before the failing one. With
 * `options->decompress`, a compressed file has no byte ranges: the range
 * at offset 0 (of a length above 0) holds its whole text and any other
 * none, so that every cutting still adds up to its table. */
COMPT_FREQUENCE_API cf_status cf_count_file_range(FrequencyCounter *counter, const char *filename,
                                                  unsigned long long offset, unsigned long long length,
                                                  const cf_options *options, cf_error *error);

/* Counts the `file_count` files, in this order, into `counter` on
 * `options->threads` threads (0: the online processors; at most 1024 are
 * started) and leaves in it exactly what cf_count_file on each in turn
 * would, whatever the number of threads. Large regular files are cut into
 * byte ranges, small ones are handed to the threads whole, other files
 * (pipes) are read through by one thread; each file is opened once, all its
 * ranges read from that one open file. The call's threads are joined
 * before it returns. `options->progress` is called one call at a time,
 * never concurrently, with the bytes read so far by all threads, each byte
 * once. Fails as
 * cf_count_file does, at the first file that fails (whose index goes to
 * `*options->failed_file`, when asked for), and with
 * CF_ERROR_UNSUPPORTED for a flag that this build lacks. `options->flags`
 * may hold CF_UNICODE, honoured on every thread. With
 * `options->decompress`, each compressed file is read through by one
 * thread (several at once), and a compressed file alone is decoded on the
 * calling thread while the others count its text. After a failure the table holds
 * the tokens before the failing one: the files and ranges before it in
 * full, and the failing range's part before the failure. */
COMPT_FREQUENCE_API cf_status cf_count_files(FrequencyCounter *counter, const char *const *filenames, size_t file_count,
                                             const cf_options *options, cf_error *error);

/* cf_count_stream with options: on `options->threads` threads (0: the online
 * processors; 1: cf_count_stream's own path) the calling thread reads the
 * stream in pieces cut at whitespace and the others count them, with the
 * same table as one thread gives on the same bytes. The bytes in flight are
 * bounded (pieces of 1 MiB, two more than threads). On threads, a pipe's
 * buffer is grown to 1 MiB where the system allows it (Linux's
 * F_SETPIPE_SZ), so that its writer waits less. `options->progress`
 * is called one call at a time with the bytes read so far. `options->flags`
 * may hold CF_UNICODE, honoured on every thread (the pieces are cut after
 * ASCII whitespace, which ends a token in both modes; with
 * CF_WORDS_BOUNDARIES after a line feed, a piece growing to hold a longer
 * line). Fails as
 * cf_count_stream does, or with CF_ERROR_UNSUPPORTED, and after a failure the table holds what it says. */
COMPT_FREQUENCE_API cf_status cf_count_stream_ex(FrequencyCounter *counter, FILE *stream, const char *name,
                                                 const cf_options *options, cf_error *error);

/* Releases the table's words and array and makes it empty again, ready for
 * use. Harmless on an empty table, when called twice, and on NULL, as
 * free(NULL) is. */
COMPT_FREQUENCE_API void cf_release(FrequencyCounter *counter);

/* A short English text for `status`, as a program prints it after its own
 * name or a file's: "memory exhausted" for CF_ERROR_MEMORY, "too many
 * words (over 2147483647)" for CF_ERROR_OVERFLOW, "unknown status" for a
 * value that is none of cf_status. A static string, never NULL. For
 * CF_ERROR_OPEN, CF_ERROR_READ and CF_ERROR_WRITE, strerror of the
 * cf_error's system_error tells more, and is what a program should print. */
COMPT_FREQUENCE_API const char *cf_status_text(cf_status status);

/* The library's version, "MAJOR.MINOR.PATCH"; a static string. */
COMPT_FREQUENCE_API const char *cf_version(void);

#ifdef __cplusplus
}
#endif

#endif /* COMPT_FREQUENCE_H */

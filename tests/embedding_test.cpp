// The embeddable interface: counts like the program's functions, failures
// returned with their errno and message, nothing printed, and a valid table
// after any failure.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"

namespace {

using cf_test::make_table;
using cf_test::read_file;
using cf_test::Records;
using cf_test::records_of;
using cf_test::TempDir;
using cf_test::write_file;

// What a call left in its cf_error, and what reached file descriptors 1
// and 2 meanwhile.
struct Outcome {
    // The value the call returned, kept beside error.status so that a test can check that the two
    // agree.
    cf_status status;
    cf_error error;
    std::string out;
    std::string err;
};

// Runs one call with stdout and stderr captured and a cf_error that starts out full of junk, then
// hands back what came out of each. The call under test receives the address of the cf_error
// inside the outcome, so the tests read the very bytes it wrote.
Outcome run(const std::function<cf_status(cf_error *)> &call) {
    Outcome outcome{};
    // A field that the call forgets to set keeps its 0x55 bytes and cannot pass for a zero errno
    // or an empty message. With a zeroed struct, an overflow that never set system_error would
    // still look right.
    std::memset(&outcome.error, 0x55, sizeof outcome.error);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    outcome.status = call(&outcome.error);
    outcome.err = testing::internal::GetCapturedStderr();
    outcome.out = testing::internal::GetCapturedStdout();
    return outcome;
}

// The octal escapes are the UTF-8 bytes of the accented letters. An octal escape ends after three
// digits, so the letters that follow stay text; a hexadecimal one such as \xA9 would swallow the
// "e" after it. The number in the message is INT_MAX.
const std::string kOverflow = "Erreur : capacit\303\251 du compteur d\303\251pass\303\251e (plus de 2147483647).";

class Embedding : public testing::Test {
protected:
    // Must stay the first member: members are initialised in the order of their declaration, and
    // the two paths below are built by calling dir.file().
    TempDir dir;
    std::string corpus = dir.file("corpus.txt");
    // A path in the same directory that no test writes, so that opening it fails with ENOENT.
    std::string missing = dir.file("missing.txt");
};

TEST_F(Embedding, FailuresAreReturnedNotPrinted) {
    write_file(corpus, "a b");
    // A directory tells the two kinds of failure apart. Opened for reading, it opens and then
    // fails at the first read, hence CF_ERROR_READ; opened for writing, it is refused at once,
    // hence CF_ERROR_OPEN. The errno is EISDIR both times.
    const std::string folder = dir.path();
    // Declared outside the loop because only the overflow row uses it, in place of the table it is
    // given. What its two runs leave there is checked after the loop.
    FrequencyCounter full = make_table({{"a", INT_MAX}});
    const struct {
        const char *what;
        std::function<cf_status(FrequencyCounter *, cf_error *)> call;
        cf_status status;
        // The errno expected in the cf_error. It is 0 for the overflow, where no system call
        // failed.
        int system_error;
        std::string message;
    } cases[] = {
        {"missing corpus", [&](FrequencyCounter *t, cf_error *e) { return cf_count_file(t, missing.c_str(), e); },
         CF_ERROR_OPEN, ENOENT, "Erreur : Impossible d'ouvrir le fichier " + missing + "."},
        {"folder as corpus", [&](FrequencyCounter *t, cf_error *e) { return cf_count_file(t, folder.c_str(), e); },
         CF_ERROR_READ, EISDIR, "Erreur : Impossible de lire le fichier " + folder + "."},
        {"missing stop words",
         [&](FrequencyCounter *t, cf_error *e) { return cf_filter_stop_words(t, missing.c_str(), e); }, CF_ERROR_OPEN,
         ENOENT, "Erreur : Impossible d'ouvrir le fichier " + missing + "."},
        {"folder as stop words",
         [&](FrequencyCounter *t, cf_error *e) { return cf_filter_stop_words(t, folder.c_str(), e); }, CF_ERROR_READ,
         EISDIR, "Erreur : Impossible de lire le fichier " + folder + "."},
        {"results to a full disk",
         [&](FrequencyCounter *t, cf_error *e) { return cf_write_results(t, "/dev/full", e); }, CF_ERROR_WRITE, ENOSPC,
         "Erreur : Impossible d'\303\251crire dans le fichier /dev/full."},
        {"results to a folder",
         [&](FrequencyCounter *t, cf_error *e) { return cf_write_results(t, folder.c_str(), e); }, CF_ERROR_OPEN,
         EISDIR, "Erreur : Impossible d'ouvrir le fichier " + folder + " pour \303\251criture."},
        {"folder as a stream",
         [&](FrequencyCounter *t, cf_error *e) {
             // Opened inside the row because the loop calls the row twice, and the second call
             // needs a stream of its own. The name "here" given to cf_count_stream is what the
             // message must quote.
             std::FILE *stream = std::fopen(folder.c_str(), "r");
             const cf_status status = cf_count_stream(t, stream, "here", nullptr, nullptr, e);
             std::fclose(stream);
             return status;
         },
         CF_ERROR_READ, EISDIR, "Erreur : Impossible de lire le fichier here."},
        {"folder as standard input",
         [&](FrequencyCounter *t, cf_error *e) {
             // The same failure, but with a null name: the message must then speak of standard
             // input instead of a file.
             std::FILE *stream = std::fopen(folder.c_str(), "r");
             const cf_status status = cf_count_stream(t, stream, nullptr, nullptr, nullptr, e);
             std::fclose(stream);
             return status;
         },
         CF_ERROR_READ, EISDIR, "Erreur : Impossible de lire l'entr\303\251e standard."},
        {"a count past INT_MAX", [&](FrequencyCounter *, cf_error *e) { return cf_count_text(&full, "b a", 3, e); },
         CF_ERROR_OVERFLOW, 0, kOverflow},
    };
    for (const auto &c : cases) {
        // A fresh table with one record for each row, so that a failing call that adds, drops or
        // alters a record shows in the comparison below.
        FrequencyCounter table = make_table({{"a", 1}});
        const Outcome outcome = run([&](cf_error *e) { return c.call(&table, e); });
        EXPECT_EQ(outcome.status, c.status) << c.what;
        EXPECT_EQ(outcome.error.status, c.status) << c.what;
        EXPECT_EQ(outcome.error.system_error, c.system_error) << c.what;
        EXPECT_EQ(outcome.error.message, c.message) << c.what;
        EXPECT_EQ(outcome.out, "") << c.what;
        EXPECT_EQ(outcome.err, "") << c.what;
        EXPECT_EQ(records_of(table), (Records{{"a", 1}})) << c.what;
        // Without a cf_error the status alone comes back.
        EXPECT_EQ(c.call(&table, nullptr), c.status) << c.what;
        cf_release(&table);
    }
    // The overflowing count stayed where it was; what came before it counts.
    EXPECT_EQ(records_of(full), (Records{{"a", INT_MAX}, {"b", 2}}));
    cf_release(&full);
}

// Every pointer argument that a function needs, and the tables it cannot
// walk: CF_ERROR_MISUSE naming the argument, with nothing read, written or
// changed, and no crash.
TEST_F(Embedding, MisusedCallsNameTheArgumentAndChangeNothing) {
    // If a misused call did read this file, "a" would become 2 and "b" would appear in the valid
    // table, so the check on the records would catch it.
    write_file(corpus, "a b");
    const std::string results = dir.file("results.txt");
    // The writer has to reject its arguments before it opens the file: opening it for writing
    // would already empty it, and the loop would no longer read "kept" back.
    write_file(results, "kept\n");
    // One stream serves the whole loop and is never rewound. Its position must still be 0 after
    // each row, which shows that a rejected call took no byte from it.
    std::FILE *stream = std::fopen(corpus.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    const char *file = corpus.c_str();
    const char *out = results.c_str();
    // A count that no table can have. The calls must notice it before they use it as a length or
    // an index.
    FrequencyCounter negative{nullptr, -1};
    // Claims two records but has no array to hold them, so walking it would dereference a null
    // pointer. A null array is valid only together with a count of 0, as in a table just
    // initialised.
    FrequencyCounter no_records{nullptr, 2};
    const std::string null_counter = "Erreur : appel invalide : l'argument counter est nul.";
    const std::string bad_counter = "Erreur : appel invalide : l'argument counter n'est pas une table valide.";
    const auto null = [](const char *argument) {
        return std::string("Erreur : appel invalide : l'argument ") + argument + " est nul.";
    };
    // `t` is a valid table, which a case may replace by NULL or a bad one.
    const struct {
        const char *what;
        std::function<cf_status(FrequencyCounter *, cf_error *)> call;
        std::string message;
    } cases[] = {
        {"count_file counter", [&](FrequencyCounter *, cf_error *e) { return cf_count_file(nullptr, file, e); },
         null_counter},
        {"count_file filename", [&](FrequencyCounter *t, cf_error *e) { return cf_count_file(t, nullptr, e); },
         null("filename")},
        {"count_file both, the first named",
         [&](FrequencyCounter *, cf_error *e) { return cf_count_file(nullptr, nullptr, e); }, null_counter},
        {"count_file negative count",
         [&](FrequencyCounter *, cf_error *e) { return cf_count_file(&negative, file, e); }, bad_counter},
        {"count_file count without records",
         [&](FrequencyCounter *, cf_error *e) { return cf_count_file(&no_records, file, e); }, bad_counter},
        {"count_text counter", [&](FrequencyCounter *, cf_error *e) { return cf_count_text(nullptr, "a", 1, e); },
         null_counter},
        {"count_text text", [&](FrequencyCounter *t, cf_error *e) { return cf_count_text(t, nullptr, 1, e); },
         null("text")},
        {"count_text bad table", [&](FrequencyCounter *, cf_error *e) { return cf_count_text(&no_records, "a", 1, e); },
         bad_counter},
        {"count_stream counter",
         [&](FrequencyCounter *, cf_error *e) { return cf_count_stream(nullptr, stream, "s", nullptr, nullptr, e); },
         null_counter},
        {"count_stream stream",
         [&](FrequencyCounter *t, cf_error *e) { return cf_count_stream(t, nullptr, "s", nullptr, nullptr, e); },
         null("stream")},
        {"count_stream bad table",
         [&](FrequencyCounter *, cf_error *e) { return cf_count_stream(&negative, stream, "s", nullptr, nullptr, e); },
         bad_counter},
        {"filter counter", [&](FrequencyCounter *, cf_error *e) { return cf_filter_stop_words(nullptr, file, e); },
         null_counter},
        {"filter filename", [&](FrequencyCounter *t, cf_error *e) { return cf_filter_stop_words(t, nullptr, e); },
         null("filename")},
        {"filter bad table",
         [&](FrequencyCounter *, cf_error *e) { return cf_filter_stop_words(&no_records, file, e); }, bad_counter},
        {"write counter", [&](FrequencyCounter *, cf_error *e) { return cf_write_results(nullptr, out, e); },
         null_counter},
        {"write filename", [&](FrequencyCounter *t, cf_error *e) { return cf_write_results(t, nullptr, e); },
         null("filename")},
        {"write bad table", [&](FrequencyCounter *, cf_error *e) { return cf_write_results(&negative, out, e); },
         bad_counter},
    };
    for (const auto &c : cases) {
        // Rows that test a null or bad counter ignore this table, but it is compared all the same,
        // so it must come out untouched there too.
        FrequencyCounter table = make_table({{"a", 1}});
        const Outcome outcome = run([&](cf_error *e) { return c.call(&table, e); });
        EXPECT_EQ(outcome.status, CF_ERROR_MISUSE) << c.what;
        EXPECT_EQ(outcome.error.status, CF_ERROR_MISUSE) << c.what;
        EXPECT_EQ(outcome.error.system_error, 0) << c.what;
        EXPECT_EQ(outcome.error.message, c.message) << c.what;
        EXPECT_EQ(outcome.out + outcome.err, "") << c.what;
        EXPECT_EQ(c.call(&table, nullptr), CF_ERROR_MISUSE) << c.what;
        EXPECT_EQ(records_of(table), (Records{{"a", 1}})) << c.what;
        EXPECT_EQ(std::ftell(stream), 0L) << c.what;
        EXPECT_EQ(read_file(results), "kept\n") << c.what;
        // The bad tables must not be repaired or reset by the call that rejects them; the caller
        // finds them as they were.
        EXPECT_EQ(negative.count, -1) << c.what;
        EXPECT_EQ(no_records.count, 2) << c.what;
        cf_release(&table);
    }
    std::fclose(stream);
}

// The NULL pointers that mean something are no misuse.
TEST_F(Embedding, NullWhereTheHeaderAllowsIt) {
    FrequencyCounter table;
    init_frequency_counter(&table);
    cf_error error;
    // A null text is accepted with a length of 0, whereas the test above expects CF_ERROR_MISUSE
    // for a null text with a length of 1. The length decides.
    EXPECT_EQ(cf_count_text(&table, nullptr, 0, &error), CF_OK);
    EXPECT_EQ(table.count, 0);
    cf_release(nullptr);
    cf_options_init(nullptr);
}

// The child makes the call and sends its cf_error through a pipe; the parent checks it there.
// Expectations that failed in the child would be lost with it, so the child reports trouble by its
// exit code only: 2 if it could not give up root, 3 if the sending or its own checks failed.
TEST_F(Embedding, UnreadableFileIsAnOpenFailure) {
    write_file(corpus, "a");
    ASSERT_EQ(chmod(corpus.c_str(), 0), 0);
    // Root reads any file: the call runs in a child that gives up root.
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first: once setuid has given up root, the process no longer has the right
        // to change its group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(2);
        }
        FrequencyCounter table;
        init_frequency_counter(&table);
        cf_error error{};
        const cf_status status = cf_count_file(&table, corpus.c_str(), &error);
        // The struct can travel as raw bytes because both ends are the same program and the
        // message is an array inside it, not a pointer.
        const bool sent = write(pipe_ends[1], &error, sizeof error) == static_cast<ssize_t>(sizeof error);
        // _exit and not exit: the child holds copies of the parent's stdio buffers and exit
        // handlers, and must neither flush the first nor run the second.
        _exit(sent && status == error.status && table.count == 0 ? 0 : 3);
    }
    // The parent has to close its own write end before it reads. Otherwise a child that dies
    // without writing would leave the read waiting for ever, since the pipe would still have a
    // writer.
    close(pipe_ends[1]);
    cf_error error{};
    const ssize_t got = read(pipe_ends[0], &error, sizeof error);
    close(pipe_ends[0]);
    int raw = 0;
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFEXITED(raw));
    ASSERT_EQ(WEXITSTATUS(raw), 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof error));
    EXPECT_EQ(error.status, CF_ERROR_OPEN);
    EXPECT_EQ(error.system_error, EACCES);
    EXPECT_EQ(std::string(error.message), "Erreur : Impossible d'ouvrir le fichier " + corpus + ".");
}

// The name of 250 letters, with the directory and the text around it, is meant to overflow the
// message array. What is kept must be the first sizeof message - 1 bytes, then a terminator. As
// the struct is filled with 'x' beforehand, a missing terminator would let the string run on and
// fail the comparison.
TEST_F(Embedding, LongMessagesAreCutAndTerminated) {
    const std::string long_name = dir.file(std::string(250, 'n'));
    FrequencyCounter table;
    init_frequency_counter(&table);
    cf_error error;
    std::memset(&error, 'x', sizeof error);
    EXPECT_EQ(cf_count_file(&table, long_name.c_str(), &error), CF_ERROR_OPEN);
    const std::string full = "Erreur : Impossible d'ouvrir le fichier " + long_name + ".";
    EXPECT_EQ(std::string(error.message), full.substr(0, sizeof error.message - 1));
}

TEST_F(Embedding, SuccessClearsTheError) {
    FrequencyCounter table;
    init_frequency_counter(&table);
    cf_error error;
    std::memset(&error, 'x', sizeof error);
    EXPECT_EQ(cf_count_text(&table, "x", 1, &error), CF_OK);
    EXPECT_EQ(error.status, CF_OK);
    EXPECT_EQ(error.system_error, 0);
    EXPECT_STREQ(error.message, "");
    cf_release(&table);
}

TEST_F(Embedding, CountsTextLikeTheCorpusReader) {
    const std::string w99(99, 'w');
    // Tokens are cut at 99 bytes, so w99 with "xyz" is the same word as w99. "-" and "?!" lose
    // everything and count as the empty word. A token ends for counting at its first NUL: "ab\0cd"
    // is "ab" and "\0x" is empty. The length 16 is the literal's 15 bytes plus its terminator, so
    // the last token is "Ab\0". Only ASCII letters change case: the T becomes t, the accented
    // letters stay.
    const struct {
        std::string text;
        Records records;
    } cases[] = {
        {"", {}},
        {" \t\n\v\f\r", {}},
        {"The cat, the CAT! - ?!", {{"the", 2}, {"cat", 2}, {"", 2}}},
        {std::string("ab\0cd ab\0 \0x Ab", 16), {{"ab", 3}, {"", 1}}},
        {w99 + "xyz " + w99 + " \xC3\x89T\xC3\x89", {{w99, 2}, {"\xC3\x89t\xC3\x89", 1}}},
        {"last", {{"last", 1}}},
    };
    for (const auto &c : cases) {
        FrequencyCounter table;
        init_frequency_counter(&table);
        EXPECT_EQ(cf_count_text(&table, c.text.data(), c.text.size(), nullptr), CF_OK);
        EXPECT_EQ(records_of(table), c.records) << c.text;
        // The array is null exactly when the table is empty, so a text of nothing but whitespace
        // must leave no allocation behind.
        EXPECT_EQ(table.words == nullptr, table.count == 0) << c.text;
        cf_release(&table);
    }
    FrequencyCounter table;
    init_frequency_counter(&table);
    EXPECT_EQ(cf_count_text(&table, nullptr, 0, nullptr), CF_OK);
    EXPECT_EQ(table.words, nullptr);
}

// Known words are raised in place and new ones are appended in order of first appearance. "the"
// goes from 1 to 3 with "the" and "The"; "end" gets 1 from the file and 1 from the text.
TEST_F(Embedding, AddsToWhatTheTableHolds) {
    write_file(corpus, "the cat The end");
    FrequencyCounter table = make_table({{"dog", 4}, {"the", 1}});
    EXPECT_EQ(cf_count_file(&table, corpus.c_str(), nullptr), CF_OK);
    EXPECT_EQ(cf_count_text(&table, "end", 3, nullptr), CF_OK);
    EXPECT_EQ(records_of(table), (Records{{"dog", 4}, {"the", 3}, {"cat", 1}, {"end", 2}}));
    cf_release(&table);
}

// Tokens counted straight from the raw-token cache while an earlier token
// waits in the queue: when that earlier token fails, they must not count.
TEST_F(Embedding, AFailureKeepsExactlyTheTokensBeforeIt) {
    std::string text = "b";
    for (int i = 1; i < 16; ++i) {
        text += " c" + std::to_string(i);  // fills the queue, so that "b" is cached
    }
    const std::string long_word(12, 'l');
    // In the first pass "a" is full: the long word before it counts, and the three "b" after it
    // must not, so "b" stays at 1. In the second pass the long word itself is full, so the failure
    // comes one token sooner.
    for (const std::string &full : {std::string("a"), long_word}) {
        const std::string input = text + " " + long_word + " " + full + " b b b " + long_word;
        FrequencyCounter table = make_table({{full, INT_MAX}});
        EXPECT_EQ(cf_count_text(&table, input.data(), input.size(), nullptr), CF_ERROR_OVERFLOW);
        Records expected{{full, INT_MAX}, {"b", 1}};
        for (int i = 1; i < 16; ++i) {
            expected.emplace_back("c" + std::to_string(i), 1);
        }
        // In the second pass the long word is already the first record, still at INT_MAX, and
        // gains no record of its own.
        if (full != long_word) {
            expected.emplace_back(long_word, 1);
        }
        EXPECT_EQ(records_of(table), expected) << full;
        cf_release(&table);
    }
}

// A count past INT_MAX met in the cache while earlier tokens wait: they
// were first, so they count.
TEST_F(Embedding, AFailureInTheCacheKeepsTheTokensQueuedBeforeIt) {
    std::string input = "a";
    for (int i = 1; i < 16; ++i) {
        input += " c" + std::to_string(i);
    }
    input += " x " + std::string(12, 'l') + " a b";
    // One short of the limit: the first "a" brings it to INT_MAX and the second overflows. "x" and
    // the long word stand between the two and must count; the final "b" comes after the failure
    // and must not appear.
    FrequencyCounter table = make_table({{"a", INT_MAX - 1}});
    EXPECT_EQ(cf_count_text(&table, input.data(), input.size(), nullptr), CF_ERROR_OVERFLOW);
    Records expected{{"a", INT_MAX}};
    for (int i = 1; i < 16; ++i) {
        expected.emplace_back("c" + std::to_string(i), 1);
    }
    expected.emplace_back("x", 1);
    expected.emplace_back(std::string(12, 'l'), 1);
    EXPECT_EQ(records_of(table), expected);
    cf_release(&table);
}

TEST_F(Embedding, AReadErrorKeepsWhatWasReadBeforeIt) {
    // The data breaks off inside a token, so the reader cannot know whether "cut-by-the-err" was
    // complete.
    std::string data = "one two two three cut-by-the-err";
    std::FILE *stream = cf_test::failing_stream(&data);
    ASSERT_NE(stream, nullptr);
    FrequencyCounter table;
    init_frequency_counter(&table);
    cf_error error{};
    EXPECT_EQ(cf_count_stream(&table, stream, "flaky", nullptr, nullptr, &error), CF_ERROR_READ);
    EXPECT_EQ(error.system_error, EIO);
    EXPECT_STREQ(error.message, "Erreur : Impossible de lire le fichier flaky.");
    // The last token may have been cut short by the error: it is not counted.
    EXPECT_EQ(records_of(table), (Records{{"one", 1}, {"two", 2}, {"three", 1}}));
    std::fclose(stream);
    cf_release(&table);
}

TEST_F(Embedding, StreamsAreReadFromWhereTheyStandWithProgress) {
    std::string text;
    // Long enough for the reader to report progress several times; at least three reports are
    // expected below. The remainder by 97 keeps the vocabulary small, so the words repeat.
    while (text.size() < 300000) {
        text += "word" + std::to_string(text.size() % 97) + "\n";
    }
    write_file(corpus, "skipped " + text);
    std::FILE *stream = std::fopen(corpus.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    // Skips the 8 bytes of "skipped ". If the call rewound the stream, that word would show up in
    // the records.
    ASSERT_EQ(std::fseek(stream, 8, SEEK_SET), 0);
    std::vector<unsigned long long> reports;
    // A lambda without captures converts to the plain function pointer that the interface takes,
    // so the vector has to come through the context pointer.
    const cf_progress_fn progress = [](void *context, unsigned long long bytes) {
        static_cast<std::vector<unsigned long long> *>(context)->push_back(bytes);
    };
    FrequencyCounter from_stream;
    init_frequency_counter(&from_stream);
    EXPECT_EQ(cf_count_stream(&from_stream, stream, "corpus", progress, &reports, nullptr), CF_OK);
    // The call leaves the stream open: closing it remains the caller's task.
    EXPECT_EQ(std::fclose(stream), 0);
    FrequencyCounter from_text;
    init_frequency_counter(&from_text);
    EXPECT_EQ(cf_count_text(&from_text, text.data(), text.size(), nullptr), CF_OK);
    EXPECT_EQ(records_of(from_stream), records_of(from_text));
    ASSERT_GE(reports.size(), 3U);
    // Progress counts the bytes read by this call, not the position in the file, which would be 8
    // higher.
    EXPECT_EQ(reports.back(), text.size());
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_LE(reports[i - 1], reports[i]);
    }
    cf_release(&from_stream);
    cf_release(&from_text);
}

// The filter sets the count of a stop word to 0 and keeps its record; the writer then leaves out
// the records at 0. The stop word of 120 letters matches the record of 99 because it is cut to the
// same length. The empty word is no stop word here: with 4 it sorts first, and its line starts
// with the space.
TEST_F(Embedding, FilterAndWriterAsTheProgramDoes) {
    const std::string stop = dir.file("stop.txt");
    const std::string out = dir.file("out.txt");
    write_file(stop, "The the, the\n" + std::string(120, 'x'));
    FrequencyCounter table = make_table({{"the", 5}, {"cat", 2}, {"the,", 1}, {std::string(99, 'x'), 3}, {"", 4}});
    EXPECT_EQ(cf_filter_stop_words(&table, stop.c_str(), nullptr), CF_OK);
    EXPECT_EQ(records_of(table), (Records{{"the", 0}, {"cat", 2}, {"the,", 0}, {std::string(99, 'x'), 0}, {"", 4}}));
    sort_words_by_frequency(&table);
    // Longer than the new results, so that a writer that did not empty the file would leave a tail
    // of old text.
    write_file(out, "old content that is longer\n");
    EXPECT_EQ(cf_write_results(&table, out.c_str(), nullptr), CF_OK);
    EXPECT_EQ(read_file(out), " 4\ncat 2\n");
    cf_release(&table);
}

// Results into a pipe whose reader has gone: the embedding process lives
// on and hears of it as EPIPE, with its signal mask and pending signals as
// they were; the program's writer still ends by SIGPIPE, as any writer does.
TEST_F(Embedding, APipeWithoutReaderIsAWriteFailure) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    // Names the write end by its descriptor, so ends[1] has to stay open until the last writer
    // below has used the path.
    const std::string path = "/dev/fd/" + std::to_string(ends[1]);
    FrequencyCounter table = make_table({{"a", 1}});
    sigset_t before;
    // With a null set, pthread_sigmask changes nothing and only reports the current mask.
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
    cf_error error{};
    EXPECT_EQ(cf_write_results(&table, path.c_str(), &error), CF_ERROR_WRITE);
    EXPECT_EQ(error.system_error, EPIPE);
    sigset_t after;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    // A SIGPIPE held back during the write and left pending would strike the embedding process as
    // soon as it unblocked the signal.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    // EXPECT_EXIT runs the statement in a child process, so the signal that ends the program's
    // writer does not end the tests.
    EXPECT_EXIT(write_results(&table, path.c_str()), testing::KilledBySignal(SIGPIPE), "");
    close(ends[1]);
    cf_release(&table);
}

// A FIFO is opened as any writer opens it: the call waits for the reader
// that comes later, then writes the lines to it.
TEST_F(Embedding, AFifoWaitsForItsReader) {
    const std::string fifo = dir.file("fifo");
    const std::string got = dir.file("got.txt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t reader = fork();
    if (reader == 0) {
        // Waits 0.2 seconds so that the parent most likely reaches its open first, and has to wait
        // there for a reader.
        usleep(200000);
        std::FILE *in = std::fopen(fifo.c_str(), "r");
        std::FILE *out = std::fopen(got.c_str(), "w");
        int c = 0;
        while (in != nullptr && out != nullptr && (c = std::fgetc(in)) != EOF) {
            std::fputc(c, out);
        }
        // The copy must be closed before _exit, which does not flush stdio buffers; without that,
        // got.txt could end up empty.
        _exit(in != nullptr && out != nullptr && std::fclose(out) == 0 ? 0 : 1);
    }
    ASSERT_GT(reader, 0);
    FrequencyCounter table = make_table({{"a", 2}, {"b", 1}});
    EXPECT_EQ(cf_write_results(&table, fifo.c_str(), nullptr), CF_OK);
    int status = -1;
    // Waiting for the reader comes before reading got.txt, which is complete only once the child
    // has closed it.
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(got), "a 2\nb 1\n");
    cf_release(&table);
}

// A write error found by a write, not by the close, keeps its errno too.
TEST_F(Embedding, LargeResultsOnAFullDisk) {
    Records records;
    // Lines such as "word12345 1" add up to roughly 229 kB, far more than a usual stdio buffer, so
    // the disk refuses a write long before the file is closed.
    for (int i = 0; i < 20000; ++i) {
        records.emplace_back("word" + std::to_string(i), 1);
    }
    FrequencyCounter table = make_table(records);
    cf_error error{};
    EXPECT_EQ(cf_write_results(&table, "/dev/full", &error), CF_ERROR_WRITE);
    EXPECT_EQ(error.system_error, ENOSPC);
    cf_release(&table);
}

// A released table is as good as one just initialised: it can be released again or counted into.
// The array must be reset to null, or the second release would free it twice.
TEST(Release, EmptiesTheTableAndMayBeRepeated) {
    FrequencyCounter table;
    init_frequency_counter(&table);
    cf_release(&table);
    EXPECT_EQ(table.words, nullptr);
    EXPECT_EQ(table.count, 0);
    EXPECT_EQ(cf_count_text(&table, "a b a", 5, nullptr), CF_OK);
    cf_release(&table);
    cf_release(&table);
    EXPECT_EQ(table.words, nullptr);
    EXPECT_EQ(table.count, 0);
    EXPECT_EQ(cf_count_text(&table, "c", 1, nullptr), CF_OK);
    EXPECT_EQ(records_of(table), (Records{{"c", 1}}));
    cf_release(&table);
}

// The texts that cf-count and the Python module print after a name.
TEST(StatusText, OneTextForEachStatus) {
    const std::pair<cf_status, const char *> cases[] = {
        {CF_OK, "success"},
        {CF_ERROR_OPEN, "cannot open the file"},
        {CF_ERROR_READ, "cannot read the input"},
        {CF_ERROR_WRITE, "cannot write the file"},
        {CF_ERROR_MEMORY, "memory exhausted"},
        {CF_ERROR_OVERFLOW, "too many words (over 2147483647)"},
        {CF_ERROR_MISUSE, "invalid call"},
        {CF_ERROR_UNSUPPORTED,
         "this build has no Unicode mode, word-boundary rule or decoder of the compressed format, or does not know a "
         "flag asked for"},
        {CF_ERROR_INTERRUPTED, "the count was stopped"},
        {CF_ERROR_CORRUPT, "corrupt compressed input"},
        {static_cast<cf_status>(15), "unknown status"},
    };
    // The value 15 is none of the statuses named above; it must give a fixed text and not a null
    // pointer.
    for (const auto &[status, text] : cases) {
        EXPECT_STREQ(cf_status_text(status), text) << status;
    }
}

TEST(Version, MatchesTheHeader) {
    // The library's own string and the three header macros are checked separately, so a new
    // version has to change this literal, the library and the header together.
    EXPECT_STREQ(cf_version(), "1.1.0");
    EXPECT_EQ(std::to_string(COMPT_FREQUENCE_VERSION_MAJOR) + "." + std::to_string(COMPT_FREQUENCE_VERSION_MINOR) +
                  "." + std::to_string(COMPT_FREQUENCE_VERSION_PATCH),
              cf_version());
}

}  // namespace

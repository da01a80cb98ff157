// Merging tables, counting byte ranges and counting on many threads: any
// cutting of an input, counted piece by piece and merged in order, and any
// number of threads give the one-thread table, words, counts and order.
// Built again with tiny odd pieces, so that small inputs are cut in many
// places and many pieces are in flight at once.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"

namespace {

using cf_test::make_table;
using cf_test::Records;
using cf_test::records_of;
using cf_test::take;
using cf_test::TempDir;
using cf_test::write_file;

Records one_thread_table(const std::vector<std::string> &files, const Records &before = {}) {
    FrequencyCounter table = make_table(before);
    for (const std::string &file : files) {
        EXPECT_EQ(cf_count_file(&table, file.c_str(), nullptr), CF_OK) << file;
    }
    return take(table);
}

Records text_table(const std::string &text) {
    FrequencyCounter table;
    init_frequency_counter(&table);
    EXPECT_EQ(cf_count_text(&table, text.data(), text.size(), nullptr), CF_OK);
    return take(table);
}

cf_options threads_option(unsigned threads) {
    cf_options options;
    cf_options_init(&options);
    options.threads = threads;
    return options;
}

// Tokens that try the cuts: every whitespace byte in runs, CR LF, NUL
// bytes, bytes above 0x7F, punctuation, and tokens of 98, 99, 100 and
// 10,000 bytes, in random order and between ordinary words.
std::string tricky_text(unsigned seed, std::size_t tokens) {
    std::mt19937 rng(seed);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    static const char *const words[] = {"The", "lamp,", "LENS", "\"lamp!\"", "a", "--", "caf\xc3\xa9", "x\0y"};
    static const char spaces[] = {' ', '\t', '\n', '\v', '\f', '\r'};
    std::string text;
    for (std::size_t i = 0; i < tokens; ++i) {
        switch (pick(12)) {
            case 0:
                text += std::string(98 + pick(3), static_cast<char>('a' + pick(3)));
                break;
            case 1:
                text += pick(30) == 0 ? std::string(10000, 'L') + "ong" : "w" + std::to_string(pick(5000));
                break;
            case 2:
                text += std::string("nul\0bytes", 9).substr(0, 3 + pick(7));
                break;
            default: {
                const std::size_t w = pick(8);
                text += w == 7 ? std::string("x\0y", 3) : words[w];
            }
        }
        const std::size_t run = pick(4) == 0 ? 1 + pick(6) : 1;
        for (std::size_t k = 0; k < run; ++k) {
            text += pick(5) == 0 ? std::string("\r\n") : std::string(1, spaces[pick(6)]);
        }
    }
    return text + "end";  // no whitespace at the end
}

TEST(Merge, SumsCountsAndAppendsNewWordsInOrder) {
    const std::string long_word(120, 'q');  // no token can be this long
    const struct {
        const char *what;
        Records target, source, expected;
    } cases[] = {
        {"into an empty table", {}, {{"b", 2}, {"a", 1}, {"", 3}}, {{"b", 2}, {"a", 1}, {"", 3}}},
        {"from an empty table", {{"a", 1}}, {}, {{"a", 1}}},
        {"summed and appended",
         {{"the", 2}, {"lamp", 1}},
         {{"lens", 1}, {"the", 3}, {"zero", 0}, {"a-word-past-eight-bytes", 4}},
         {{"the", 5}, {"lamp", 1}, {"lens", 1}, {"zero", 0}, {"a-word-past-eight-bytes", 4}}},
        {"the first of equal target words counts",
         {{"a", 1}, {"b", 1}, {"a", 7}},
         {{"a", 2}},
         {{"a", 3}, {"b", 1}, {"a", 7}}},
        {"equal source words go to one record", {{"a", 1}}, {{"c", 1}, {"a", 1}, {"c", 2}}, {{"a", 2}, {"c", 3}}},
        {"words longer than a token",
         {{long_word, 1}},
         {{"b", 1}, {long_word, 2}, {long_word + "r", 1}},
         {{long_word, 3}, {"b", 1}, {long_word + "r", 1}}},
    };
    for (const auto &c : cases) {
        FrequencyCounter target = make_table(c.target);
        FrequencyCounter source = make_table(c.source);
        cf_error error{};
        EXPECT_EQ(cf_merge(&target, &source, &error), CF_OK) << c.what;
        EXPECT_EQ(error.status, CF_OK);
        EXPECT_EQ(take(target), c.expected) << c.what;
        EXPECT_EQ(take(source), c.source) << c.what << ": the source is only read";
    }
}

TEST(Merge, FailuresLeaveTheTargetUnchanged) {
    const Records target_records = {{"a", INT_MAX - 1}, {"b", 1}};
    const struct {
        const char *what;
        Records source;
        cf_status status;
    } cases[] = {
        // New words and raised counts come before the sum that overflows.
        {"a sum past INT_MAX", {{"new", 1}, {"b", 5}, {"a", 1}, {"c", 1}, {"a", 1}}, CF_ERROR_OVERFLOW},
        {"a negative count", {{"new", 1}, {"b", 2}, {"a", -1}}, CF_ERROR_MISUSE},
    };
    for (const auto &c : cases) {
        FrequencyCounter target = make_table(target_records);
        FrequencyCounter source = make_table(c.source);
        cf_error error{};
        EXPECT_EQ(cf_merge(&target, &source, &error), c.status) << c.what;
        EXPECT_EQ(error.status, c.status) << c.what;
        EXPECT_EQ(take(target), target_records) << c.what;
        cf_release(&source);
    }
    FrequencyCounter table = make_table({{"a", 1}});
    EXPECT_EQ(cf_merge(nullptr, &table, nullptr), CF_ERROR_MISUSE);
    EXPECT_EQ(cf_merge(&table, nullptr, nullptr), CF_ERROR_MISUSE);
    cf_release(&table);
}

TEST(Merge, IntoItselfDoublesEveryCount) {
    FrequencyCounter table = make_table({{"a", 1}, {std::string(120, 'q'), 2}, {"longer-than-eight", 3}});
    EXPECT_EQ(cf_merge(&table, &table, nullptr), CF_OK);
    EXPECT_EQ(take(table), (Records{{"a", 2}, {std::string(120, 'q'), 4}, {"longer-than-eight", 6}}));
    table = make_table({{"a", INT_MAX / 2 + 1}, {"b", 1}});
    EXPECT_EQ(cf_merge(&table, &table, nullptr), CF_ERROR_OVERFLOW);
    EXPECT_EQ(take(table), (Records{{"a", INT_MAX / 2 + 1}, {"b", 1}}));
}

class Ranges : public testing::Test {
protected:
    TempDir dir;
    std::string file = dir.file("corpus.txt");

    // The table of the ranges [cuts[i], cuts[i + 1]), the last one to the
    // end, each counted into a table of its own and merged in order.
    Records merged_ranges(const std::vector<unsigned long long> &cuts) {
        FrequencyCounter whole;
        init_frequency_counter(&whole);
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            const unsigned long long length = i + 1 < cuts.size() ? cuts[i + 1] - cuts[i] : ULLONG_MAX;
            FrequencyCounter part;
            init_frequency_counter(&part);
            EXPECT_EQ(cf_count_file_range(&part, file.c_str(), cuts[i], length, nullptr, nullptr), CF_OK);
            EXPECT_EQ(cf_merge(&whole, &part, nullptr), CF_OK);
            cf_release(&part);
        }
        return take(whole);
    }
};

TEST_F(Ranges, EveryCutPointAndRangeSizeMergesToTheWhole) {
    const std::string text = tricky_text(1, 60) + "\n  \t\v\f\r\r\n" + std::string(99, 'z') + " " +
                             std::string(100, 'y') + std::string("\0\0", 2) + " tail";
    write_file(file, text);
    const Records expected = one_thread_table({file});
    ASSERT_GT(expected.size(), 10U);
    for (unsigned long long cut = 0; cut <= text.size() + 1; ++cut) {
        ASSERT_EQ(merged_ranges({0, cut}), expected) << "cut at " << cut;
    }
    for (const unsigned long long size : {1ULL, 2ULL, 3ULL, 7ULL, 63ULL, 98ULL, 99ULL, 100ULL, 101ULL, 4099ULL}) {
        std::vector<unsigned long long> cuts;
        for (unsigned long long at = 0; at < text.size(); at += size) {
            cuts.push_back(at);
        }
        ASSERT_EQ(merged_ranges(cuts), expected) << "ranges of " << size << " bytes";
    }
}

TEST_F(Ranges, EdgesOfTheFile) {
    write_file(file, "one two  three");
    const struct {
        unsigned long long offset, length;
        Records expected;
    } cases[] = {
        {0, 0, {}},                        // an empty range
        {0, 1, {{"one", 1}}},              // the last token is read to its end
        {1, 3, {}},                        // "one" started before
        {3, 1, {}},                        // whitespace only
        {4, 5, {{"two", 1}}},              // ends in the blank run
        {9, 1, {{"three", 1}}},            // one byte, where a token starts
        {14, 10, {}},                      // at the end
        {1000, ULLONG_MAX, {}},            // past the end
        {ULLONG_MAX - 1, ULLONG_MAX, {}},  // far past any file
        // Past the largest file that a file system holds, and past off_t.
        {(1ULL << 44) - 4094, 10, {}},
        {1ULL << 44, ULLONG_MAX, {}},
        {LLONG_MAX, 1, {}},
        {LLONG_MAX, ULLONG_MAX, {}},
        {1ULL << 63, ULLONG_MAX, {}},
        {ULLONG_MAX, 1, {}},
        {ULLONG_MAX, ULLONG_MAX, {}},
        {0, ULLONG_MAX, {{"one", 1}, {"two", 1}, {"three", 1}}},
    };
    // The same in the Unicode mode, which looks before the range too.
    std::vector<unsigned> modes = {0};
    if (cf_unicode_version() != nullptr) {
        modes.push_back(CF_UNICODE);
    }
    for (const unsigned flags : modes) {
        cf_options options = threads_option(1);
        options.flags = flags;
        for (const auto &c : cases) {
            FrequencyCounter table;
            init_frequency_counter(&table);
            cf_error error{};
            EXPECT_EQ(cf_count_file_range(&table, file.c_str(), c.offset, c.length, &options, &error), CF_OK)
                << c.offset << "+" << c.length << ", flags " << flags << ": " << error.message;
            EXPECT_EQ(take(table), c.expected) << c.offset << "+" << c.length << ", flags " << flags;
        }
    }
    // A file of /proc says its size is 0, yet has bytes to read.
    if (access("/proc/self/comm", R_OK) == 0) {
        FrequencyCounter whole;
        init_frequency_counter(&whole);
        ASSERT_EQ(cf_count_file(&whole, "/proc/self/comm", nullptr), CF_OK);
        FrequencyCounter range;
        init_frequency_counter(&range);
        EXPECT_EQ(cf_count_file_range(&range, "/proc/self/comm", 0, ULLONG_MAX, nullptr, nullptr), CF_OK);
        EXPECT_FALSE(records_of(whole).empty());
        EXPECT_EQ(take(range), take(whole));
    }
    FrequencyCounter table;
    init_frequency_counter(&table);
    cf_error error{};
    const std::string missing = dir.file("missing");
    EXPECT_EQ(cf_count_file_range(&table, missing.c_str(), 0, 10, nullptr, &error), CF_ERROR_OPEN);
    EXPECT_EQ(error.system_error, ENOENT);
    EXPECT_EQ(error.message, "Erreur : Impossible d'ouvrir le fichier " + missing + ".");
    EXPECT_EQ(cf_count_file_range(&table, dir.path().c_str(), 0, 10, nullptr, &error), CF_ERROR_READ);
    EXPECT_EQ(error.system_error, EISDIR);
    cf_options unknown = threads_option(1);
    unknown.flags = 0x40000000U;
    EXPECT_EQ(cf_count_file_range(&table, file.c_str(), 0, 10, &unknown, &error), CF_ERROR_UNSUPPORTED);
    EXPECT_EQ(table.count, 0);
}

// The table that cf_count_files leaves on `threads` threads.
Records on_threads(const std::vector<std::string> &files, unsigned threads, const Records &before = {},
                   cf_status status = CF_OK) {
    std::vector<const char *> names(files.size());
    std::transform(files.begin(), files.end(), names.begin(), [](const std::string &f) { return f.c_str(); });
    FrequencyCounter table = make_table(before);
    const cf_options options = threads_option(threads);
    EXPECT_EQ(cf_count_files(&table, names.data(), names.size(), &options, nullptr), status) << threads << " threads";
    return take(table);
}

class Parallel : public testing::Test {
protected:
    TempDir dir;
};

TEST_F(Parallel, FilesGiveTheOneThreadTableOnAnyNumberOfThreads) {
    // A file of several pieces, a long token across a piece's end, empty
    // and tiny files, and one shorter than the thread count.
    std::vector<std::string> files;
    const std::string texts[] = {tricky_text(2, 120000), "",   "a", std::string(3 << 19, 'T') + " t", " ",
                                 tricky_text(3, 3000),   "b a"};
    for (std::size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
        files.push_back(dir.file("f" + std::to_string(i)));
        write_file(files.back(), texts[i]);
    }
    const Records prefilled = {{"the", 2}, {"a", 1}, {"the", 7}, {std::string(120, 'q'), 1}};
    for (const Records &before : {Records{}, prefilled}) {
        const Records expected = one_thread_table(files, before);
        for (unsigned threads = 1; threads <= 17; ++threads) {
            ASSERT_EQ(on_threads(files, threads, before), expected) << threads << " threads";
        }
        EXPECT_EQ(on_threads(files, 0, before), expected) << "the online processors";
    }
    // Each file alone, and the large one twice.
    for (const std::string &file : files) {
        EXPECT_EQ(on_threads({file}, 5), one_thread_table({file})) << file;
    }
    EXPECT_EQ(on_threads({files[0], files[0]}, 16), one_thread_table({files[0], files[0]}));
}

TEST_F(Parallel, AMillionDistinctWords) {
    std::string text;
    for (int i = 0; i < 1000000; ++i) {
        text += "w" + std::to_string(static_cast<long long>(i) * 7919 % 1000003) + (i % 3 == 0 ? " W1 " : "\n");
    }
    const std::string file = dir.file("wide");
    write_file(file, text);
    const Records expected = one_thread_table({file});
    ASSERT_GE(expected.size(), 1000000U);
    for (const unsigned threads : {2U, 15U}) {
        EXPECT_EQ(on_threads({file}, threads), expected) << threads << " threads";
    }
}

TEST_F(Parallel, AFailingFileEndsTheCountAfterTheFilesBefore) {
    const std::string first = dir.file("first");
    const std::string last = dir.file("last");
    write_file(first, tricky_text(4, 200000));
    write_file(last, "never counted");
    const Records before_failure = one_thread_table({first});
    for (const std::string &bad : {dir.file("missing"), dir.path()}) {
        const std::vector<const char *> names = {first.c_str(), bad.c_str(), last.c_str()};
        for (const unsigned threads : {1U, 3U, 16U}) {
            FrequencyCounter table;
            init_frequency_counter(&table);
            cf_error error{};
            const cf_options options = threads_option(threads);
            const cf_status status = cf_count_files(&table, names.data(), names.size(), &options, &error);
            const bool missing = bad != dir.path();
            EXPECT_EQ(status, missing ? CF_ERROR_OPEN : CF_ERROR_READ);
            EXPECT_EQ(error.system_error, missing ? ENOENT : EISDIR);
            EXPECT_EQ(error.message, std::string(missing ? "Erreur : Impossible d'ouvrir le fichier "
                                                         : "Erreur : Impossible de lire le fichier ") +
                                         bad + ".");
            EXPECT_EQ(take(table), before_failure) << bad << ", " << threads << " threads";
        }
    }
    // An overflow stops at the very token that overflows, as on one thread.
    const Records full = {{"a", INT_MAX - 3}};
    FrequencyCounter one = make_table(full);
    EXPECT_EQ(cf_count_file(&one, first.c_str(), nullptr), CF_ERROR_OVERFLOW);
    const Records expected = take(one);
    EXPECT_EQ(on_threads({first}, 8, full, CF_ERROR_OVERFLOW), expected);
}

// The failing file's index is the one where a count of one file after the
// other stops: the first that fails, among small files that share a piece
// and files cut into ranges. Failures about no file, and success, leave it.
TEST_F(Parallel, TheFailedFileIsTheFirstInOrderThatFails) {
    const std::string big = dir.file("big");
    std::string bees;
    for (int i = 0; i < 1500000; ++i) {
        bees += "b ";
    }
    write_file(big, bees);  // ranges of its own, whatever the pieces
    const std::vector<std::string> files = {dir.file("f0"), big, dir.file("f2"), dir.file("f3"), dir.file("f4")};
    write_file(files[0], "a b\n");
    write_file(files[2], "c a a a\n");
    write_file(files[3], "a a\n");
    write_file(files[4], "d\n");
    const std::string missing = dir.file("missing");
    constexpr std::size_t kLeft = 99;  // the index as the caller set it
    struct Case {
        std::vector<std::pair<std::size_t, std::string>> replaced;  // files taking the place of others
        Records before;                                             // the table the count adds to
        cf_status status;
        std::size_t failed;
    };
    const Case cases[] = {
        {{}, {}, CF_OK, kLeft},
        {{{0, missing}}, {}, CF_ERROR_OPEN, 0},
        {{{2, missing}}, {}, CF_ERROR_OPEN, 2},
        {{{4, missing}}, {}, CF_ERROR_OPEN, 4},
        {{{1, missing}}, {}, CF_ERROR_OPEN, 1},
        {{{2, missing}, {3, dir.path()}}, {}, CF_ERROR_OPEN, 2},
        {{{0, dir.path()}, {3, missing}}, {}, CF_ERROR_READ, 0},
        {{{1, dir.path()}, {2, missing}}, {}, CF_ERROR_READ, 1},
        {{{3, missing}, {4, missing}}, {}, CF_ERROR_OPEN, 3},
        // The third "a" of f2 passes INT_MAX; a piece's table merged whole
        // would pass it in any file of the piece.
        {{}, {{"a", INT_MAX - 3}}, CF_ERROR_OVERFLOW, 2},
        {{}, {{"a", INT_MAX - 2}, {"d", INT_MAX}}, CF_ERROR_OVERFLOW, 2},
        {{{0, missing}}, {{"a", INT_MAX}}, CF_ERROR_OPEN, 0},
        {{}, {{"d", INT_MAX}}, CF_ERROR_OVERFLOW, 4},
    };
    for (const Case &c : cases) {
        std::vector<std::string> run = files;
        for (const auto &[at, name] : c.replaced) {
            run[at] = name;
        }
        std::vector<const char *> names(run.size());
        std::transform(run.begin(), run.end(), names.begin(), [](const std::string &f) { return f.c_str(); });
        for (const unsigned threads : {1U, 4U}) {
            FrequencyCounter table = make_table(c.before);
            cf_options options = threads_option(threads);
            std::size_t failed = kLeft;
            options.failed_file = &failed;
            const cf_status status = cf_count_files(&table, names.data(), names.size(), &options, nullptr);
            EXPECT_EQ(std::make_pair(status, failed), std::make_pair(c.status, c.failed))
                << "case " << (&c - cases) << ", " << threads << " threads";
            cf_release(&table);
        }
    }
    // A misused call, and a caller whose options end before the field.
    const char *with_null[] = {files[0].c_str(), nullptr};
    const char *with_missing[] = {missing.c_str()};
    FrequencyCounter table;
    init_frequency_counter(&table);
    cf_options options = threads_option(4);
    std::size_t failed = kLeft;
    options.failed_file = &failed;
    EXPECT_EQ(cf_count_files(&table, with_null, 2, &options, nullptr), CF_ERROR_MISUSE);
    options.size = offsetof(cf_options, failed_file);
    EXPECT_EQ(cf_count_files(&table, with_missing, 1, &options, nullptr), CF_ERROR_OPEN);
    EXPECT_EQ(failed, kLeft);
    cf_release(&table);
}

// A file is opened once and all its ranges read from that one open file:
// one that another file replaces, or that is removed, once the count has
// begun (here at its first progress call) is counted as it was.
TEST_F(Parallel, AFileRenamedOverOrRemovedDuringTheCountIsCountedAsItWas) {
    const std::string counted = dir.file("counted");
    const std::string other = dir.file("other");
    const std::string text = tricky_text(8, 400000);
    write_file(counted, text);
    const Records expected = one_thread_table({counted});
    struct Change {
        std::string counted, other;
        bool remove;
        int calls = 0;
        static void on_progress(void *self, unsigned long long /*bytes*/) {
            auto *change = static_cast<Change *>(self);
            if (change->calls++ == 0) {
                EXPECT_EQ(change->remove ? unlink(change->counted.c_str())
                                         : rename(change->other.c_str(), change->counted.c_str()),
                          0);
            }
        }
    };
    for (const bool remove : {false, true}) {
        write_file(counted, text);
        write_file(other, "other words " + tricky_text(9, 300000));
        Change change{counted, other, remove};
        cf_options options = threads_option(4);
        options.progress = &Change::on_progress;
        options.progress_context = &change;
        const char *names[] = {counted.c_str()};
        FrequencyCounter table;
        init_frequency_counter(&table);
        cf_error error{};
        EXPECT_EQ(cf_count_files(&table, names, 1, &options, &error), CF_OK) << error.message;
        EXPECT_GT(change.calls, 1);
        EXPECT_EQ(take(table), expected) << (remove ? "removed" : "replaced");
    }
}

// Many files cut into ranges need few descriptors at once: those of the
// pieces in flight. (In the default build these files are small, and go to
// the threads whole.)
TEST_F(Parallel, MoreFilesThanDescriptorsAreCounted) {
    std::vector<std::string> files;
    for (int i = 0; i < 300; ++i) {
        files.push_back(dir.file("f" + std::to_string(i)));
        write_file(files.back(), tricky_text(static_cast<unsigned>(i), 700));
    }
    const Records expected = one_thread_table(files);
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = 40;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const Records got = on_threads(files, 4);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(got, expected);
}

// Counts a stream fed with `text` through a real pipe by another thread.
Records through_pipe(const std::string &text, unsigned threads, cf_status status = CF_OK) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = write(fds[1], text.data() + done, std::min<std::size_t>(text.size() - done, 65536));
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        close(fds[1]);
    });
    std::FILE *stream = fdopen(fds[0], "r");
    FrequencyCounter table;
    init_frequency_counter(&table);
    const cf_options options = threads_option(threads);
    EXPECT_EQ(cf_count_stream_ex(&table, stream, "pipe", &options, nullptr), status);
    std::fclose(stream);
    writer.join();
    return take(table);
}

TEST(ParallelStream, APipeGivesTheOneThreadTable) {
    const std::string texts[] = {
        tricky_text(5, 300000),
        "",
        "   ",
        // A token longer than a piece, then more, and one at the very end.
        "head " + std::string(3 << 20, 'K') + std::string("\0x", 2) + " mid\n" + std::string(5 << 20, 'E'),
    };
    for (const std::string &text : texts) {
        const Records expected = text_table(text);
        for (const unsigned threads : {1U, 2U, 3U, 8U, 17U}) {
            ASSERT_EQ(through_pipe(text, threads), expected) << threads << " threads, " << text.size() << " bytes";
        }
    }
}

#ifdef F_SETPIPE_SZ
// On threads the reader grows a pipe's buffer, so that the writer need not
// wait for it at every 64 KiB; one thread leaves the pipe as it is.
TEST(ParallelStream, ThreadsWidenAPipeOneThreadDoesNot) {
    for (const unsigned threads : {1U, 4U}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const int before = fcntl(fds[0], F_GETPIPE_SZ);
        ASSERT_EQ(write(fds[1], "a b a\n", 6), 6);
        close(fds[1]);
        std::FILE *stream = fdopen(fds[0], "r");
        FrequencyCounter table;
        init_frequency_counter(&table);
        const cf_options options = threads_option(threads);
        EXPECT_EQ(cf_count_stream_ex(&table, stream, "pipe", &options, nullptr), CF_OK);
        EXPECT_EQ(take(table), (Records{{"a", 2}, {"b", 1}}));
        const int after = fcntl(fileno(stream), F_GETPIPE_SZ);
        if (threads == 1) {
            EXPECT_EQ(after, before);
        } else if (fcntl(fileno(stream), F_SETPIPE_SZ, 1 << 20) >= 0) {
            EXPECT_EQ(after, 1 << 20);  // the system allows it
        }
        std::fclose(stream);
    }
}
#endif

TEST(ParallelStream, AReadErrorKeepsWhatOneThreadKeeps) {
    const std::string data = tricky_text(6, 200000) + " cut-short-tok";
    std::string one_copy = data;
    std::FILE *one = cf_test::failing_stream(&one_copy);
    FrequencyCounter table;
    init_frequency_counter(&table);
    cf_error error{};
    EXPECT_EQ(cf_count_stream(&table, one, "s", nullptr, nullptr, &error), CF_ERROR_READ);
    std::fclose(one);
    const Records expected = take(table);
    for (const unsigned threads : {2U, 9U}) {
        std::string copy = data;
        std::FILE *stream = cf_test::failing_stream(&copy);
        const cf_options options = threads_option(threads);
        EXPECT_EQ(cf_count_stream_ex(&table, stream, "s", &options, &error), CF_ERROR_READ);
        std::fclose(stream);
        EXPECT_EQ(error.system_error, EIO);
        EXPECT_EQ(error.message, std::string("Erreur : Impossible de lire le fichier s."));
        EXPECT_EQ(take(table), expected) << threads << " threads";
    }
}

// The progress function is called one call at a time, with totals that
// never fall, ending at every byte read.
struct ProgressLog {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<unsigned long long> totals;
    static void report(void *context, unsigned long long bytes) {
        auto *log = static_cast<ProgressLog *>(context);
        if (log->inside.fetch_add(1) != 0) {
            log->overlapped = true;
        }
        log->totals.push_back(bytes);
        std::this_thread::yield();
        log->inside.fetch_sub(1);
    }
    void expect_sound(unsigned long long bytes) const {
        EXPECT_FALSE(overlapped);
        ASSERT_FALSE(totals.empty());
        EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
        EXPECT_EQ(totals.back(), bytes);
    }
};

// Each byte counts once, however many ranges read it: a range reads on past
// its end to finish its last token, which the next ones skip.
TEST_F(Parallel, ProgressAddsUpTheBytesOfAllThreads) {
    const std::string big = dir.file("big");
    const std::string token = dir.file("token");
    const std::string small = dir.file("small");
    const std::string text = tricky_text(7, 600000);
    write_file(big, text);
    write_file(token, "a " + std::string(3 << 20, 'T') + " b");
    write_file(small, "a b c");
    const std::vector<const char *> names = {big.c_str(), token.c_str(), small.c_str()};
    for (const unsigned threads : {1U, 4U, 6U}) {
        ProgressLog log;
        cf_options options = threads_option(threads);
        options.progress = &ProgressLog::report;
        options.progress_context = &log;
        FrequencyCounter table;
        init_frequency_counter(&table);
        EXPECT_EQ(cf_count_files(&table, names.data(), names.size(), &options, nullptr), CF_OK);
        cf_release(&table);
        log.expect_sound(text.size() + (3 << 20) + 4 + 5);
    }
    // A range's own progress: the bytes of the range alone.
    for (const unsigned long long offset : {0ULL, 1ULL, 10ULL, 1000ULL}) {
        ProgressLog log;
        cf_options options = threads_option(1);
        options.progress = &ProgressLog::report;
        options.progress_context = &log;
        FrequencyCounter table;
        init_frequency_counter(&table);
        EXPECT_EQ(cf_count_file_range(&table, token.c_str(), offset, 100, &options, nullptr), CF_OK);
        cf_release(&table);
        log.expect_sound(100);
    }
    ProgressLog log;
    std::FILE *stream = std::fopen(big.c_str(), "r");
    cf_options options = threads_option(4);
    options.progress = &ProgressLog::report;
    options.progress_context = &log;
    FrequencyCounter table;
    init_frequency_counter(&table);
    EXPECT_EQ(cf_count_stream_ex(&table, stream, nullptr, &options, nullptr), CF_OK);
    std::fclose(stream);
    cf_release(&table);
    log.expect_sound(text.size());
}

// Says to stop from its `after`-th call on.
struct StopAfter {
    std::atomic<int> calls{0};
    int after;
    static int asked(void *self) {
        auto *stop = static_cast<StopAfter *>(self);
        return stop->calls.fetch_add(1) >= stop->after ? 1 : 0;
    }
};

TEST_F(Parallel, AnInterruptStopsTheCountWithATableOfTheTokensBefore) {
    // Distinct words in order: a table of the tokens before some token is
    // the first records of the whole table.
    std::vector<std::string> files;
    for (const char *prefix : {"a", "b"}) {
        std::string text;
        for (int i = 0; i < 500000; ++i) {
            text += prefix + std::to_string(i) + (i % 9 == 0 ? "\n" : " ");
        }
        files.push_back(dir.file(prefix));
        write_file(files.back(), text);
    }
    const std::vector<const char *> names = {files[0].c_str(), files[1].c_str()};
    const Records whole = one_thread_table(files);
    for (const unsigned threads : {1U, 4U}) {
        for (const int after : {0, 5, 1 << 30}) {
            StopAfter stop;
            stop.after = after;
            cf_options options = threads_option(threads);
            options.interrupt = &StopAfter::asked;
            options.interrupt_context = &stop;
            FrequencyCounter table;
            init_frequency_counter(&table);
            cf_error error{};
            const cf_status status = cf_count_files(&table, names.data(), names.size(), &options, &error);
            const Records got = take(table);
            if (after == 1 << 30) {
                EXPECT_EQ(status, CF_OK);
                EXPECT_EQ(got, whole);
                continue;
            }
            EXPECT_EQ(status, CF_ERROR_INTERRUPTED) << threads << " threads, stop after " << after;
            EXPECT_STREQ(error.message, "Erreur : comptage interrompu.");
            EXPECT_EQ(error.system_error, 0);
            ASSERT_LT(got.size(), whole.size() / 2) << threads << " threads, stop after " << after;
            EXPECT_EQ(got, Records(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(got.size())));
        }
    }
    // A text in memory stops as a file does.
    const std::string text = cf_test::read_file(files[0]);
    const Records text_whole = text_table(text);
    for (const int after : {0, 3}) {
        StopAfter stop;
        stop.after = after;
        cf_options options = threads_option(1);
        options.interrupt = &StopAfter::asked;
        options.interrupt_context = &stop;
        FrequencyCounter table;
        init_frequency_counter(&table);
        EXPECT_EQ(cf_count_text_ex(&table, text.data(), text.size(), &options, nullptr), CF_ERROR_INTERRUPTED);
        const Records got = take(table);
        ASSERT_LT(got.size(), text_whole.size() / 2) << "stop after " << after;
        EXPECT_EQ(got, Records(text_whole.begin(), text_whole.begin() + static_cast<std::ptrdiff_t>(got.size())));
    }
}

TEST_F(Parallel, MisuseAndUnknownFlagsAreRefused) {
    FrequencyCounter table;
    init_frequency_counter(&table);
    const char *names[] = {"a", nullptr};
    EXPECT_EQ(cf_count_files(nullptr, names, 1, nullptr, nullptr), CF_ERROR_MISUSE);
    EXPECT_EQ(cf_count_files(&table, nullptr, 1, nullptr, nullptr), CF_ERROR_MISUSE);
    EXPECT_EQ(cf_count_files(&table, names, 2, nullptr, nullptr), CF_ERROR_MISUSE);
    EXPECT_EQ(cf_count_files(&table, nullptr, 0, nullptr, nullptr), CF_OK);
    EXPECT_EQ(cf_count_stream_ex(&table, nullptr, nullptr, nullptr, nullptr), CF_ERROR_MISUSE);
    EXPECT_EQ(cf_count_file_range(&table, nullptr, 0, 1, nullptr, nullptr), CF_ERROR_MISUSE);
    cf_options unknown = threads_option(2);
    unknown.flags = 0x40000000U;
    EXPECT_EQ(cf_count_files(&table, names, 1, &unknown, nullptr), CF_ERROR_UNSUPPORTED);
    EXPECT_EQ(cf_count_stream_ex(&table, stdin, nullptr, &unknown, nullptr), CF_ERROR_UNSUPPORTED);
    // Options from an older caller: only the fields its size covers are read.
    unknown.size = offsetof(cf_options, flags);
    EXPECT_EQ(cf_count_files(&table, nullptr, 0, &unknown, nullptr), CF_OK);
    EXPECT_EQ(table.count, 0);
}

}  // namespace

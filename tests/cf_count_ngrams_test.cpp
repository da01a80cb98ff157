// cf-count --ngrams end to end: the built program run in a scratch folder,
// the exact bytes of its output, its messages and its exit status; saved
// n-gram tables merged back in every format.
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using cf_test::read_file;
using cf_test::TempDir;
using cf_test::write_file;

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;
};

// Runs `cf-count ARGS` (a shell command line) in `dir`, standard input from
// .in when `input` is given, else /dev/null.
Outcome run(const TempDir &dir, const std::string &args, const std::string *input = nullptr) {
    if (input != nullptr) {
        write_file(dir.file(".in"), *input);
    }
    const std::string line = "cd '" + dir.path() + "' && '" CF_COUNT_PATH "' " + args +
                             (input ? " < .in" : " < /dev/null") + " > .out 2> .err";
    const int raw = std::system(line.c_str());
    Outcome outcome;
    outcome.out = read_file(dir.file(".out"));
    outcome.err = read_file(dir.file(".err"));
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return outcome;
}

class CfCountNgrams : public testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        write_file(dir.file("a.txt"), "The cat sat on the mat. The cat ran!\n");
        write_file(dir.file("b.txt"), "cat -- sat\n");
        write_file(dir.file("stop.txt"), "The\non,\n");
    }
};

TEST_F(CfCountNgrams, CountsTheNgramsAsked) {
    const struct {
        std::string args;
        std::string out;
    } cases[] = {
        {"--ngrams=2 a.txt", "the cat 2\ncat ran 1\ncat sat 1\nmat the 1\non the 1\nsat on 1\nthe mat 1\n"},
        {"-g 2 -n 1 a.txt", "the cat 2\n"},
        {"-g3 --sort=first -n 2 a.txt", "the cat sat 1\ncat sat on 1\n"},
        {"--ngrams=1-2 --sort=first -n 4 a.txt", "the 3\nthe cat 2\ncat 2\ncat sat 1\n"},
        // Stop words leave the sequence first; the empty word is no word.
        {"-g 2 -s stop.txt --sort=first a.txt b.txt", "cat sat 2\nsat mat 1\nmat cat 1\ncat ran 1\n"},
        // No n-gram spans two inputs; b.txt alone has one bigram.
        {"-g 2 --sort=first b.txt b.txt", "cat sat 2\n"},
        {"-g 2 -j 1 --sort=first b.txt - b.txt", "cat sat 2\nx y 1\n"},
        {"-g 5 b.txt", ""},
        {"-g 2 --format=csv -n 1 a.txt", "word,count\r\nthe cat,2\r\n"},
        {"-g 2 --format=jsonl -n 1 a.txt", "{\"word\": \"the cat\", \"count\": 2}\n"},
    };
    const std::string input = "x y\n";
    for (const auto &c : cases) {
        const Outcome o = run(dir, c.args, &input);
        EXPECT_EQ(o.out, c.out) << c.args;
        EXPECT_EQ(o.err, "") << c.args;
        EXPECT_EQ(o.status, 0) << c.args;
    }
}

TEST_F(CfCountNgrams, ThreadsNeverChangeTheOutput) {
    // Over 2 MiB, so that it is cut into ranges, the cuts inside n-grams.
    std::string text;
    for (long long i = 0; i < 500000; ++i) {
        text += "w" + std::to_string(i * 7919 % 997) + (i % 13 == 0 ? " the\n" : " ");
    }
    ASSERT_GT(text.size(), 2U << 20);
    write_file(dir.file("big.txt"), text);
    const std::string one = run(dir, "-j 1 -g 1-3 --sort=first -s stop.txt big.txt a.txt").out;
    ASSERT_GT(one.size(), 40000U);
    for (const char *jobs : {"2", "5", "16"}) {
        EXPECT_EQ(run(dir, std::string("-j ") + jobs + " -g 1-3 --sort=first -s stop.txt big.txt a.txt").out, one)
            << jobs;
    }
}

TEST_F(CfCountNgrams, OrdersOutsideOneToEightAreUsageErrors) {
    for (const char *arg : {"0", "9", "3-2", "1-9", "x", "2-", "-3", "1-", "12", ""}) {
        const Outcome o = run(dir, std::string("--ngrams='") + arg + "' a.txt");
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, std::string("cf-count: invalid n-gram orders: '") + arg +
                             "' (N or M-N, from 1 to 8)\nTry 'cf-count --help' for more information.\n")
            << arg;
        EXPECT_EQ(o.status, 2) << arg;
    }
    const Outcome missing = run(dir, "a.txt -g");
    EXPECT_EQ(missing.err,
              "cf-count: option requires an argument -- 'g'\nTry 'cf-count --help' for more information.\n");
    EXPECT_EQ(missing.status, 2);
}

// --summary counts the keys: n-grams counted and distinct, and the bytes
// read, on any number of threads.
TEST_F(CfCountNgrams, SummaryCountsTheNgrams) {
    write_file(dir.file("s.txt"), "a b c a b\n");
    write_file(dir.file("t.txt"), "x y\n");
    for (const char *jobs : {"1", "4"}) {
        const Outcome o = run(dir, std::string("-j ") + jobs + " --summary -g 2 s.txt t.txt");
        EXPECT_EQ(o.out, "4 3 10 s.txt\n1 1  4 t.txt\n5 4 14 total\n") << jobs;
        EXPECT_EQ(o.status, 0);
    }
    EXPECT_EQ(run(dir, "--summary -g 1-2 s.txt").out, "9 6 10 s.txt\n");
}

// Saved tables of keys that hold blanks, digits, commas and quotes read back
// in every format: merging the parts gives the table of the whole.
TEST_F(CfCountNgrams, MergeOfSavedNgramTablesInEveryFormatEqualsTheWhole) {
    write_file(dir.file("p1.txt"), "verse 12 3 verse 12 3 \"said\" he, then\n");
    write_file(dir.file("p2.txt"), "verse 12 3 4 5 a\\b \xff end\n");
    // Saved in count order, so merged in that order: compared in count order.
    const std::string whole = run(dir, "-g 1-3 p1.txt p2.txt").out;
    ASSERT_NE(whole.find("verse 12 3 "), std::string::npos);
    for (const char *format : {"plain", "tsv", "csv", "json", "jsonl"}) {
        const std::string f = std::string("--format=") + format;
        ASSERT_EQ(run(dir, "-g 1-3 " + f + " p1.txt -o s1").status, 0);
        ASSERT_EQ(run(dir, "-g 1-3 " + f + " p2.txt -o s2").status, 0);
        const Outcome merged = run(dir, "--merge s1 s2");
        EXPECT_EQ(merged.out, whole) << format;
        EXPECT_EQ(merged.err, "") << format;
    }
}

TEST_F(CfCountNgrams, MergeTakesKeysOfUpToEightWordsOf99Bytes) {
    const std::string w(99, 'w');
    std::string longest = w;
    for (int i = 1; i < 8; ++i) {
        longest += " " + w;
    }
    ASSERT_EQ(longest.size(), 8U * 99 + 7);
    write_file(dir.file("long.txt"), longest + "\n");
    const Outcome counted = run(dir, "-g 8 long.txt -o saved");
    ASSERT_EQ(counted.status, 0);
    EXPECT_EQ(read_file(dir.file("saved")), longest + " 1\n");
    for (const char *format : {"plain", "csv", "json"}) {
        ASSERT_EQ(run(dir, std::string("-g 8 --format=") + format + " long.txt -o saved").status, 0);
        EXPECT_EQ(run(dir, "--merge saved saved").out, longest + " 2\n") << format;
    }
    const struct {
        std::string line;
        std::string reason;
    } malformed[] = {
        {"a  b 1\n", "word holds whitespace or a NUL byte"},
        {" a 1\n", "word holds whitespace or a NUL byte"},
        {"a b  1\n", "word holds whitespace or a NUL byte"},
        {"a b c d e f g h i 1\n", "word holds whitespace or a NUL byte"},
        {"a " + std::string(100, 'x') + " 1\n", "word longer than 99 bytes"},
        {longest + "w 1\n", "word longer than 99 bytes"},
    };
    for (const auto &m : malformed) {
        write_file(dir.file("bad"), m.line);
        const Outcome o = run(dir, "--merge bad");
        EXPECT_EQ(o.err, "cf-count: bad:1: " + m.reason + "\n") << m.line;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.status, 1);
    }
}

}  // namespace

// cf-count in the Unicode mode, its default, and by word boundaries, end to end: the built program run in a scratch
// folder on excerpts of German, Spanish and Russian fortunes (tests/unicode/) and on small inputs, its exact output,
// messages and exit status checked.
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "compt_frequence.h"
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

// Runs cf-count with the shell words `args` in `dir`.
Outcome run(const TempDir &dir, const std::string &args) {
    const std::string line = "cd '" + dir.path() + "' && exec '" CF_COUNT_PATH "' " + args + " > .stdout 2> .stderr";
    const int status = std::system(line.c_str());
    Outcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = read_file(dir.file(".stdout"));
    outcome.err = read_file(dir.file(".stderr"));
    return outcome;
}

// The count of `word` in cf-count's lines, or -1.
int count_of(const std::string &lines, const std::string &word) {
    const std::string start = word + " ";
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = lines.find('\n', at);
        const std::string line = lines.substr(at, end - at);
        if (line.compare(0, start.size(), start) == 0) {
            return static_cast<int>(std::strtol(line.c_str() + start.size(), nullptr, 10));
        }
        at = end == std::string::npos ? lines.size() : end + 1;
    }
    return -1;
}

class UnicodeCfCount : public testing::Test {
protected:
    void SetUp() override {
        if (cf_unicode_version() == nullptr) {
            GTEST_SKIP() << "built without the Unicode mode";
        }
    }
    TempDir dir;
};

TEST_F(UnicodeCfCount, FoldsTheWordsOfAnyInputAndItsStopWords) {
    write_file(dir.file("in.txt"),
               "\303\211t\303\251 \303\251t\303\251\343\200\200\303\211T\303\211, Stra\303\237e\n"
               "STRASSE \342\200\234quoted\342\200\235 cafe\314\201 caf\303\251\302\240x\377\n");
    write_file(dir.file("stop.txt"), "X\377 QUOTED");
    // The Unicode mode is the default; of the options that choose a rule,
    // the last one counts.
    for (const char *rule :
         {"", "-u", "--unicode", "--words=unicode", "--ascii -u", "--words=boundaries --words unicode"}) {
        const Outcome plain = run(dir, std::string(rule) + " in.txt");
        EXPECT_EQ(plain.out, "\303\251t\303\251 3\ncaf\303\251 2\nstrasse 2\nquoted 1\nx\377 1\n") << rule;
        EXPECT_EQ(plain.err, "") << rule;
        EXPECT_EQ(plain.status, 0) << rule;
        const Outcome filtered = run(dir, std::string(rule) + " -s stop.txt < in.txt");
        EXPECT_EQ(filtered.out, "\303\251t\303\251 3\ncaf\303\251 2\nstrasse 2\n") << rule;
        EXPECT_EQ(filtered.status, 0) << rule;
    }
    // By the byte rule the bytes stay as they are, the stop words too.
    for (const char *rule : {"--ascii", "--words=ascii", "-u --words=ascii"}) {
        const Outcome bytes = run(dir, std::string(rule) + " -s stop.txt in.txt");
        EXPECT_EQ(count_of(bytes.out, "\303\211t\303\251"), 1) << rule;
        EXPECT_EQ(count_of(bytes.out, "quoted"), -1) << rule;
        EXPECT_EQ(count_of(bytes.out, "\342\200\234quoted\342\200\235"), 1) << rule;
        EXPECT_EQ(bytes.status, 0) << rule;
    }
}

// -u -j N prints what -u -j 1 prints, for a file cut into ranges and for
// a pipe cut into pieces: the excerpts, again and again, with separators
// beyond ASCII in place of their spaces.
TEST_F(UnicodeCfCount, ThreadsPrintWhatOneThreadPrints) {
    const std::string fixtures = CF_UNICODE_FIXTURES;
    std::string text;
    for (const char *name : {"/de.txt", "/es.txt", "/ru.txt"}) {
        text += read_file(fixtures + name);
    }
    std::string big;
    int copies = 0;
    for (int i = 0; big.size() < (3U << 20); copies = ++i) {
        std::string copy = text;
        static const char *const kSpaces[] = {"\xc2\xa0", "\xe3\x80\x80", "\xe2\x80\xa8", " "};
        for (std::size_t at = copy.find(' '); at != std::string::npos; at = copy.find(' ', at + 3)) {
            copy.replace(at, 1, kSpaces[(at + static_cast<std::size_t>(i)) % 4]);
        }
        big += copy;
    }
    write_file(dir.file("big.txt"), big);
    const Outcome one = run(dir, "-u -j 1 big.txt");
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(count_of(one.out, "strasse"), 10 * copies);  // folded, and split at the separators
    for (const char *args : {"-u -j 4 big.txt", "-u -j 13 big.txt", "-u -j 4 - < big.txt"}) {
        const Outcome many = run(dir, args);
        EXPECT_EQ(many.status, 0) << args;
        EXPECT_EQ(many.err, "") << args;
        EXPECT_EQ(many.out, one.out) << args;
    }
}

// Counts checked by hand in the excerpts.
TEST_F(UnicodeCfCount, CountsOfRealText) {
    const std::string fixtures = CF_UNICODE_FIXTURES;
    const Outcome folded = run(dir, fixtures + "/de.txt " + fixtures + "/es.txt " + fixtures + "/ru.txt");
    ASSERT_EQ(folded.status, 0) << folded.err;
    const Outcome bytes = run(dir, "--ascii " + fixtures + "/de.txt " + fixtures + "/es.txt " + fixtures + "/ru.txt");
    const struct {
        const char *word;
        int count;
        const char *as_bytes;  // the byte rule's word of most of them
        int bytes_count;
    } cases[] = {
        {"strasse", 10, "stra\303\237e", 10},                // "Straße?" ten times
        {"\303\274berquerte", 10, "\303\274berquerte", 10},  // already lower case
        {"abre", 4, "abre", 3},                              // "Abre" three times, "¡Abre" once
        {"\321\202\321\200\321\203\320\264", 7, "\320\242\321\200\321\203\320\264", 5},  // "Труд" 5, "труд" 2
        {"\320\262\320\270\320\272\321\202\320\276\321\200", 2, "\320\222\320\270\320\272\321\202\320\276\321\200", 2},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(count_of(folded.out, c.word), c.count) << c.word;
        EXPECT_EQ(count_of(bytes.out, c.as_bytes), c.bytes_count) << c.as_bytes;
    }
}

TEST(UnicodeCfCountHelp, OneLineSaysWhatTheOptionChanges) {
    TempDir dir;
    const Outcome help = run(dir, "--help");
    EXPECT_NE(help.out.find("\n      --ascii            the same as --words=ascii\n"
                            "  -u, --unicode          the same as --words=unicode\n"),
              std::string::npos);
}

TEST(UnicodeCfCountWithout, ABuildWithoutTheModeRefusesIt) {
    if (cf_unicode_version() != nullptr) {
        GTEST_SKIP() << "built with the Unicode mode";
    }
    TempDir dir;
    write_file(dir.file("in.txt"), "Caf\303\251");
    for (const char *rule : {"-u", "--words=unicode"}) {
        const Outcome outcome = run(dir, std::string(rule) + " in.txt");
        EXPECT_EQ(outcome.out, "") << rule;
        EXPECT_EQ(outcome.err, "cf-count: --words=unicode: this build has no Unicode mode\n") << rule;
        EXPECT_EQ(outcome.status, 1) << rule;
    }
    // Unless asked for, the byte rule stands in.
    const Outcome outcome = run(dir, "in.txt");
    EXPECT_EQ(outcome.out, "caf\303\251 1\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
}

}  // namespace

// --words=boundaries as cf-count hands it to the library: the text and the
// stop words cut at word boundaries, no empty word, on any number of
// threads.
TEST(BoundariesCfCount, CutsAtWordBoundariesTextAndStopWords) {
    if (cf_icu_version() == nullptr) {
        GTEST_SKIP() << "built without the word-boundary rule";
    }
    TempDir dir;
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "L'Homme\342\200\224LA dit-il, 3.14 -- \302\253 \303\211t\303\251 \302\273\n";
    }
    write_file(dir.file("in.txt"), text);
    write_file(dir.file("stop.txt"), "DIT-IL");
    const Outcome all = run(dir, "--words=boundaries --keep-empty -j 1 in.txt");
    EXPECT_EQ(all.out, "3.14 20000\ndit 20000\nil 20000\nl'homme 20000\nla 20000\n\303\251t\303\251 20000\n");
    EXPECT_EQ(all.err, "");
    EXPECT_EQ(all.status, 0);
    for (const char *args :
         {"-u --words=boundaries -s stop.txt -j 1 in.txt", "--words=boundaries -s stop.txt -j 7 in.txt",
          "--words=boundaries -s stop.txt -j 3 - < in.txt"}) {
        const Outcome filtered = run(dir, args);
        EXPECT_EQ(filtered.out, "3.14 20000\nl'homme 20000\nla 20000\n\303\251t\303\251 20000\n") << args;
        EXPECT_EQ(filtered.status, 0) << args;
    }
    const Outcome summary = run(dir, "--words=boundaries --summary in.txt");
    EXPECT_EQ(summary.out, "120000 6 " + std::to_string(text.size()) + " in.txt\n");
}

TEST(BoundariesCfCountWithout, ABuildWithoutTheRuleRefusesIt) {
    if (cf_icu_version() != nullptr) {
        GTEST_SKIP() << "built with the word-boundary rule";
    }
    TempDir dir;
    write_file(dir.file("in.txt"), "a");
    const Outcome outcome = run(dir, "--words=boundaries -o out.txt in.txt");
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "cf-count: --words=boundaries: this build has no word-boundary rule\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(cf_test::file_exists(dir.file("out.txt")));
}

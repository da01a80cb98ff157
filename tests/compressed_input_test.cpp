// Compressed input: cf-count and the library decode gzip, bzip2, xz and zstd
// files made by the formats' own tools, told by their magic bytes, into the
// table of the text, whatever the threads; bad input is a failure that names
// the format, with a table that holds a prefix of the text's tokens.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"
#ifdef CF_ALLOCATION_FAULTS
#include "alloc.h"
#endif

namespace {

using cf_test::read_file;
using cf_test::Records;
using cf_test::records_of;
using cf_test::TempDir;
using cf_test::write_file;

using Outcome = cf_test::ShellOutcome;
using cf_test::run_in;

struct Format {
    const char *name;  // as cf_compression_formats() and the messages name it
    const char *tool;  // its command-line compressor, writing to standard output
    const char *low;   // two levels
    const char *high;
};

const Format kFormats[] = {
    {"gzip", "gzip -c -n", "-1", "-9"},
    {"bzip2", "bzip2 -c", "-1", "-9"},
    {"xz", "xz -c", "-0", "-3"},
    {"zstd", "zstd -q -c", "-1", "-12"},
};

bool built(const Format &format) {
    const std::string formats = std::string(" ") + cf_compression_formats() + " ";
    return formats.find(std::string(" ") + format.name + " ") != std::string::npos;
}

bool have_tool(const Format &format) {
    const std::string tool(format.tool, std::strcspn(format.tool, " "));
    return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0;
}

// A text of about 2.5 MB, more than two pieces of a stream, in which the
// byte rule and the Unicode mode give different tables and stop words
// matter: words with capitals, punctuation, accents, and a no-break space.
std::string sample_text() {
    static const char *const kWords[] = {"The",
                                         "quick,",
                                         "brown",
                                         "fox!",
                                         "\303\211t\303\251",
                                         "\303\251t\303\251",
                                         "jumps",
                                         "over",
                                         "the",
                                         "lazy",
                                         "dog.",
                                         "na\303\257ve\302\240caf\303\251"};
    std::string text;
    for (unsigned i = 0; text.size() < 2500000; ++i) {
        text += kWords[(i * 7 + i / 13) % 12];
        text += i % 997 == 0 ? "W" + std::to_string(i) : std::string();
        text += i % 11 == 0 ? "\n" : i % 5 == 0 ? "\t" : " ";
    }
    return text;
}

// Every case's files, made once: the text, and for each format two levels
// and two members (or streams, or frames) of different levels.
class Compressed : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        write_file(dir_->file("plain.txt"), sample_text());
        write_file(dir_->file("stop.txt"), "the dog. \303\251t\303\251\n");
        for (const Format &f : kFormats) {
            if (!have_tool(f)) {
                continue;
            }
            const std::string tool = f.tool;
            const std::string n = f.name;
            const std::string line = tool + " " + f.low + " plain.txt > " + n + ".low && " + tool + " " + f.high +
                                     " plain.txt > " + n + ".high && head -c 1000000 plain.txt | " + tool + " " +
                                     f.low + " > " + n + ".multi && tail -c +1000001 plain.txt | " + tool + " " +
                                     f.high + " >> " + n + ".multi";
            if (run_in(*dir_, line).status != "0\n") {
                ADD_FAILURE() << "cannot compress with " << f.tool;
            }
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // cf-count's output for the plain text with `options`.
    static std::string expected(const std::string &options) {
        const Outcome outcome = run_in(*dir_, "\"$CF\" -j1 " + options + " plain.txt");
        EXPECT_EQ(outcome.status, "0\n");
        return outcome.out;
    }
    static TempDir *dir_;
};

TempDir *Compressed::dir_ = nullptr;

// Every format, one and two members, by file and by pipe, on 1 to 15
// threads: the table of the text, byte for byte.
TEST_F(Compressed, EveryFormatGivesTheTableOfItsText) {
    const std::string plain = expected("");
    ASSERT_NE(plain, "");
    for (const Format &f : kFormats) {
        if (!built(f) || !have_tool(f)) {
            continue;
        }
        for (const char *kind : {".low", ".high", ".multi"}) {
            const std::string file = std::string(f.name) + kind;
            for (const char *jobs : {"-j1", "-j2", "-j7", "-j15"}) {
                for (const std::string &line :
                     {"\"$CF\" " + std::string(jobs) + " " + file, "\"$CF\" " + std::string(jobs) + " < " + file}) {
                    const Outcome outcome = run_in(*dir_, line);
                    EXPECT_EQ(outcome.status, "0\n") << line;
                    EXPECT_EQ(outcome.err, "") << line;
                    EXPECT_TRUE(outcome.out == plain) << line;
                }
            }
        }
    }
}

// Input that trickles through a pipe, watched by the progress line, is
// decoded as it comes, on one thread and on several, with the decoders' own
// threads too (-j8).
TEST_F(Compressed, ATricklingPipeIsDecodedAsItComes) {
    const std::string plain = expected("");
    for (const Format &f : kFormats) {
        if (!built(f) || !have_tool(f)) {
            continue;
        }
        const std::string file = std::string(f.name) + ".multi";
        for (const char *jobs : {"-j1", "-j4", "-j8"}) {
            const Outcome outcome = run_in(*dir_, "{ head -c 3 " + file + "; sleep 0.1; head -c 70000 " + file +
                                                      " | tail -c +4; sleep 0.1; tail -c +70001 " + file +
                                                      "; } | \"$CF\" --progress " + jobs);
            EXPECT_EQ(outcome.status, "0\n") << file << " " << jobs;
            EXPECT_TRUE(outcome.out == plain) << file << " " << jobs;
        }
    }
}

// The other rules and the stop words read the decompressed text too; the
// stop-word file may itself be compressed.
TEST_F(Compressed, RulesAndStopWordsApplyToTheText) {
    for (const Format &f : kFormats) {
        if (!built(f) || !have_tool(f)) {
            continue;
        }
        const std::string file = std::string(f.name) + ".multi";
        for (const std::string options :
             {"--ascii", "-u", "-s stop.txt", "--ascii -s stop.txt", "--summary", "--ngrams=1-3", "-g 2 -s stop.txt"}) {
            const std::string want = expected(options);
            for (const char *jobs : {"-j1", "-j4", "-j8"}) {
                const Outcome outcome = run_in(*dir_, "\"$CF\" " + std::string(jobs) + " " + options + " " + file);
                EXPECT_EQ(outcome.status, "0\n") << options << " " << file;
                // --summary names its input: the bytes are those of the text.
                EXPECT_EQ(outcome.out,
                          options == "--summary" ? want.substr(0, want.find(" plain.txt")) + " " + file + "\n" : want)
                    << options << " " << jobs << " " << file;
            }
        }
        // N-grams of a pipe, counted on the calling thread.
        const Outcome piped = run_in(*dir_, "\"$CF\" -j4 -g 2 < " + file);
        EXPECT_EQ(piped.out, expected("-g 2")) << file;
        const Outcome stop = run_in(*dir_, std::string(f.tool) + " stop.txt > stop.c && \"$CF\" -s stop.c plain.txt");
        EXPECT_EQ(stop.out, expected("-s stop.txt")) << f.name;
    }
}

// The magic bytes decide, never the name; --raw counts the bytes as they
// are; several compressed files, and plain ones, count in their order.
TEST_F(Compressed, TheBytesDecideNotTheName) {
    const Format &gzip = kFormats[0];
    if (!built(gzip) || !have_tool(gzip)) {
        GTEST_SKIP() << "no gzip in this build";
    }
    const TempDir dir;
    write_file(dir.file("x.gz"), "Plain words, plain\n");
    ASSERT_EQ(run_in(dir, "printf 'Zipped words zipped\\n' | gzip -c > notes.txt").status, "0\n");
    EXPECT_EQ(run_in(dir, "\"$CF\" --ascii x.gz").out, "plain 2\nwords 1\n");
    EXPECT_EQ(run_in(dir, "\"$CF\" --ascii notes.txt").out, "zipped 2\nwords 1\n");
    for (const char *jobs : {"-j1", "-j3"}) {
        EXPECT_EQ(run_in(dir, "\"$CF\" --ascii --sort=first " + std::string(jobs) + " notes.txt x.gz notes.txt").out,
                  "zipped 4\nwords 3\nplain 2\n");
    }
    // A bad one among them is named, on any number of threads.
    ASSERT_EQ(run_in(dir, "head -c 20 notes.txt > cut.gz").status, "0\n");
    for (const char *jobs : {"-j1", "-j3"}) {
        const Outcome bad = run_in(dir, "\"$CF\" " + std::string(jobs) + " notes.txt cut.gz x.gz");
        EXPECT_EQ(bad.err, "cf-count: cut.gz: gzip: unexpected end of data\n") << jobs;
        EXPECT_EQ(bad.out, "") << jobs;
        EXPECT_EQ(bad.status, "1\n") << jobs;
    }
    // --raw: the compressed bytes as tokens, as a file of bytes has them.
    const Outcome raw = run_in(dir, "\"$CF\" --raw --summary notes.txt");
    EXPECT_EQ(raw.status, "0\n");
    EXPECT_EQ(raw.out.substr(raw.out.size() - 11), " notes.txt\n");
    EXPECT_EQ(run_in(dir, "\"$CF\" --summary notes.txt").out, "3 2 20 notes.txt\n");
    // An empty text compressed is an empty table.
    ASSERT_EQ(run_in(dir, "gzip -c < /dev/null > empty.gz").status, "0\n");
    const Outcome empty = run_in(dir, "\"$CF\" --summary empty.gz");
    EXPECT_EQ(empty.out, "0 0 0 empty.gz\n");
    EXPECT_EQ(empty.status, "0\n");
}

// A skippable frame before and between zstd frames is skipped.
TEST_F(Compressed, SkippableZstdFramesAreSkipped) {
    const Format &zstd = kFormats[3];
    if (!built(zstd) || !have_tool(zstd)) {
        GTEST_SKIP() << "no zstd in this build";
    }
    const TempDir dir;
    ASSERT_EQ(run_in(dir, "printf 'one two\\n' | zstd -q -c > a.zst && printf 'two\\n' | zstd -q -c > b.zst").status,
              "0\n");
    const std::string skippable("\x50\x2A\x4D\x18\x03\x00\x00\x00xyz", 11);
    write_file(dir.file("s.zst"), skippable + read_file(dir.file("a.zst")) + skippable + read_file(dir.file("b.zst")));
    const Outcome outcome = run_in(dir, "\"$CF\" s.zst");
    EXPECT_EQ(outcome.out, "two 2\none 1\n");
    EXPECT_EQ(outcome.status, "0\n");
}

struct BadCase {
    const char *format;
    const char *what;
    std::string bytes;  // of the file
    const char *reason;
};

std::string flipped(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    return bytes;
}

// Bad input of each format: the message names the format and the reason,
// the exit status is 1 and nothing is printed, by file, by pipe and on
// threads; -o's old file stays.
TEST_F(Compressed, BadInputFailsNamingTheFormat) {
    std::vector<BadCase> cases;
    const char *const kTruncated[] = {"gzip: unexpected end of data", "bzip2: unexpected end of data",
                                      "xz: unexpected end of data", "zstd: unexpected end of data"};
    const char *const kMagic[] = {"\x1f\x8b", "BZh9", "\xfd\x37zXZ", "\x28\xb5\x2f\xfd"};
    for (std::size_t i = 0; i < 4; ++i) {
        const Format &f = kFormats[i];
        if (!built(f) || !have_tool(f)) {
            continue;
        }
        // A small file: 20000 bytes of the text.
        const std::string small = std::string(f.name) + ".small";
        ASSERT_EQ(run_in(*dir_, "head -c 20000 plain.txt | " + std::string(f.tool) + " > " + small).status, "0\n");
        const std::string whole = read_file(dir_->file(small));
        for (std::size_t k = 1; k < 16; ++k) {
            cases.push_back({f.name, "truncated", whole.substr(0, whole.size() * k / 16), kTruncated[i]});
        }
        cases.push_back(
            {f.name, "magic only", std::string(kMagic[i], i == 2 ? 6 : std::strlen(kMagic[i])), kTruncated[i]});
        cases.push_back({f.name, "valid then truncated", whole + whole.substr(0, whole.size() / 2), kTruncated[i]});
        cases.push_back({f.name, "body", flipped(whole, whole.size() / 2), nullptr});
    }
    // Bytes of the header, the body and the checksum, flipped.
    const auto add = [&](std::size_t i, const char *what, std::size_t from_end, std::size_t at, const char *reason) {
        if (!built(kFormats[i]) || !have_tool(kFormats[i])) {
            return;
        }
        const std::string whole = read_file(dir_->file(std::string(kFormats[i].name) + ".small"));
        cases.push_back({kFormats[i].name, what, flipped(whole, from_end != 0 ? whole.size() - from_end : at), reason});
    };
    add(0, "method", 0, 2, "gzip: unknown compression method");
    add(0, "crc", 8, 0, "gzip: invalid compressed data--crc error");
    add(0, "length", 1, 0, "gzip: invalid compressed data--crc error");
    add(1, "block header", 0, 5, "bzip2: data integrity (CRC) error in data");
    add(1, "stream crc", 2, 0, "bzip2: data integrity (CRC) error in data");
    add(2, "stream header", 0, 6, "xz: compressed data is corrupt");
    add(2, "footer", 1, 0, "xz: compressed data is corrupt");
    add(3, "frame header", 0, 4, "zstd: corrupted data");
    add(3, "checksum", 1, 0, "zstd: checksum error");
    ASSERT_FALSE(cases.empty() && *cf_compression_formats() != '\0');
    const TempDir dir;
    for (const BadCase &c : cases) {
        write_file(dir.file("bad"), c.bytes);
        write_file(dir.file("old.txt"), "old\n");
        for (const char *line :
             {"\"$CF\" bad", "\"$CF\" -j4 bad", "\"$CF\" -j1 < bad", "\"$CF\" -j4 < bad", "\"$CF\" -o old.txt bad"}) {
            const Outcome outcome = run_in(dir, line);
            const bool piped = std::strchr(line, '<') != nullptr;
            const std::string shown = piped ? "standard input" : "bad";
            const std::string prefix = "cf-count: " + shown + ": " + c.format + ": ";
            if (c.reason != nullptr) {
                EXPECT_EQ(outcome.err, "cf-count: " + shown + ": " + c.reason + "\n") << c.format << " " << c.what;
            } else {
                // Corrupt data is found where the decoder finds it.
                EXPECT_EQ(outcome.err.rfind(prefix, 0), 0U) << c.format << " " << c.what << ": " << outcome.err;
            }
            EXPECT_EQ(outcome.out, "") << c.format << " " << c.what << " " << line;
            EXPECT_EQ(outcome.status, "1\n") << c.format << " " << c.what << " " << line;
        }
        EXPECT_EQ(read_file(dir.file("old.txt")), "old\n") << c.format << " " << c.what;
    }
}

// A format that this build lacks is named, in cf-count and in the library.
TEST(CompressedWithout, AFormatNotBuiltIsNamed) {
    const TempDir dir;
    const struct {
        const char *name;
        std::string bytes;
    } kSamples[] = {{"gzip", std::string("\x1f\x8b\x08\x00", 4)},
                    {"bzip2", "BZh91AY&SY"},
                    {"xz", std::string("\xfd\x37zXZ\x00\x00", 8)},
                    {"zstd", std::string("\x28\xb5\x2f\xfd\x00", 5)}};
    int lacking = 0;
    for (const auto &sample : kSamples) {
        if (built(Format{sample.name, "", "", ""})) {
            continue;
        }
        ++lacking;
        write_file(dir.file("in"), sample.bytes);
        const Outcome outcome = run_in(dir, "\"$CF\" in");
        EXPECT_EQ(outcome.err, std::string("cf-count: in: ") + sample.name + ": not in this build\n");
        EXPECT_EQ(outcome.status, "1\n");
        FrequencyCounter table;
        init_frequency_counter(&table);
        cf_options options;
        cf_options_init(&options);
        options.decompress = 1;
        cf_error error{};
        const std::string name = dir.file("in");
        const char *names[] = {name.c_str()};
        EXPECT_EQ(cf_count_files(&table, names, 1, &options, &error), CF_ERROR_UNSUPPORTED);
        EXPECT_EQ(std::string(error.message),
                  std::string("Erreur : ") + sample.name + ": not in this build, dans le fichier " + name + ".");
        EXPECT_EQ(table.count, 0);
        // --raw still counts its bytes.
        EXPECT_EQ(run_in(dir, "\"$CF\" --raw in").status, "0\n");
    }
    if (lacking == 0) {
        GTEST_SKIP() << "this build has every format";
    }
}

// The library: off by default; on, every reader decodes, and after a
// fault the table holds exactly the first tokens of the text.
class CompressedLibrary : public testing::Test {
protected:
    // "w0 w1 w2 ...": a table of the first n tokens is w0 to w(n-1), once each.
    static std::string numbered_text(int words) {
        std::string text;
        for (int i = 0; i < words; ++i) {
            text += "w" + std::to_string(i) + (i % 9 == 8 ? "\n" : " ");
        }
        return text;
    }
    static bool is_prefix_table(const FrequencyCounter &table) {
        const Records records = records_of(table);
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (records[i] != std::make_pair("w" + std::to_string(i), 1)) {
                return false;
            }
        }
        return true;
    }
    TempDir dir;
};

TEST_F(CompressedLibrary, TruncatedInputKeepsAPrefixOfTheText) {
    if (!built(kFormats[0]) || !have_tool(kFormats[0])) {
        GTEST_SKIP() << "no gzip in this build";
    }
    write_file(dir.file("text"), numbered_text(400000));
    ASSERT_EQ(run_in(dir, "gzip -c text > whole.gz").status, "0\n");
    const std::string whole = read_file(dir.file("whole.gz"));
    for (const std::size_t cut : {whole.size() / 3, whole.size() - 1}) {
        write_file(dir.file("cut.gz"), whole.substr(0, cut));
        const std::string name = dir.file("cut.gz");
        const char *names[] = {name.c_str()};
        for (const unsigned threads : {1U, 4U}) {
            for (const bool by_stream : {false, true}) {
                FrequencyCounter table;
                init_frequency_counter(&table);
                cf_options options;
                cf_options_init(&options);
                options.decompress = 1;
                options.threads = threads;
                cf_error error{};
                cf_status status;
                if (by_stream) {
                    std::FILE *stream = std::fopen(name.c_str(), "r");
                    ASSERT_NE(stream, nullptr);
                    status = cf_count_stream_ex(&table, stream, name.c_str(), &options, &error);
                    (void)std::fclose(stream);
                } else {
                    status = cf_count_files(&table, names, 1, &options, &error);
                }
                EXPECT_EQ(status, CF_ERROR_CORRUPT);
                EXPECT_EQ(std::string(error.message),
                          "Erreur : gzip: unexpected end of data, dans le fichier " + name + ".");
                // The n-gram count reads the same text and fails alike.
                FrequencyCounter grams;
                init_frequency_counter(&grams);
                options.ngram_min = 2;
                options.ngram_max = 2;
                cf_error gram_error{};
                EXPECT_EQ(cf_count_files(&grams, names, 1, &options, &gram_error), CF_ERROR_CORRUPT);
                EXPECT_STREQ(gram_error.message, error.message);
                cf_release(&grams);
                EXPECT_TRUE(is_prefix_table(table)) << cut << " " << threads;
                // Without its last byte (of the trailer's length) all of the
                // text comes before the fault; a third holds some of it.
                if (cut == whole.size() - 1) {
                    EXPECT_EQ(table.count, 400000) << threads;
                } else {
                    EXPECT_GT(table.count, 1000) << threads;
                    EXPECT_LT(table.count, 400000) << threads;
                }
                cf_release(&table);
            }
        }
    }
}

// An xz file of blocks decoded at once on several threads, one block's
// header in the middle corrupt: the table holds exactly the tokens of the
// blocks before it (less one cut at its start), by file and by stream.
TEST_F(CompressedLibrary, ABadXzBlockKeepsTheBlocksBeforeIt) {
    if (!built(kFormats[2]) || !have_tool(kFormats[2])) {
        GTEST_SKIP() << "no xz in this build";
    }
    const std::string text = numbered_text(300000);
    write_file(dir.file("text"), text);
    const Outcome listed = run_in(dir,
                                  "xz -T4 -0 --block-size=65521 -c text > whole.xz && xz -lvv --robot whole.xz | "
                                  "grep '^block' | sed -n 20p | cut -f 5,6,12");
    ASSERT_EQ(listed.status, "0\n") << listed.err;
    std::size_t offset = 0;
    std::size_t text_offset = 0;
    std::size_t header = 0;
    std::istringstream fields(listed.out);
    ASSERT_TRUE(fields >> offset >> text_offset >> header) << listed.out;
    std::string bad = read_file(dir.file("whole.xz"));
    bad[offset + header - 2] = static_cast<char>(bad[offset + header - 2] ^ 0x55);  // in the header's CRC32
    write_file(dir.file("bad.xz"), bad);
    // The tokens that end before the 20th block's text.
    const std::string before = text.substr(0, text_offset);
    const auto expected = static_cast<int>(std::count(before.begin(), before.end(), ' ') +
                                           std::count(before.begin(), before.end(), '\n'));
    const std::string name = dir.file("bad.xz");
    const char *names[] = {name.c_str()};
    for (const unsigned threads : {1U, 4U, 8U, 15U}) {
        for (const bool by_stream : {false, true}) {
            FrequencyCounter table;
            init_frequency_counter(&table);
            cf_options options;
            cf_options_init(&options);
            options.decompress = 1;
            options.threads = threads;
            cf_error error{};
            cf_status status;
            if (by_stream) {
                std::FILE *stream = std::fopen(name.c_str(), "r");
                ASSERT_NE(stream, nullptr);
                status = cf_count_stream_ex(&table, stream, name.c_str(), &options, &error);
                (void)std::fclose(stream);
            } else {
                status = cf_count_files(&table, names, 1, &options, &error);
            }
            EXPECT_EQ(status, CF_ERROR_CORRUPT) << threads;
            EXPECT_EQ(std::string(error.message),
                      "Erreur : xz: compressed data is corrupt, dans le fichier " + name + ".");
            EXPECT_TRUE(is_prefix_table(table)) << threads << " " << by_stream;
            EXPECT_EQ(table.count, expected) << threads << " " << by_stream;
            cf_release(&table);
        }
    }
}

TEST_F(CompressedLibrary, OffByDefaultAndARangeHoldsTheWholeText) {
    if (!built(kFormats[0]) || !have_tool(kFormats[0])) {
        GTEST_SKIP() << "no gzip in this build";
    }
    write_file(dir.file("text"), numbered_text(5000));
    ASSERT_EQ(run_in(dir, "gzip -c text > t.gz").status, "0\n");
    const std::string name = dir.file("t.gz");
    FrequencyCounter table;
    init_frequency_counter(&table);
    ASSERT_EQ(cf_count_file(&table, name.c_str(), nullptr), CF_OK);
    EXPECT_FALSE(is_prefix_table(table));  // the compressed bytes
    cf_release(&table);
    cf_options options;
    cf_options_init(&options);
    EXPECT_EQ(options.decompress, 0);
    options.decompress = 1;
    // The range at 0 holds the whole text, the ranges after it none, so that
    // any cutting still adds up to the table.
    ASSERT_EQ(cf_count_file_range(&table, name.c_str(), 0, 10, &options, nullptr), CF_OK);
    ASSERT_EQ(cf_count_file_range(&table, name.c_str(), 10, ~0ULL, &options, nullptr), CF_OK);
    EXPECT_EQ(table.count, 5000);
    EXPECT_TRUE(is_prefix_table(table));
    cf_release(&table);
    // So do its bigrams.
    options.ngram_min = 2;
    options.ngram_max = 2;
    ASSERT_EQ(cf_count_file_range(&table, name.c_str(), 0, 10, &options, nullptr), CF_OK);
    ASSERT_EQ(cf_count_file_range(&table, name.c_str(), 10, ~0ULL, &options, nullptr), CF_OK);
    ASSERT_EQ(table.count, 4999);
    EXPECT_STREQ(table.words[4998].word, "w4998 w4999");
    cf_release(&table);
    options.ngram_min = 1;
    options.ngram_max = 1;
    // The stop-word filter reads a compressed file too.
    write_file(dir.file("stop"), "w1 w3\n");
    ASSERT_EQ(run_in(dir, "gzip -c stop > stop.gz").status, "0\n");
    FrequencyCounter counted = cf_test::make_table({{"w1", 2}, {"w2", 1}, {"w3", 3}});
    ASSERT_EQ(cf_filter_stop_words_ex(&counted, dir.file("stop.gz").c_str(), &options, nullptr), CF_OK);
    EXPECT_EQ(records_of(counted), (Records{{"w1", 0}, {"w2", 1}, {"w3", 0}}));
    cf_release(&counted);
}

#ifdef CF_ALLOCATION_FAULTS
// Each allocation of a decompressing count failing in turn: CF_ERROR_MEMORY
// and a prefix of the text's tokens, never a corrupt or successful count.
TEST_F(CompressedLibrary, EveryAllocationFailingInTurn) {
    write_file(dir.file("text"), numbered_text(300));
    int formats = 0;
    for (const Format &f : kFormats) {
        if (!built(f) || !have_tool(f)) {
            continue;
        }
        ++formats;
        ASSERT_EQ(run_in(dir, std::string(f.tool) + " text > c").status, "0\n");
        const std::string name = dir.file("c");
        const char *names[] = {name.c_str()};
        cf_options options;
        cf_options_init(&options);
        options.decompress = 1;
        options.threads = 1;
        bool succeeded = false;
        for (long n = 1; !succeeded && n < 2000; ++n) {
            FrequencyCounter table;
            init_frequency_counter(&table);
            cf_error error{};
            (void)cf::fail_allocation(n);
            const cf_status status = cf_count_files(&table, names, 1, &options, &error);
            (void)cf::fail_allocation(0);
            succeeded = status == CF_OK;
            if (!succeeded) {
                EXPECT_EQ(status, CF_ERROR_MEMORY) << f.name << " allocation " << n;
            }
            EXPECT_TRUE(is_prefix_table(table)) << f.name << " allocation " << n;
            EXPECT_EQ(succeeded, table.count == 300) << f.name << " allocation " << n;
            cf_release(&table);
        }
        EXPECT_TRUE(succeeded) << f.name;
    }
    if (formats == 0) {
        GTEST_SKIP() << "no format in this build";
    }
}

// The same with the frames of zstd or the blocks of xz decoded on threads
// of the decoder's own, which may meet the failure in any of them. A
// failure that leaves no thread to count on is none: one thread counts.
TEST_F(CompressedLibrary, EveryAllocationFailingInTurnOnThreads) {
    write_file(dir.file("text"), numbered_text(1000));
    const char *const kMakers[][2] = {
        {"xz", "xz -T4 -0 --block-size=1500 -c text > c"},
        {"zstd", "split -b 1500 text part. && for p in part.*; do zstd -q -c $p; done > c && rm part.*"},
    };
    int formats = 0;
    for (const auto &maker : kMakers) {
        const Format &f = maker[0][0] == 'x' ? kFormats[2] : kFormats[3];
        if (!built(f) || !have_tool(f)) {
            continue;
        }
        ++formats;
        ASSERT_EQ(run_in(dir, maker[1]).status, "0\n");
        const std::string name = dir.file("c");
        const char *names[] = {name.c_str()};
        cf_options options;
        cf_options_init(&options);
        options.decompress = 1;
        options.threads = 8;
        bool past_the_last = false;  // a count that made fewer allocations than the one to fail
        for (long n = 1; !past_the_last && n < 20000; ++n) {
            FrequencyCounter table;
            init_frequency_counter(&table);
            cf_error error{};
            (void)cf::fail_allocation(n);
            const cf_status status = cf_count_files(&table, names, 1, &options, &error);
            past_the_last = cf::fail_allocation(0) < n;
            if (status != CF_OK) {
                EXPECT_EQ(status, CF_ERROR_MEMORY) << f.name << " allocation " << n;
            }
            EXPECT_TRUE(is_prefix_table(table)) << f.name << " allocation " << n;
            EXPECT_EQ(status == CF_OK, table.count == 1000) << f.name << " allocation " << n;
            EXPECT_TRUE(!past_the_last || status == CF_OK) << f.name << " allocation " << n;
            cf_release(&table);
        }
        EXPECT_TRUE(past_the_last) << f.name;
    }
    if (formats == 0) {
        GTEST_SKIP() << "no xz or zstd in this build";
    }
}
#endif

}  // namespace

// A zstd file of many independent frames, or an xz file of many blocks,
// whose text is cut between them inside words and inside UTF-8 sequences,
// is decoded on several threads into the table of its text, byte for byte,
// on 1 to 15 threads; a frame or block whose size its header does not tell
// is decoded in turn, and a corrupt one in the middle fails as on one
// thread.
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"

namespace {

using cf_test::read_file;
using cf_test::TempDir;
using cf_test::write_file;

using Outcome = cf_test::ShellOutcome;
using cf_test::run_in;

bool have_zstd() {
    return std::strstr(cf_compression_formats(), "zstd") != nullptr &&
           std::system("command -v zstd > /dev/null 2>&1") == 0;
}

bool have_xz() {
    return std::strstr(cf_compression_formats(), "xz") != nullptr && std::system("command -v xz > /dev/null 2>&1") == 0;
}

// About 1.2 MB of words with capitals, punctuation, accents, a no-break
// space and line feeds, so that every rule gives its own table.
std::string sample_text() {
    static const char *const kWords[] = {
        "The",  "quick,", "brown", "fox!", "\303\211t\303\251", "over", "the", "na\303\257ve\302\240caf\303\251",
        "dog.", "jumps"};
    std::string text;
    for (unsigned i = 0; text.size() < 1200000; ++i) {
        text += kWords[(i * 7 + i / 13) % 10];
        text += i % 997 == 0 ? "W" + std::to_string(i) : std::string();
        text += i % 11 == 0 ? "\n" : i % 5 == 0 ? "\t" : " ";
    }
    return text;
}

// A bad input, by name and by pipe: the reason that one thread gives
// (`reason`, or any reason of `format` when null), on every thread count,
// with nothing printed and exit status 1.
struct Bad {
    const char *what;
    std::string bytes;
    const char *reason;
};

void expect_failure_of_one_thread(const Bad &c, const char *format) {
    const TempDir dir;
    write_file(dir.file("bad"), c.bytes);
    for (const bool piped : {false, true}) {
        const auto line = [&](int j) {
            const std::string count = "\"$CF\" -j" + std::to_string(j);
            return piped ? "cat bad | " + count : count + " bad";
        };
        const std::string start = std::string("cf-count: ") + (piped ? "standard input" : "bad") + ": ";
        const Outcome one = run_in(dir, line(1));
        if (c.reason != nullptr) {
            EXPECT_EQ(one.err, start + c.reason + "\n") << c.what;
        } else {
            EXPECT_EQ(one.err.rfind(start + format + ": ", 0), 0U) << c.what << ": " << one.err;
        }
        EXPECT_EQ(one.status, "1\n") << c.what;
        for (int j = 2; j <= 15; ++j) {
            const Outcome outcome = run_in(dir, line(j));
            EXPECT_EQ(outcome.err, one.err) << c.what << ": " << line(j);
            EXPECT_EQ(outcome.out, "") << c.what << ": " << line(j);
            EXPECT_EQ(outcome.status, "1\n") << c.what << ": " << line(j);
        }
    }
}

class CompressedFrames : public testing::Test {
protected:
    // plain.txt cut every 10007 bytes (in words and in characters alike),
    // each part a frame: many.zst of those frames alone; mixed.zst with
    // two parts in the middle piped through zstd, whose frames then tell
    // no size.
    static void SetUpTestSuite() {
        if (!have_zstd()) {
            return;
        }
        dir_ = new TempDir;
        write_file(dir_->file("plain.txt"), sample_text());
        write_file(dir_->file("stop.txt"), "the dog. \303\251t\303\251\n");
        const Outcome made =
            run_in(*dir_,
                   "split -a 3 -b 10007 plain.txt part. && for p in part.*; do zstd -q -c $p > $p.zst; "
                   "done && cat part.*.zst > many.zst && for p in part.???; do case $p in "
                   "part.aaj|part.aak) zstd -q -c < $p ;; *) cat $p.zst;; esac; done > mixed.zst && "
                   "ls part.*.zst");
        ASSERT_EQ(made.status, "0\n") << made.err;
        for (std::size_t at = 0; at < made.out.size();) {
            const std::size_t end = made.out.find('\n', at);
            frames_.push_back(read_file(dir_->file(made.out.substr(at, end - at))));
            at = end + 1;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (dir_ == nullptr) {
            GTEST_SKIP() << "no zstd";
        }
    }
    static TempDir *dir_;
    static std::vector<std::string> frames_;  // of many.zst, in order
};

TempDir *CompressedFrames::dir_ = nullptr;
std::vector<std::string> CompressedFrames::frames_;

// Every rule, stop words and the first-seen order (which shows the frames'
// order), by file and by pipe, on 1 to 15 threads: the table of the text.
TEST_F(CompressedFrames, ManyFramesGiveTheTableOfTheText) {
    for (const std::string options : {"", "--ascii", "-u --sort=first", "--words=boundaries", "-s stop.txt", "-g 2"}) {
        const Outcome plain = run_in(*dir_, "\"$CF\" -j1 " + options + " plain.txt");
        ASSERT_EQ(plain.status, "0\n") << options;
        ASSERT_NE(plain.out, "") << options;
        for (const char *file : {"many.zst", "mixed.zst"}) {
            for (int j = 1; j <= 15; ++j) {
                const std::string count = "\"$CF\" -j" + std::to_string(j) + " " + options;
                for (const std::string &line : {count + " " + file, std::string("cat ") + file + " | " + count}) {
                    const Outcome outcome = run_in(*dir_, line);
                    EXPECT_EQ(outcome.status, "0\n") << line;
                    EXPECT_EQ(outcome.err, "") << line;
                    EXPECT_TRUE(outcome.out == plain.out) << line;
                }
            }
        }
    }
}

// A frame in the middle corrupt in its body or its checksum, or the last
// frame cut short: the failure of one thread, by name and by pipe.
TEST_F(CompressedFrames, ABadFrameFailsAsOnOneThread) {
    ASSERT_GT(frames_.size(), 100U);
    // The frames, frame `f` with byte `at` (from its end when negative)
    // flipped.
    const auto spoilt = [&](std::size_t f, long at) {
        std::string bytes;
        for (std::size_t i = 0; i < frames_.size(); ++i) {
            std::string frame = frames_[i];
            if (i == f) {
                const std::size_t k =
                    at < 0 ? frame.size() - static_cast<std::size_t>(-at) : static_cast<std::size_t>(at);
                frame[k] = static_cast<char>(frame[k] ^ 0x55);
            }
            bytes += frame;
        }
        return bytes;
    };
    std::string before;  // of frames 0 to 69
    for (std::size_t i = 0; i < 70; ++i) {
        before += frames_[i];
    }
    const std::string many = read_file(dir_->file("many.zst"));
    const Bad cases[] = {
        {"body", spoilt(50, static_cast<long>(frames_[50].size() / 2)), nullptr},
        {"checksum", spoilt(30, -1), "zstd: checksum error"},
        {"magic", spoilt(40, 0), "zstd: unknown header"},
        {"cut in a frame", before + frames_[70].substr(0, frames_[70].size() / 2), "zstd: unexpected end of data"},
        {"cut in the last checksum", many.substr(0, many.size() - 2), "zstd: unexpected end of data"},
    };
    for (const Bad &c : cases) {
        expect_failure_of_one_thread(c, "zstd");
    }
}

// Where a block of an xz file lies: its offset, total size and header size.
struct Block {
    std::size_t offset;
    std::size_t size;
    std::size_t header;
};

class XzBlocks : public testing::Test {
protected:
    // plain.txt as blocks of several sizes whose headers tell their sizes
    // (an odd size cuts words and characters); mixed.xz of three streams,
    // the middle one's blocks without sizes, with stream padding after the
    // first.
    static void SetUpTestSuite() {
        if (!have_xz()) {
            return;
        }
        dir_ = new TempDir;
        write_file(dir_->file("plain.txt"), sample_text());
        write_file(dir_->file("stop.txt"), "the dog. \303\251t\303\251\n");
        const Outcome made =
            run_in(*dir_,
                   "xz -T4 -0 --block-size=10007 -c plain.txt > b10007.xz && "
                   "xz -T4 -1 --block-size=65536 -c plain.txt > b65536.xz && "
                   "xz -T4 -6 --block-size=300000 -c plain.txt > b300000.xz && "
                   "{ head -c 400000 plain.txt | xz -T4 --block-size=50000 && printf '\\0\\0\\0\\0' && "
                   "head -c 800000 plain.txt | tail -c 400000 | xz -T1 --block-size=50000 && "
                   "tail -c +800001 plain.txt | xz -T4 --block-size=77777; } > mixed.xz && "
                   "xz -lvv --robot b10007.xz | grep '^block' | cut -f 5,7,12");
        ASSERT_EQ(made.status, "0\n") << made.err;
        // Each block's offset, total size and header size.
        std::istringstream listing(made.out);
        for (Block block{}; listing >> block.offset >> block.size >> block.header;) {
            blocks_.push_back(block);
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (dir_ == nullptr) {
            GTEST_SKIP() << "no xz";
        }
    }
    static TempDir *dir_;
    static std::vector<Block> blocks_;  // of b10007.xz, in order
};

TempDir *XzBlocks::dir_ = nullptr;
std::vector<Block> XzBlocks::blocks_;

// Every block size, the mixed streams, by file and by pipe, on 1 to 15
// threads: the table of the text.
TEST_F(XzBlocks, ManyBlocksGiveTheTableOfTheText) {
    for (const std::string options : {"", "-u --sort=first", "--words=boundaries", "-s stop.txt"}) {
        const Outcome plain = run_in(*dir_, "\"$CF\" -j1 " + options + " plain.txt");
        ASSERT_EQ(plain.status, "0\n") << options;
        ASSERT_NE(plain.out, "") << options;
        for (const char *file : {"b10007.xz", "b65536.xz", "b300000.xz", "mixed.xz"}) {
            for (int j = 1; j <= 15; ++j) {
                const std::string count = "\"$CF\" -j" + std::to_string(j) + " " + options;
                for (const std::string &line : {count + " " + file, std::string("cat ") + file + " | " + count}) {
                    const Outcome outcome = run_in(*dir_, line);
                    EXPECT_EQ(outcome.status, "0\n") << line;
                    EXPECT_EQ(outcome.err, "") << line;
                    EXPECT_TRUE(outcome.out == plain.out) << line;
                }
            }
        }
    }
}

// A block in the middle corrupt in its header, its body or its check, or
// the file cut short: the failure of one thread, by name and by pipe.
TEST_F(XzBlocks, ABadBlockFailsAsOnOneThread) {
    ASSERT_GT(blocks_.size(), 100U);
    const std::string whole = read_file(dir_->file("b10007.xz"));
    const auto flipped = [&](std::size_t at) {
        std::string bytes = whole;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
        return bytes;
    };
    const Block &b = blocks_[50];
    const Bad cases[] = {
        {"header", flipped(b.offset + b.header - 2), "xz: compressed data is corrupt"},
        {"body", flipped(b.offset + b.header + (b.size - b.header) / 2), nullptr},
        {"check", flipped(b.offset + b.size - 1), "xz: compressed data is corrupt"},
        {"cut in a block", whole.substr(0, b.offset + b.size / 2), "xz: unexpected end of data"},
        {"cut in the footer", whole.substr(0, whole.size() - 2), "xz: unexpected end of data"},
    };
    for (const Bad &c : cases) {
        expect_failure_of_one_thread(c, "xz");
    }
}

}  // namespace

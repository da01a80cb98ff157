// The line writer shared by the results file and cf-count: the same bytes
// whatever the size of its block, and the first failed write kept, with
// nothing written after it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/line_writer.h"
#include "test_support.h"

namespace {

using cf_test::read_file;
using cf_test::TempDir;

// Appends of every kind and length: pieces longer than any small block,
// lines that fall across the end of a block, and counts at their largest.
void append_everything(cf::LineWriter &writer, std::string &expected) {
    const std::string long_piece(300, 'L');
    for (int i = 0; i < 40; ++i) {
        const std::string word = std::string(static_cast<std::size_t>(i % 9), static_cast<char>('a' + i % 26));
        const unsigned long long count = i % 3 == 0 ? 18446744073709551615ULL : static_cast<unsigned>(i * 997);
        writer.append_line(word.data(), word.size(), i % 2 == 0 ? ' ' : '\t', count);
        expected += word + (i % 2 == 0 ? ' ' : '\t') + std::to_string(count) + "\n";
        writer.append(word.data(), word.size());
        writer.append(long_piece.data(), long_piece.size());
        writer.append('|');
        writer.append_count(18446744073709551615ULL);
        writer.append_count(0);
        writer.append("", 0);
        expected += word + long_piece + "|184467440737095516150";
    }
}

TEST(LineWriter, SameBytesWhateverTheBlock) {
    const TempDir dir;
    // Each block is followed by guard bytes that the writer must not touch;
    // a null block and a size of 0 stand for the writer's small one.
    constexpr std::size_t kGuard = 64;
    for (const std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{21}, std::size_t{22}, std::size_t{0},
                                   cf::LineWriter::kBlockBytes}) {
        for (const bool null_block : {false, true}) {
            std::vector<char> storage(size + kGuard, 'G');
            const std::string path = dir.file("out.txt");
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            std::string expected;
            {
                cf::LineWriter writer(fd, null_block ? nullptr : storage.data(), size);
                append_everything(writer, expected);
                EXPECT_TRUE(writer.flush()) << size;
                EXPECT_EQ(writer.error(), 0) << size;
            }
            ASSERT_EQ(close(fd), 0);
            EXPECT_EQ(read_file(path), expected) << size << (null_block ? ", null block" : "");
            EXPECT_EQ(std::string(storage.end() - kGuard, storage.end()), std::string(kGuard, 'G')) << size;
        }
    }
    // Through a block of its own.
    const std::string path = dir.file("own.txt");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string expected;
    {
        cf::LineWriter writer(fd);
        for (int i = 0; i < 500; ++i) {
            append_everything(writer, expected);
        }
        EXPECT_TRUE(writer.flush());
    }
    ASSERT_EQ(close(fd), 0);
    EXPECT_EQ(read_file(path), expected);
}

// A pipe whose reader has gone: the first write fails with EPIPE, and the
// writer tries no other, whatever is appended afterwards.
TEST(LineWriter, KeepsTheFirstErrorAndWritesNoMore) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(close(ends[0]), 0);
    const sighandler_t old = signal(SIGPIPE, SIG_IGN);
    char block[8];
    cf::LineWriter writer(ends[1], block, sizeof block);
    writer.append("0123456789", 10);
    EXPECT_EQ(writer.error(), EPIPE);
    // The descriptor is closed: a further write would fail with EBADF.
    ASSERT_EQ(close(ends[1]), 0);
    writer.append("0123456789", 10);
    writer.append_line("word", 4, ' ', 12);
    EXPECT_FALSE(writer.flush());
    EXPECT_EQ(writer.error(), EPIPE);
    (void)signal(SIGPIPE, old);
}

TEST(LineWriter, FullDevice) {
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    {
        cf::LineWriter writer(fd);
        writer.append_line("a", 1, ' ', 1);
        EXPECT_EQ(writer.error(), 0) << "nothing written before the flush";
        EXPECT_FALSE(writer.flush());
        EXPECT_EQ(writer.error(), ENOSPC);
    }
    (void)close(fd);
}

}  // namespace

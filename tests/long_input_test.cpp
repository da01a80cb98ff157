// Inputs far larger than any buffer: a corpus of more than 2^31 tokens, one
// whitespace-free run of 100 MB, the readers' limit on tokens, fed through a
// FIFO, and one word 2^31 times through cf-count. Labelled "long"; each
// writes its corpus into a scratch folder and removes it afterwards.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"

namespace {

using cf_test::FifoFeeder;
using cf_test::read_file;
using cf_test::Records;
using cf_test::records_of;
using cf_test::RunResult;
using cf_test::TempDir;
using cf_test::write_file;

// Writes `repeats` copies of `unit` to `path` in blocks of about 1 MiB.
void write_repeated(const std::string &path, const std::string &unit, unsigned long long repeats) {
    std::string block;
    const unsigned long long per_block = (1 << 20) / unit.size();
    for (unsigned long long i = 0; i < per_block; ++i) {
        block += unit;
    }
    std::FILE *file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    for (unsigned long long done = 0; done < repeats;) {
        const unsigned long long n = repeats - done < per_block ? repeats - done : per_block;
        ASSERT_EQ(std::fwrite(block.data(), unit.size(), n, file), n);
        done += n;
    }
    ASSERT_EQ(std::fclose(file), 0);
}

class LongInput : public testing::Test {
protected:
    void SetUp() override {
        struct statvfs fs {};
        ASSERT_EQ(statvfs(dir.path().c_str(), &fs), 0);
        const unsigned long long free_bytes = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
        if (free_bytes < (10ULL << 30)) {
            GTEST_SKIP() << "needs 10 GiB free in " << dir.path() << ", has " << (free_bytes >> 20) << " MiB";
        }
        ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
        write_file(src + "/stopWords.txt", "");
    }
    TempDir dir;
    std::string src = dir.file("src");
};

TEST_F(LongInput, MoreThanIntMaxTokensEndsTheRunInsteadOfWrapping) {
    // 2^31 tokens: one more than a count can hold.
    write_repeated(src + "/quorp.txt", "a\n", 1ULL << 31);
    write_file(src + "/output.txt", "old results\n");
    const RunResult run = cf_test::run_program(dir, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Erreur : capacit\303\251 du compteur d\303\251pass\303\251e (plus de 2147483647).\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(src + "/output.txt"), "old results\n");
}

TEST_F(LongInput, HundredMegabyteTokenIsOneWordInBoundedMemory) {
    write_file(src + "/quorp.txt", "start ");
    write_repeated(src + "/quorp.txt", "X", 100ULL << 20);
    write_repeated(src + "/quorp.txt", " end\n", 1);
    const RunResult run = cf_test::run_program(dir, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(src + "/output.txt"), "end 1\nstart 1\n" + std::string(99, 'x') + " 1\n");
    EXPECT_LT(run.max_rss_kib, 32 * 1024) << "peak memory in KiB";
}

// The readers take at most 2147483647 tokens, even when the corpus grows
// after its counting pass: here a FIFO whose second opening gives the tokens.
// No count passes INT_MAX on the way, so the limit on tokens alone refuses.
TEST(LongReaderDeathTest, ReadsIntMaxTokensAndRefusesOneMore) {
    const TempDir dir;
    {
        const std::string fifo = dir.file("exact");
        FifoFeeder feeder(fifo, "a\n", {0, INT_MAX});
        FrequencyCounter counter;
        init_frequency_counter(&counter);
        read_and_count_ngrams(&counter, fifo.c_str(), 0);
        EXPECT_EQ(records_of(counter), (Records{{"a", INT_MAX}}));
        cleanup_frequency_counter(&counter);
        EXPECT_TRUE(feeder.finished());
    }
    const std::string fifo = dir.file("one_more");
    FifoFeeder feeder(fifo, "a\nb\n", {0, 1ULL << 30});
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    EXPECT_EXIT(read_and_count_ngrams(&counter, fifo.c_str(), 0), testing::ExitedWithCode(1),
                "^Erreur : capacit\303\251 du compteur d\303\251pass\303\251e \\(plus de 2147483647\\)\\.\n$");
    EXPECT_TRUE(feeder.finished());
}

// cf-count has no limit on tokens, but a count still stops at INT_MAX: one
// word 2^31 times, through a pipe, is refused with its message and no counts.
TEST(LongCfCount, ACountPastIntMaxIsRefused) {
    const TempDir dir;
    const std::string command =
        "cd '" + dir.path() + "' && yes a | head -n 2147483648 | '" CF_COUNT_PATH "' > out 2> err; echo $? > status";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(dir.file("out")), "");
    EXPECT_EQ(read_file(dir.file("err")), "cf-count: standard input: too many words (over 2147483647)\n");
    EXPECT_EQ(read_file(dir.file("status")), "1\n");
}

}  // namespace

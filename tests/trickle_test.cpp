// cf_count_stream with a progress function over a pipe that is fed piece by
// piece: each read takes what is there, the tokens that run across pieces
// stay whole, and what the stream had already buffered comes first.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"

namespace {

using cf_test::Records;
using cf_test::records_of;
using Pieces = std::vector<std::string>;

// A pipe whose first piece is written at once and each other piece only
// once the reader has reported one more read: read as it comes, each read
// takes one piece. A reader that waits for more than there is gets the
// rest after a while, so that it ends all the same, but unpaced.
class PieceFeeder {
public:
    explicit PieceFeeder(Pieces pieces) : pieces_(std::move(pieces)) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0 || !write_all(ends[1], pieces_.front())) {
            throw std::runtime_error("cannot fill a pipe");
        }
        write_end_ = ends[1];
        stream_ = fdopen(ends[0], "r");
        if (stream_ == nullptr) {
            throw std::runtime_error("cannot open the pipe as a stream");
        }
        writer_ = std::thread([this] { feed(); });
    }
    ~PieceFeeder() {
        if (writer_.joinable()) {
            writer_.join();
        }
        (void)std::fclose(stream_);
    }
    PieceFeeder(const PieceFeeder &) = delete;
    PieceFeeder &operator=(const PieceFeeder &) = delete;

    std::FILE *stream() const { return stream_; }

    // A cf_progress_fn; `context` is the feeder.
    static void report(void *context, unsigned long long bytes_read) {
        auto *self = static_cast<PieceFeeder *>(context);
        const std::lock_guard<std::mutex> hold(self->lock_);
        self->reports_.push_back(bytes_read);
        self->reported_.notify_one();
    }

    // Once the stream is read: the bytes read so far at each report, and
    // whether every piece waited for a report.
    std::vector<unsigned long long> reports() {
        writer_.join();
        return reports_;
    }
    bool paced() const { return paced_; }

private:
    static bool write_all(int fd, const std::string &bytes) {
        return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    void feed() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (std::size_t i = 1; i < pieces_.size(); ++i) {
            std::unique_lock<std::mutex> hold(lock_);
            if (paced_ && !reported_.wait_until(hold, deadline, [&] { return reports_.size() >= i; })) {
                paced_ = false;
            }
            hold.unlock();
            if (!write_all(write_end_, pieces_[i])) {
                paced_ = false;
            }
        }
        close(write_end_);
    }

    Pieces pieces_;
    int write_end_ = -1;
    std::FILE *stream_ = nullptr;
    std::thread writer_;
    std::mutex lock_;
    std::condition_variable reported_;
    std::vector<unsigned long long> reports_;
    bool paced_ = true;
};

Records count_text(const std::string &text) {
    FrequencyCounter table;
    init_frequency_counter(&table);
    EXPECT_EQ(cf_count_text(&table, text.data(), text.size(), nullptr), CF_OK);
    Records records = records_of(table);
    cf_release(&table);
    return records;
}

// Random tokens of random bytes, some past 99 bytes, cut into pieces of 1 to
// 150 bytes.
Pieces random_pieces() {
    std::mt19937 random(20261221);
    std::string text;
    while (text.size() < 12000) {
        std::string token(1 + random() % (random() % 8 == 0 ? 160 : 12), '\0');
        std::generate(token.begin(), token.end(), [&random] {
            return random() % 16 == 0 ? static_cast<char>(random() % 256) : static_cast<char>('a' + random() % 4);
        });
        text += token + " \t\n"[random() % 3];
    }
    Pieces pieces;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t size = 1 + random() % 150;
        pieces.push_back(text.substr(at, size));
        at += size;
    }
    return pieces;
}

TEST(Trickle, EachReadTakesWhatIsThereAndTokensStayWhole) {
    const std::string x63(63, 'x');
    const std::string l60(60, 'l');
    const Pieces cases[] = {
        {"alpha be", "ta gamma"},
        {"a", "b", " ", "c", "\n"},
        {"one ", " two\n", "\tthree", " "},
        {x63, "xx y", "y"},                     // across the end of a group of 64
        {l60, l60, "l m"},                      // cut to 99 bytes across pieces
        {"ab", std::string("c\0d", 3), "e f"},  // a NUL ends the word
        {"\"Hel", "lo!", "! x"},
        random_pieces(),
    };
    for (const Pieces &pieces : cases) {
        std::string text;
        std::vector<unsigned long long> expected;
        for (const std::string &piece : pieces) {
            text += piece;
            expected.push_back(text.size());
        }
        expected.push_back(text.size());  // the read that finds the end
        PieceFeeder feeder(pieces);
        FrequencyCounter table;
        init_frequency_counter(&table);
        EXPECT_EQ(cf_count_stream(&table, feeder.stream(), "pipe", &PieceFeeder::report, &feeder, nullptr), CF_OK);
        EXPECT_EQ(feeder.reports(), expected) << testing::PrintToString(text);
        EXPECT_TRUE(feeder.paced()) << testing::PrintToString(text);
        EXPECT_EQ(records_of(table), count_text(text)) << testing::PrintToString(text);
        cf_release(&table);
    }
}

// The caller may have read from the stream, or pushed a byte back, before:
// stdio holds those bytes, which come before the pipe's.
TEST(Trickle, BytesThatTheStreamHoldsComeFirst) {
    const struct {
        const char *name;
        int push_back;  // after reading the first byte: the byte pushed back, EOF for none
        unsigned long long held;
        Records records;
    } cases[] = {
        {"read", EOF, 7, {{"lpha", 1}, {"beta", 1}, {"gamma", 1}}},
        {"pushed back", 'A', 8, {{"alpha", 1}, {"beta", 1}, {"gamma", 1}}},
        {"another pushed back", 'O', 8, {{"olpha", 1}, {"beta", 1}, {"gamma", 1}}},
    };
    for (const auto &c : cases) {
        PieceFeeder feeder({"Alpha be", "ta gam", "ma"});
        ASSERT_EQ(std::fgetc(feeder.stream()), 'A');
        if (c.push_back != EOF) {
            ASSERT_EQ(std::ungetc(c.push_back, feeder.stream()), c.push_back);
        }
        FrequencyCounter table;
        init_frequency_counter(&table);
        EXPECT_EQ(cf_count_stream(&table, feeder.stream(), "pipe", &PieceFeeder::report, &feeder, nullptr), CF_OK);
        EXPECT_EQ(feeder.reports(), (std::vector<unsigned long long>{c.held, c.held + 6, c.held + 8, c.held + 8}))
            << c.name;
        EXPECT_TRUE(feeder.paced()) << c.name;
        EXPECT_EQ(records_of(table), c.records) << c.name;
        cf_release(&table);
    }
}

}  // namespace

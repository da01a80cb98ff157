// cf_count_stream with a progress function over a pipe that is fed piece by
// piece: each read takes what is there, the tokens that run across pieces
// stay whole, and what the stream had already buffered comes first.
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
// once the reader has reported one more read, and `pause` after it: read as
// it comes, each read takes one piece. A reader that waits for more than
// there is gets the rest after a while, so that it ends all the same, but
// unpaced.
class PieceFeeder {
public:
    explicit PieceFeeder(Pieces pieces, std::chrono::milliseconds pause = std::chrono::milliseconds(0))
        : pieces_(std::move(pieces)), pause_(pause) {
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
            std::this_thread::sleep_for(pause_);
            if (!write_all(write_end_, pieces_[i])) {
                paced_ = false;
            }
        }
        close(write_end_);
    }

    Pieces pieces_;
    std::chrono::milliseconds pause_;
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
        // As stdio leaves it: a second count finds the end at once, even
        // on a terminal, where a second read would wait for more.
        EXPECT_NE(std::feof(feeder.stream()), 0);
        EXPECT_EQ(std::ferror(feeder.stream()), 0);
        cf_release(&table);
    }
}

// The read that fails cuts the last token short; the stream tells the
// error, as stdio leaves it.
TEST(Trickle, AReadErrorKeepsWhatCameBeforeIt) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(write(ends[1], "one two tw", 10), 10);
    std::FILE *stream = fdopen(ends[0], "r");
    ASSERT_NE(stream, nullptr);
    std::vector<unsigned long long> reports;
    const cf_progress_fn progress = [](void *context, unsigned long long bytes) {
        static_cast<std::vector<unsigned long long> *>(context)->push_back(bytes);
    };
    FrequencyCounter table;
    init_frequency_counter(&table);
    cf_error error{};
    // With the writer still there, the empty pipe fails the second read.
    EXPECT_EQ(cf_count_stream(&table, stream, "pipe", progress, &reports, &error), CF_ERROR_READ);
    EXPECT_EQ(error.system_error, EAGAIN);
    EXPECT_EQ(reports, (std::vector<unsigned long long>{10, 10}));
    EXPECT_EQ(records_of(table), (Records{{"one", 1}, {"two", 1}}));
    EXPECT_NE(std::ferror(stream), 0);
    cf_release(&table);
    (void)std::fclose(stream);
    close(ends[1]);
}

// A signal that interrupts a read that waits (a handler installed without
// SA_RESTART) is no read error: the read is made again.
TEST(Trickle, AnInterruptedReadIsMadeAgain) {
    struct sigaction on_alarm {};
    on_alarm.sa_handler = [](int) {};
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGALRM, &on_alarm, &before), 0);
    // The signal comes while the second read waits, the piece after it.
    PieceFeeder feeder({"one tw", "o"}, std::chrono::milliseconds(300));
    itimerval once{};
    once.it_value.tv_usec = 100000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &once, nullptr), 0);
    FrequencyCounter table;
    init_frequency_counter(&table);
    cf_error error{};
    EXPECT_EQ(cf_count_stream(&table, feeder.stream(), "pipe", &PieceFeeder::report, &feeder, &error), CF_OK)
        << error.system_error;
    EXPECT_EQ(records_of(table), (Records{{"one", 1}, {"two", 1}}));
    cf_release(&table);
    (void)sigaction(SIGALRM, &before, nullptr);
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

// What the readers of saved counts share: the limits and messages, the
// block reader, and the sink that checks, adds and sums each word read.
#ifndef CF_COUNT_SAVED_INPUT_H
#define CF_COUNT_SAVED_INPUT_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "saved.h"
#include "word_table.h"

namespace cf_count {

namespace saved {

inline constexpr std::size_t kMaxWordBytes = 99;
#ifndef CF_SAVED_READ_BYTES
#define CF_SAVED_READ_BYTES (1 << 20)  // fuzzing builds read in small pieces, to reach every boundary
#endif
inline constexpr std::size_t kReadBytes = CF_SAVED_READ_BYTES;
// A longer line is malformed whatever it holds; it would need more than
// the bytes of the longest key.
inline constexpr std::size_t kMaxLineBytes = 8192;

inline constexpr const char *kLongWord = "word longer than 99 bytes";
inline constexpr const char *kNotAWord = "word holds whitespace or a NUL byte";
inline constexpr const char *kNotACount = "count is not a whole number";
inline constexpr const char *kHugeCount = "count larger than 9223372036854775807";
inline constexpr const char *kHugeSum = "count of the word adds up past 9223372036854775807";

inline bool outside_word(unsigned char c) { return c == 0 || c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// A saved key is a word, or an n-gram of up to eight words joined by one
// blank: at most 8 * 99 + 7 bytes.
inline constexpr std::size_t kMaxNgramWords = 8;
inline constexpr std::size_t kMaxKeyBytes = kMaxNgramWords * kMaxWordBytes + kMaxNgramWords - 1;

// Why `word` cannot be a key (a word of at most 99 bytes without
// whitespace or NUL, or up to eight such words, none empty, joined by one
// blank), or null.
inline const char *word_fault(const char *word, std::size_t len) {
    if (len > kMaxKeyBytes) {
        return kLongWord;
    }
    std::size_t start = 0;  // of the word being read
    std::size_t words = 1;
    for (std::size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        if (c == ' ') {
            if (i == start || ++words > kMaxNgramWords) {
                return kNotAWord;
            }
            if (i - start > kMaxWordBytes) {
                return kLongWord;
            }
            start = i + 1;
        } else if (outside_word(c)) {
            return kNotAWord;
        }
    }
    if (words > 1 && start == len) {
        return kNotAWord;
    }
    return len - start > kMaxWordBytes ? kLongWord : nullptr;
}

// Appends one more decimal digit to `value`; false past 2^63 - 1.
inline bool add_digit(std::uint64_t &value, int digit) {
    const auto d = static_cast<std::uint64_t>(digit - '0');
    if (value > (WordTable::kMaxCount - d) / 10) {
        return false;
    }
    value = value * 10 + d;
    return true;
}

// The count written in [p, end); null when it is one, or why not.
inline const char *parse_count(const char *p, const char *end, std::uint64_t &value) {
    if (p == end) {
        return kNotACount;
    }
    value = 0;
    for (; p < end; ++p) {
        if (!is_digit(*p)) {
            return kNotACount;
        }
        if (!add_digit(value, *p)) {
            return kHugeCount;
        }
    }
    return nullptr;
}

// The input, read in blocks of 1 MiB into one buffer that also keeps the
// unfinished line of the block before.
class Input {
public:
    using Progress = void (*)(void *context, unsigned long long bytes_read);
    Input(std::FILE *file, Progress progress, void *context)
        : file_(file), progress_(progress), context_(context), buffer_(kMaxLineBytes + kReadBytes) {}

    // Moves what is left to the front and reads the next block after it;
    // false when nothing more came (the end, or a read error).
    bool refill() {
        if (at_end_) {
            return false;
        }
        const std::size_t left = end_ - pos_;
        std::memmove(buffer_.data(), buffer_.data() + pos_, left);
        pos_ = 0;
        end_ = left;
        const std::size_t room = kReadBytes;  // what is left is at most a line, so this fits
        errno = 0;
        const std::size_t got = std::fread(buffer_.data() + left, 1, room, file_);
        if (got < room) {
            at_end_ = true;
            if (std::ferror(file_) != 0) {
                error_ = errno != 0 ? errno : EIO;
            }
        }
        end_ += got;
        bytes_ += got;
        if (progress_ != nullptr) {
            progress_(context_, bytes_);
        }
        return got > 0;
    }

    int peek() {
        if (pos_ == end_ && !refill()) {
            return -1;
        }
        return static_cast<unsigned char>(buffer_[pos_]);
    }
    int get() {
        const int c = peek();
        pos_ += c >= 0 ? 1 : 0;
        return c;
    }

    const char *data() const { return buffer_.data(); }
    std::size_t pos() const { return pos_; }
    std::size_t end() const { return end_; }
    void skip_to(std::size_t pos) { pos_ = pos; }
    bool at_end() const { return at_end_; }
    int error() const { return error_; }
    unsigned long long bytes() const { return bytes_; }

private:
    std::FILE *file_;
    Progress progress_;
    void *context_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
    int error_ = 0;
    unsigned long long bytes_ = 0;
};

// What every format does with a word read: checked, added, summed.
class Sink {
public:
    Sink(WordTable &table, WordTable *total, SavedRead &result) : table_(table), total_(total), result_(result) {}

    bool fail(const char *reason, unsigned long long line) {
        result_.reason = reason;
        result_.line = line;
        return false;
    }
    bool add(const char *word, std::size_t len, std::uint64_t count, std::uint64_t hash, unsigned long long line) {
        if (!table_.add(word, len, count, hash) || (total_ != nullptr && !total_->add(word, len, count, hash))) {
            return fail(kHugeSum, line);
        }
        result_.tokens += count;
        return true;
    }
    bool add(const char *word, std::size_t len, std::uint64_t count, unsigned long long line) {
        const char *fault = word_fault(word, len);
        return fault != nullptr ? fail(fault, line) : add(word, len, count, WordTable::hash_of(word, len), line);
    }
    const WordTable &table() const { return table_; }

private:
    WordTable &table_;
    WordTable *total_;
    SavedRead &result_;
};

// Reads a JSON array of objects, or JSON lines, from the start of `in`.
bool read_json(Input &in, Sink &sink);

}  // namespace saved

}  // namespace cf_count

#endif

// The reader of saved counts: a block reader shared by the formats, a fast
// path for plain and TSV lines (parsed a batch at a time, their index slots
// fetched ahead), a CSV reader and a JSON reader.
#include "cf_count_saved.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace cf_count {

namespace {

constexpr std::size_t kMaxWordBytes = 99;
#ifndef CF_SAVED_READ_BYTES
#define CF_SAVED_READ_BYTES (1 << 20)  // fuzzing builds read in small pieces, to reach every boundary
#endif
constexpr std::size_t kReadBytes = CF_SAVED_READ_BYTES;
// A longer line is malformed whatever it holds; it would need more than
// 99 bytes of word.
constexpr std::size_t kMaxLineBytes = 4096;

constexpr const char *kLongWord = "word longer than 99 bytes";
constexpr const char *kNotAWord = "word holds whitespace or a NUL byte";
constexpr const char *kNotACount = "count is not a whole number";
constexpr const char *kHugeCount = "count larger than 9223372036854775807";
constexpr const char *kHugeSum = "count of the word adds up past 9223372036854775807";
constexpr const char *kHugeTotal = "counts add up past 18446744073709551615";

bool outside_word(unsigned char c) { return c == 0 || c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Why `word` cannot be a word, or null.
const char *word_fault(const char *word, std::size_t len) {
    if (len > kMaxWordBytes) {
        return kLongWord;
    }
    for (std::size_t i = 0; i < len; ++i) {
        if (outside_word(static_cast<unsigned char>(word[i]))) {
            return kNotAWord;
        }
    }
    return nullptr;
}

// Appends one more decimal digit to `value`; false past 2^63 - 1.
bool add_digit(std::uint64_t &value, int digit) {
    const auto d = static_cast<std::uint64_t>(digit - '0');
    if (value > (WordTable::kMaxCount - d) / 10) {
        return false;
    }
    value = value * 10 + d;
    return true;
}

// The count written in [p, end); null when it is one, or why not.
const char *parse_count(const char *p, const char *end, std::uint64_t &value) {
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
        if (count > ~std::uint64_t{0} - result_.tokens) {
            return fail(kHugeTotal, line);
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

// Calls on_line(begin, end, number) for each line of the input (`end` at
// its line feed, or at the end of an unfinished last line) while it returns
// true; before each block read, calls before_refill(), since the bytes of
// the lines go then. False when it stopped.
template <class OnLine, class BeforeRefill>
bool for_each_line(Input &in, Sink &sink, OnLine &&on_line, BeforeRefill &&before_refill) {
    unsigned long long number = 0;
    for (;;) {
        const char *data = in.data();
        std::size_t pos = in.pos();
        const std::size_t end = in.end();
        while (const void *found = std::memchr(data + pos, '\n', end - pos)) {
            const auto *feed = static_cast<const char *>(found);
            if (!on_line(data + pos, feed, ++number)) {
                return false;
            }
            pos = static_cast<std::size_t>(feed - data) + 1;
        }
        in.skip_to(pos);
        if (end - pos > kMaxLineBytes) {
            return sink.fail(kLongWord, number + 1);
        }
        if (!before_refill()) {
            return false;
        }
        if (!in.refill()) {
            if (in.error() != 0) {
                return false;
            }
            return in.pos() == in.end() || on_line(in.data() + in.pos(), in.data() + in.end(), ++number);
        }
    }
}

// Plain and TSV lines: the word, a blank or a tab, the count. Words hold
// neither, so the last one before the count's digits is the separator.
class PlainReader {
public:
    explicit PlainReader(Sink &sink) : sink_(sink) {}

    bool line(const char *begin, const char *end, unsigned long long number) {
        const char *digits = end;
        while (digits > begin && is_digit(digits[-1])) {
            --digits;
        }
        if (digits == begin || (digits[-1] != ' ' && digits[-1] != '\t')) {
            return sink_.fail(digits == end ? "no count at the end of the line" : "no blank or tab before the count",
                              number);
        }
        const auto len = static_cast<std::size_t>(digits - 1 - begin);
        const char *fault = word_fault(begin, len);
        Pending &p = pending_[pending_count_];
        if (fault == nullptr) {
            fault = parse_count(digits, end, p.count);
        }
        if (fault != nullptr) {
            return sink_.fail(fault, number);
        }
        p.word = begin;
        p.len = len;
        p.hash = WordTable::hash_of(begin, len);
        p.line = number;
        sink_.table().prefetch(p.hash);
        return ++pending_count_ < kBatch || flush();
    }

    // Adds the lines waiting in the batch.
    bool flush() {
        const std::size_t count = pending_count_;
        pending_count_ = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const Pending &p = pending_[i];
            if (!sink_.add(p.word, p.len, p.count, p.hash, p.line)) {
                return false;
            }
        }
        return true;
    }

private:
    struct Pending {
        const char *word;
        std::size_t len;
        std::uint64_t count;
        std::uint64_t hash;
        unsigned long long line;
    };
    static constexpr std::size_t kBatch = 16;

    Sink &sink_;
    Pending pending_[kBatch] = {};
    std::size_t pending_count_ = 0;
};

bool read_plain(Input &in, Sink &sink) {
    PlainReader reader(sink);
    return for_each_line(
               in, sink,
               [&](const char *begin, const char *end, unsigned long long number) {
                   return reader.line(begin, end, number);
               },
               [&] { return reader.flush(); }) &&
           reader.flush();
}

// A CSV record after the header: the word, quoted or not, a comma and the
// count; the line may end in CR LF.
bool csv_line(Sink &sink, const char *p, const char *end, unsigned long long number) {
    if (end > p && end[-1] == '\r') {
        --end;
    }
    if (number == 1) {
        return true;  // the header, which told the format
    }
    char word[kMaxWordBytes + 1];
    std::size_t len = 0;
    if (p < end && *p == '"') {
        for (++p;; ++p) {
            if (p == end) {
                return sink.fail("no closing quote", number);
            }
            if (*p == '"') {
                if (p + 1 == end || p[1] != '"') {
                    ++p;
                    break;
                }
                ++p;
            }
            if (len == sizeof word) {
                return sink.fail(kLongWord, number);
            }
            word[len++] = *p;
        }
    } else {
        const char *comma = static_cast<const char *>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
        const char *stop = comma != nullptr ? comma : end;
        if (std::memchr(p, '"', static_cast<std::size_t>(stop - p)) != nullptr) {
            return sink.fail("quote inside an unquoted word", number);
        }
        len = static_cast<std::size_t>(stop - p);
        if (len > kMaxWordBytes) {
            return sink.fail(kLongWord, number);
        }
        std::memcpy(word, p, len);
        p = stop;
    }
    if (p == end || *p != ',') {
        return sink.fail("no comma before the count", number);
    }
    std::uint64_t count = 0;
    const char *fault = parse_count(p + 1, end, count);
    return fault != nullptr ? sink.fail(fault, number) : sink.add(word, len, count, number);
}

bool read_csv(Input &in, Sink &sink) {
    return for_each_line(
        in, sink,
        [&](const char *begin, const char *end, unsigned long long n) { return csv_line(sink, begin, end, n); },
        [] { return true; });
}

// A JSON array of {"word": ..., "count": ...} objects, or such objects one a
// line. A \udcXX escape that stands alone is the byte XX, as cf-count
// writes the bytes that are not valid UTF-8.
class JsonReader {
public:
    JsonReader(Input &in, Sink &sink) : in_(in), sink_(sink) {}

    bool read() {
        skip_blanks();
        if (in_.peek() != '[') {
            return read_lines();
        }
        get();
        skip_blanks();
        if (in_.peek() == ']') {
            get();
        } else {
            for (;;) {
                if (!object()) {
                    return false;
                }
                skip_blanks();
                const int c = get();
                if (c == ']') {
                    break;
                }
                if (c != ',') {
                    return fail("expected ',' or ']'");
                }
                skip_blanks();
            }
        }
        skip_blanks();
        return in_.peek() < 0 || fail("text after the end of the array");
    }

private:
    static constexpr std::size_t kRoom = kMaxWordBytes + 1;  // a longer string is kept cut to this

    bool read_lines() {
        for (;;) {
            skip_blanks();
            if (in_.peek() < 0) {
                return true;
            }
            if (!object()) {
                return false;
            }
            while (in_.peek() == ' ' || in_.peek() == '\t' || in_.peek() == '\r') {
                get();
            }
            if (in_.peek() >= 0 && in_.peek() != '\n') {
                return fail("text after the object on its line");
            }
        }
    }

    int get() {
        const int c = in_.get();
        line_ += c == '\n' ? 1 : 0;
        return c;
    }
    void skip_blanks() {
        for (int c = in_.peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = in_.peek()) {
            get();
        }
    }
    // A read error is told instead of what it made of the text.
    bool fail(const char *reason) { return in_.error() != 0 ? false : sink_.fail(reason, line_); }

    bool object() {
        if (get() != '{') {
            return fail("expected '{'");
        }
        char word[kRoom];
        std::size_t len = 0;
        std::uint64_t count = 0;
        bool have_word = false;
        bool have_count = false;
        for (;;) {
            skip_blanks();
            char key[kRoom];
            std::size_t key_len = 0;
            if (!string(key, key_len)) {
                return false;
            }
            skip_blanks();
            if (get() != ':') {
                return fail("expected ':'");
            }
            skip_blanks();
            const std::string_view name(key, key_len);
            if (name == "word") {
                if (have_word || !string(word, len)) {
                    return have_word ? fail("\"word\" given twice") : false;
                }
                have_word = true;
            } else if (name == "count") {
                if (have_count || !number(count)) {
                    return have_count ? fail("\"count\" given twice") : false;
                }
                have_count = true;
            } else {
                return fail("key other than \"word\" and \"count\"");
            }
            skip_blanks();
            const int c = get();
            if (c == '}') {
                break;
            }
            if (c != ',') {
                return fail("expected ',' or '}'");
            }
        }
        if (!have_word || !have_count) {
            return fail(have_word ? "no \"count\" in the object" : "no \"word\" in the object");
        }
        return sink_.add(word, len, count, line_);
    }

    // Decodes a string into `out` (kRoom bytes); a longer one has its
    // length set to kRoom, which no word or key has.
    bool string(char *out, std::size_t &len) {
        if (get() != '"') {
            return fail("expected '\"'");
        }
        len = 0;
        auto put = [&](unsigned long byte) {
            if (len < kRoom) {
                out[len++] = static_cast<char>(byte);
            }
        };
        for (;;) {
            if (in_.peek() < 0 || in_.peek() == '\n') {
                return fail("no closing quote");
            }
            const int c = get();
            if (c == '"') {
                return true;
            }
            if (c < 0x20) {
                return fail("control byte in a string");
            }
            if (c != '\\') {
                put(static_cast<unsigned long>(c));
                continue;
            }
            const int e = get();
            const int simple = unescaped(e);
            if (simple >= 0) {
                put(static_cast<unsigned long>(simple));
                continue;
            }
            if (e != 'u') {
                return fail("unknown escape");
            }
            unsigned long code = 0;
            if (!hex4(code)) {
                return false;
            }
            if (code >= 0xD800 && code <= 0xDBFF) {
                unsigned long low = 0;
                if (get() != '\\' || get() != 'u' || !hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                    return fail("lone surrogate");
                }
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else if (code >= 0xDC80 && code <= 0xDCFF) {
                put(code - 0xDC00);  // a byte that is not valid UTF-8
                continue;
            } else if (code >= 0xDC00 && code <= 0xDFFF) {
                return fail("lone surrogate");
            }
            if (code < 0x80) {
                put(code);
            } else if (code < 0x800) {
                put(0xC0 | code >> 6);
                put(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                put(0xE0 | code >> 12);
                put(0x80 | (code >> 6 & 0x3F));
                put(0x80 | (code & 0x3F));
            } else {
                put(0xF0 | code >> 18);
                put(0x80 | (code >> 12 & 0x3F));
                put(0x80 | (code >> 6 & 0x3F));
                put(0x80 | (code & 0x3F));
            }
        }
    }

    // The byte that the escape \e stands for, or -1 (for \u too).
    static int unescaped(int e) {
        switch (e) {
            case '"':
            case '\\':
            case '/':
                return e;
            case 'b':
                return '\b';
            case 'f':
                return '\f';
            case 'n':
                return '\n';
            case 'r':
                return '\r';
            case 't':
                return '\t';
            default:
                return -1;
        }
    }

    bool hex4(unsigned long &code) {
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = get();
            int digit = -1;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
                digit = (c | 0x20) - 'a' + 10;
            }
            if (digit < 0) {
                return fail("bad \\u escape");
            }
            code = code * 16 + static_cast<unsigned long>(digit);
        }
        return true;
    }

    bool number(std::uint64_t &value) {
        if (!is_digit(in_.peek())) {
            return fail(kNotACount);
        }
        value = 0;
        while (is_digit(in_.peek())) {
            if (!add_digit(value, get())) {
                return fail(kHugeCount);
            }
        }
        const int next = in_.peek();
        return (next != '.' && next != 'e' && next != 'E') || fail(kNotACount);
    }

    Input &in_;
    Sink &sink_;
    unsigned long long line_ = 1;
};

// The first line, or what of it the first block holds.
enum class Layout { kLines, kCsv, kJson };

Layout layout_of(const Input &in) {
    const char *begin = in.data() + in.pos();
    const auto size = in.end() - in.pos();
    const char *feed = static_cast<const char *>(std::memchr(begin, '\n', size));
    const char *end = feed != nullptr ? feed : begin + size;
    const char *text_end = end > begin && end[-1] == '\r' ? end - 1 : end;
    if (text_end - begin == 10 && std::memcmp(begin, "word,count", 10) == 0) {
        return Layout::kCsv;
    }
    // A plain line always ends with the digits of its count.
    if ((feed != nullptr || in.at_end()) && end > begin && is_digit(end[-1])) {
        return Layout::kLines;
    }
    // JSON may start with blanks and blank lines, which no line of counts is.
    const char *first = begin;
    while (first < begin + size && (*first == ' ' || *first == '\t' || *first == '\r' || *first == '\n')) {
        ++first;
    }
    return first < begin + size && (*first == '[' || *first == '{') ? Layout::kJson : Layout::kLines;
}

}  // namespace

SavedRead read_saved_counts(std::FILE *stream, WordTable &table, WordTable *total,
                            void (*progress)(void *context, unsigned long long bytes_read), void *context) {
    SavedRead result;
    Input in(stream, progress, context);
    Sink sink(table, total, result);
    // The format is told by the whole first line, or as much of it as any
    // line of counts may hold.
    bool more = in.refill();
    while (more && !in.at_end() && in.end() - in.pos() < kMaxLineBytes &&
           std::memchr(in.data() + in.pos(), '\n', in.end() - in.pos()) == nullptr) {
        more = in.refill();
    }
    if (in.end() > in.pos()) {
        switch (layout_of(in)) {
            case Layout::kLines:
                (void)read_plain(in, sink);
                break;
            case Layout::kCsv:
                (void)read_csv(in, sink);
                break;
            case Layout::kJson: {
                JsonReader json(in, sink);
                (void)json.read();
                break;
            }
        }
    }
    result.system_error = in.error();
    if (result.system_error != 0) {
        result.reason = nullptr;
    }
    result.bytes = in.bytes();
    return result;
}

}  // namespace cf_count

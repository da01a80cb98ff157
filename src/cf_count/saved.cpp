// The reader of saved counts: the format told by the first line, a fast
// path for plain and TSV lines (parsed a batch at a time, their index slots
// fetched ahead) and a CSV reader; JSON has a file of its own.
#include "saved.h"

#include <cstring>

#include "saved_input.h"

namespace cf_count {

using saved::Input;
using saved::Sink;

namespace {

using saved::is_digit;
using saved::kLongWord;
using saved::kMaxLineBytes;
using saved::parse_count;
using saved::word_fault;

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

// Plain and TSV lines: the key, a blank or a tab, the count. A key holds no
// tab, and its blanks (between the words of an n-gram) are never followed
// by digits alone to the end of the line, so the last blank or tab before
// the count's digits is the separator.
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
    char word[saved::kMaxKeyBytes + 1];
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
        if (len > saved::kMaxKeyBytes) {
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
            case Layout::kJson:
                (void)saved::read_json(in, sink);
                break;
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

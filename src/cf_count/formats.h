// cf-count's output formats: how one table of words and counts is written
// as plain lines, TSV, CSV, a JSON array or JSON lines.
#ifndef CF_COUNT_FORMATS_H
#define CF_COUNT_FORMATS_H

#include <cstddef>
#include <cstring>
#include <vector>

#include "output/decimal.h"
#include "records.h"
#include "word_table.h"

namespace cf_count {

enum class Format { kPlain, kTsv, kCsv, kJson, kJsonl };

// How a word goes into a JSON string: valid UTF-8 as it is, `"` and `\` and
// the control bytes escaped, and each byte that is not part of valid UTF-8
// as the lone surrogate \udcXX (XX: the byte, 80 to ff), which no text
// holds, so that no two words are written alike.
template <class Writer>
void append_json_string(Writer &out, const char *word, std::size_t len);

// How a word goes into a CSV field: quoted, with its quotes doubled, when it
// holds a comma or a quote; as it is otherwise.
template <class Writer>
void append_csv_field(Writer &out, const char *word, std::size_t len);

// Writes `records` in `format`: what comes before the first record, each
// record, and what comes after the last. `Writer` is cf::LineWriter, or
// one with the same append, append_line and error.
template <class Writer>
void append_records(Writer &out, const std::vector<Record> &records, Format format);

// The length of the valid UTF-8 sequence at bytes[0] (at most `left`
// bytes), 0 when the byte starts none.
std::size_t utf8_sequence_length(const unsigned char *bytes, std::size_t left);

// ---- Implementation ----

// One record's line, gathered on the stack: room for the longest word that
// a table holds, escaped (six bytes for each of its bytes), the keys and
// the longest count.
class RecordLine {
public:
    void clear() { used_ = 0; }
    void append(const char *bytes, std::size_t length) {
        std::memcpy(bytes_ + used_, bytes, length);
        used_ += length;
    }
    void append(char byte) { bytes_[used_++] = byte; }
    void append_count(unsigned long long value) { used_ += cf::put_decimal(bytes_ + used_, value); }
    const char *data() const { return bytes_; }
    std::size_t size() const { return used_; }

private:
    char bytes_[2 + 9 + 2 + WordTable::kMaxWordBytes * 6 + 11 + 20 + 3] = {};
    std::size_t used_ = 0;
};

template <class Writer>
void append_json_string(Writer &out, const char *word, std::size_t len) {
    static const char kHex[] = "0123456789abcdef";
    const auto *bytes = reinterpret_cast<const unsigned char *>(word);
    out.append('"');
    std::size_t plain_from = 0;  // bytes from here on go out as they are
    std::size_t i = 0;
    while (i < len) {
        const unsigned char byte = bytes[i];
        if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
            ++i;
            continue;
        }
        if (byte >= 0x80) {
            const std::size_t valid = utf8_sequence_length(bytes + i, len - i);
            if (valid != 0) {
                i += valid;
                continue;
            }
        }
        out.append(word + plain_from, i - plain_from);
        if (byte == '"' || byte == '\\') {
            const char escaped[2] = {'\\', static_cast<char>(byte)};
            out.append(escaped, sizeof escaped);
        } else {
            // A control byte as \u00XX, a stray byte as \udcXX.
            const char escaped[6] = {
                '\\', 'u', byte < 0x80 ? '0' : 'd', byte < 0x80 ? '0' : 'c', kHex[byte >> 4], kHex[byte & 0xF]};
            out.append(escaped, sizeof escaped);
        }
        plain_from = ++i;
    }
    out.append(word + plain_from, len - plain_from);
    out.append('"');
}

template <class Writer>
void append_csv_field(Writer &out, const char *word, std::size_t len) {
    if (std::memchr(word, ',', len) == nullptr && std::memchr(word, '"', len) == nullptr) {
        out.append(word, len);
        return;
    }
    out.append('"');
    for (std::size_t i = 0; i < len; ++i) {
        if (word[i] == '"') {
            out.append('"');
        }
        out.append(word[i]);
    }
    out.append('"');
}

// Sorted records point to words all over the heap: the word some lines
// ahead is fetched while this line is written.
inline void fetch_ahead(const std::vector<Record> &records, std::size_t i) {
    constexpr std::size_t kAhead = 16;
    if (i + kAhead < records.size()) {
        __builtin_prefetch(records[i + kAhead].word);
    }
}

template <class Writer>
void append_records(Writer &out, const std::vector<Record> &records, Format format) {
    switch (format) {
        case Format::kPlain:
        case Format::kTsv: {
            const char separator = format == Format::kTsv ? '\t' : ' ';
            // Stops at the first failed write: a reader that went away
            // hears no more.
            for (std::size_t i = 0; i < records.size() && out.error() == 0; ++i) {
                fetch_ahead(records, i);
                out.append_line(records[i].word, records[i].len, separator, records[i].count);
            }
            break;
        }
        case Format::kCsv:
            out.append("word,count\r\n", 12);
            for (std::size_t i = 0; i < records.size() && out.error() == 0; ++i) {
                fetch_ahead(records, i);
                const Record &record = records[i];
                append_csv_field(out, record.word, record.len);
                out.append(',');
                out.append_count(record.count);
                out.append("\r\n", 2);
            }
            break;
        case Format::kJson:
        case Format::kJsonl: {
            const bool array = format == Format::kJson;
            if (array) {
                out.append("[\n", 2);
            }
            // Each line is put together apart and handed over whole.
            RecordLine line;
            for (std::size_t i = 0; i < records.size() && out.error() == 0; ++i) {
                fetch_ahead(records, i);
                line.clear();
                if (array) {
                    line.append("  ", 2);
                }
                line.append("{\"word\": ", 9);
                append_json_string(line, records[i].word, records[i].len);
                line.append(", \"count\": ", 11);
                line.append_count(records[i].count);
                line.append('}');
                if (array && i + 1 < records.size()) {
                    line.append(',');
                }
                line.append('\n');
                out.append(line.data(), line.size());
            }
            if (array) {
                out.append("]\n", 2);
            }
            break;
        }
    }
}

}  // namespace cf_count

#endif

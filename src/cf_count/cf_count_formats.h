// cf-count's output formats: how one table of words and counts is written
// as plain lines, TSV, CSV, a JSON array or JSON lines.
#ifndef CF_COUNT_FORMATS_H
#define CF_COUNT_FORMATS_H

#include <cstddef>
#include <cstring>
#include <vector>

#include "cf_count_records.h"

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

template <class Writer>
void append_records(Writer &out, const std::vector<Record> &records, Format format) {
    switch (format) {
        case Format::kPlain:
        case Format::kTsv: {
            const char separator = format == Format::kTsv ? '\t' : ' ';
            // Stops at the first failed write: a reader that went away
            // hears no more.
            for (std::size_t i = 0; i < records.size() && out.error() == 0; ++i) {
                out.append_line(records[i].word, records[i].len, separator, records[i].count);
            }
            break;
        }
        case Format::kCsv:
            out.append("word,count\r\n", 12);
            for (const Record &record : records) {
                if (out.error() != 0) {
                    break;
                }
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
            for (std::size_t i = 0; i < records.size() && out.error() == 0; ++i) {
                if (array) {
                    out.append("  ", 2);
                }
                out.append("{\"word\": ", 9);
                append_json_string(out, records[i].word, records[i].len);
                out.append(", \"count\": ", 11);
                out.append_count(records[i].count);
                out.append('}');
                if (array && i + 1 < records.size()) {
                    out.append(',');
                }
                out.append('\n');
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

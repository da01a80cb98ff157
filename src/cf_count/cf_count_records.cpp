// Selecting and ordering the lines to print. With --top, only the first N
// records are sorted: partial_sort picks them out of the whole table.
#include "cf_count_records.h"

#include <algorithm>
#include <cstring>

namespace cf_count {

namespace {

// Packs the first eight bytes with the first one highest, padding with zeros, so that comparing
// two integers compares the bytes in order: "ab" gives 0x6162000000000000. The cast to unsigned
// char keeps bytes from 0x80 up from being sign-extended.
std::uint64_t prefix_of(const char *word, std::size_t len) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        prefix = prefix << 8 | (i < len ? static_cast<unsigned char>(word[i]) : 0U);
    }
    return prefix;
}

// Ascending bytes, as strcmp orders words that hold no NUL: most pairs
// differ in their first eight bytes.
bool bytes_before(const Record &a, const Record &b) {
    if (a.prefix != b.prefix) {
        return a.prefix < b.prefix;
    }
    // With equal prefixes and no NUL in a word, a word of at most eight bytes is the start of the
    // other or equal to it, so length decides: "absolute" comes before "absolutely". It also keeps
    // the subtraction below from wrapping.
    if (a.len <= 8 || b.len <= 8) {
        return a.len < b.len;
    }
    const int order = std::memcmp(a.word + 8, b.word + 8, (a.len < b.len ? a.len : b.len) - 8);
    return order != 0 ? order < 0 : a.len < b.len;
}

// Higher counts come first; the tie-break on bytes makes the result independent of the sort's
// instability.
bool count_before(const Record &a, const Record &b) {
    return a.count != b.count ? a.count > b.count : bytes_before(a, b);
}

template <class Before>
void put_first(std::vector<Record> &records, std::size_t lines, Before before) {
    if (lines < records.size()) {
        std::partial_sort(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(lines), records.end(), before);
        records.resize(lines);
    } else {
        std::sort(records.begin(), records.end(), before);
    }
}

}  // namespace

// Records point at the table's words without copying them, so the table must outlive them
// unchanged.
std::vector<Record> select_records(const FrequencyCounter &table, const Selection &selection) {
    std::vector<Record> records;
    records.reserve(static_cast<std::size_t>(table.count));
    for (int i = 0; i < table.count; ++i) {
        const WordFrequency &entry = table.words[i];
        const std::size_t len = std::strlen(entry.word);
        const auto count = static_cast<std::uint64_t>(entry.frequency);
        if (selection.keeps(entry.word, len, count)) {
            records.push_back(Record{entry.word, len, count, prefix_of(entry.word, len)});
        }
    }
    return records;
}

// Here the length comes with each word, and records follow the order in which for_each visits
// them.
std::vector<Record> select_records(const WordTable &table, const Selection &selection) {
    std::vector<Record> records;
    records.reserve(table.size());
    table.for_each([&](const char *word, std::size_t len, std::uint64_t count) {
        if (selection.keeps(word, len, count)) {
            records.push_back(Record{word, len, count, prefix_of(word, len)});
        }
    });
    return records;
}

void order_records(std::vector<Record> &records, SortOrder order, long long max_lines) {
    // A negative limit would turn into a huge one and keep every record.
    const auto lines = static_cast<std::size_t>(max_lines);
    switch (order) {
        case SortOrder::kCount:
            put_first(records, lines, count_before);
            break;
        case SortOrder::kWord:
            put_first(records, lines, bytes_before);
            break;
        // Keeps the order select_records produced and only cuts the tail.
        case SortOrder::kFirst:
            if (lines < records.size()) {
                records.resize(lines);
            }
            break;
    }
}

}  // namespace cf_count

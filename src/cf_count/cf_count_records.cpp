// Selecting and ordering the lines to print. With --top, only the first N
// records are sorted: partial_sort picks them out of the whole table.
#include "cf_count_records.h"

#include <algorithm>
#include <cstring>

namespace cf_count {

namespace {

// Ascending bytes, as strcmp orders words that hold no NUL.
bool bytes_before(const Record &a, const Record &b) {
    const int order = std::memcmp(a.word, b.word, a.len < b.len ? a.len : b.len);
    return order != 0 ? order < 0 : a.len < b.len;
}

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

std::vector<Record> select_records(const FrequencyCounter &table, const Selection &selection) {
    std::vector<Record> records;
    records.reserve(static_cast<std::size_t>(table.count));
    for (int i = 0; i < table.count; ++i) {
        const WordFrequency &entry = table.words[i];
        const std::size_t len = std::strlen(entry.word);
        const auto count = static_cast<std::uint64_t>(entry.frequency);
        if (selection.keeps(entry.word, len, count)) {
            records.push_back(Record{entry.word, len, count});
        }
    }
    return records;
}

std::vector<Record> select_records(const WordTable &table, const Selection &selection) {
    std::vector<Record> records;
    records.reserve(table.size());
    table.for_each([&](const char *word, std::size_t len, std::uint64_t count) {
        if (selection.keeps(word, len, count)) {
            records.push_back(Record{word, len, count});
        }
    });
    return records;
}

void order_records(std::vector<Record> &records, SortOrder order, long long max_lines) {
    const auto lines = static_cast<std::size_t>(max_lines);
    switch (order) {
        case SortOrder::kCount:
            put_first(records, lines, count_before);
            break;
        case SortOrder::kWord:
            put_first(records, lines, bytes_before);
            break;
        case SortOrder::kFirst:
            if (lines < records.size()) {
                records.resize(lines);
            }
            break;
    }
}

}  // namespace cf_count

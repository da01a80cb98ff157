// Fuzz target: any bytes as a file of saved counts for cf-count --merge.
// The reader must never fail but by its messages; what it accepts, written
// again in each of cf-count's formats, must read back as the same words and
// counts in the same order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "formats.h"
#include "records.h"
#include "saved.h"
#include "word_table.h"

namespace {

// A writer of the formats into memory.
struct StringWriter {
    std::string text;
    void append(const char *bytes, std::size_t length) { text.append(bytes, length); }
    void append(char byte) { text += byte; }
    void append_count(unsigned long long value) { text += std::to_string(value); }
    void append_line(const char *bytes, std::size_t length, char separator, unsigned long long count) {
        append(bytes, length);
        append(separator);
        append_count(count);
        append('\n');
    }
    static int error() { return 0; }
};

cf_count::SavedRead read(const std::string &bytes, cf_count::WordTable &table) {
    std::string copy = bytes;  // fmemopen wants a buffer of its own
    std::FILE *stream = fmemopen(copy.empty() ? nullptr : &copy[0], copy.size(), "r");
    if (stream == nullptr && !copy.empty()) {
        std::abort();
    }
    if (stream == nullptr) {
        return cf_count::SavedRead{};
    }
    const cf_count::SavedRead result = cf_count::read_saved_counts(stream, table);
    std::fclose(stream);
    return result;
}

std::vector<std::pair<std::string, std::uint64_t>> pairs_of(const std::vector<cf_count::Record> &records) {
    std::vector<std::pair<std::string, std::uint64_t>> pairs(records.size());
    std::transform(records.begin(), records.end(), pairs.begin(), [](const cf_count::Record &record) {
        return std::make_pair(std::string(record.word, record.len), record.count);
    });
    return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    cf_count::WordTable table;
    const cf_count::SavedRead first = read(bytes, table);
    if (first.system_error != 0 || (first.reason != nullptr && first.line == 0)) {
        std::abort();
    }
    if (!first.ok()) {
        return 0;
    }
    if (first.bytes != size) {
        std::abort();
    }
    cf_count::Selection all;
    all.min_count = 0;
    all.keep_empty = true;
    const std::vector<cf_count::Record> records = cf_count::select_records(table, all);
    for (const cf_count::Format format : {cf_count::Format::kPlain, cf_count::Format::kTsv, cf_count::Format::kCsv,
                                          cf_count::Format::kJson, cf_count::Format::kJsonl}) {
        StringWriter out;
        cf_count::append_records(out, records, format);
        cf_count::WordTable again;
        if (!read(out.text, again).ok() || pairs_of(cf_count::select_records(again, all)) != pairs_of(records)) {
            std::abort();
        }
    }
    return 0;
}

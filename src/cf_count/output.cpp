// cf-count's output gathered in the line writer's block and handed to the
// descriptor in large writes: a million words cost a few hundred system
// calls.
#include "output.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "output/line_writer.h"

namespace cf_count {

// Failed writes are not looked at while the records are appended: the one check is the flush at
// the end, whose failure turns into the writer's errno.
int write_records(const std::vector<Record> &records, Format format, int fd) {
    cf::LineWriter writer(fd);
    append_records(writer, records, format);
    return writer.flush() ? 0 : writer.error();
}

namespace {

// Fills the buffer from its end, since division yields the last digit first: 407 stores 7, then 0,
// then 4. The loop tests after the first digit, so zero gives "0" and not an empty string.
std::string decimal(TokenSum value) {
    char digits[40];  // 2^128 has 39 digits
    char *first = digits + sizeof digits;
    do {
        *--first = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    return std::string(first, digits + sizeof digits);
}

}  // namespace

// Goes over the lines twice, because no column can be padded until its widest number is known.
int write_summary(const std::vector<SummaryLine> &lines, bool tabs, int fd) {
    std::size_t widths[3] = {1, 1, 1};
    for (const SummaryLine &line : lines) {
        const std::string fields[3] = {decimal(line.tokens), std::to_string(line.words), std::to_string(line.bytes)};
        for (std::size_t i = 0; i < 3; ++i) {
            widths[i] = std::max(widths[i], fields[i].size());
        }
    }
    cf::LineWriter writer(fd);
    for (const SummaryLine &line : lines) {
        const std::string fields[3] = {decimal(line.tokens), std::to_string(line.words), std::to_string(line.bytes)};
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string &digits = fields[i];
            if (i > 0) {
                writer.append(tabs ? '\t' : ' ');
            }
            // The first pass measured these same strings, so the width is at least the digits'
            // length and the subtraction cannot wrap: 42 in a column of width 5 gets three blanks.
            if (!tabs) {
                writer.append(std::string(widths[i] - digits.size(), ' ').c_str(), widths[i] - digits.size());
            }
            writer.append(digits.c_str(), digits.size());
        }
        if (line.name != nullptr) {
            writer.append(tabs ? '\t' : ' ');
            writer.append(line.name, std::strlen(line.name));
        }
        writer.append('\n');
    }
    return writer.flush() ? 0 : writer.error();
}

}  // namespace cf_count

// The lines of a table gathered in the line writer's block and handed to
// the descriptor in large writes: a million words cost a few hundred
// system calls.
#include "cf_count_output.h"

#include <cstring>

#include "line_writer.h"

namespace cf_count {

int write_lines(const FrequencyCounter &table, long long max_lines, char separator, int fd) {
    cf::LineWriter writer(fd);
    long long lines = 0;
    // Stops at the first failed write: a reader that went away hears no more.
    for (int i = 0; i < table.count && lines < max_lines && writer.error() == 0; ++i) {
        const WordFrequency &record = table.words[i];
        if (record.frequency <= 0) {
            continue;
        }
        writer.append_line(record.word, std::strlen(record.word), separator, static_cast<unsigned>(record.frequency));
        ++lines;
    }
    return writer.flush() ? 0 : writer.error();
}

}  // namespace cf_count

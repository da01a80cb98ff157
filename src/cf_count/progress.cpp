// The progress line: sizes taken from the file system before reading, the
// line redrawn a few times a second with carriage returns, then blanked.
#include "progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace cf_count {

namespace {

constexpr double kQuietSeconds = 0.5;   // shorter work shows no line
constexpr double kRedrawSeconds = 0.2;  // at most five lines a second

double now_seconds() {
    timespec t{};
    (void)clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Bytes in binary units: "512 B", "21.3 MiB".
void format_size(double bytes, char *out, std::size_t size) {
    static const char *const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    if (bytes < 1024) {
        (void)std::snprintf(out, size, "%.0f B", bytes);
        return;
    }
    std::size_t unit = 0;
    bytes /= 1024;
    while (bytes >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        bytes /= 1024;
        ++unit;
    }
    (void)std::snprintf(out, size, "%.1f %s", bytes, kUnits[unit]);
}

// Writes all of `bytes`; a failing standard error is no reason to stop.
void write_to_stderr(const char *bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t written = write(STDERR_FILENO, bytes, length);
        if (written <= 0) {
            return;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

// Whether `info` tells the size of what it describes: a regular file that
// the file system gives a size. Files made up as they are read (those of
// /proc, say) tell 0, as an empty file does.
bool size_is_known(const struct stat &info) { return S_ISREG(info.st_mode) && info.st_size > 0; }

// The bytes of standard input still to read, or -1 when unknown.
long long standard_input_size() {
    struct stat info {};
    if (fstat(STDIN_FILENO, &info) != 0 || !size_is_known(info)) {
        return -1;
    }
    const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    return at > 0 && at <= info.st_size ? info.st_size - at : info.st_size;
}

}  // namespace

long long total_input_size(const std::vector<const char *> &inputs) {
    long long total = 0;
    bool standard_input_seen = false;
    for (const char *name : inputs) {
        if (std::strcmp(name, "-") == 0) {
            // Read once to its end: a second "-" adds nothing.
            const long long size = standard_input_seen ? 0 : standard_input_size();
            if (size < 0) {
                return -1;
            }
            standard_input_seen = true;
            total += size;
            continue;
        }
        struct stat info {};
        if (stat(name, &info) != 0 || !size_is_known(info)) {
            return -1;
        }
        total += info.st_size;
    }
    return total;
}

ProgressLine::ProgressLine(long long total, bool from_first_block)
    : total_(total), from_first_block_(from_first_block), start_(now_seconds()) {}

void ProgressLine::begin_input() {
    earlier_inputs_ += current_input_;
    current_input_ = 0;
}

void ProgressLine::report(void *context, unsigned long long bytes_read) {
    static_cast<ProgressLine *>(context)->update(bytes_read);
}

void ProgressLine::update(unsigned long long bytes_read) {
    current_input_ = bytes_read;
    const double elapsed = now_seconds() - start_;
    if (!from_first_block_ && elapsed < kQuietSeconds) {
        return;
    }
    if (last_draw_ >= 0 && elapsed - last_draw_ < kRedrawSeconds) {
        return;
    }
    last_draw_ = elapsed;
    draw(elapsed);
}

int ProgressLine::describe(char *line, std::size_t size, double elapsed) const {
    const auto done = static_cast<double>(earlier_inputs_ + current_input_);
    char read[32];
    char rate[32];
    format_size(done, read, sizeof read);
    // The first read may end before the clock has moved.
    format_size(done / (elapsed > 1e-6 ? elapsed : 1e-6), rate, sizeof rate);
    if (total_ < 0) {
        return std::snprintf(line, size, "cf-count: %s, %s/s", read, rate);
    }
    char total[32];
    const auto total_bytes = static_cast<double>(total_);
    format_size(total_bytes, total, sizeof total);
    // A file may grow while it is read.
    const double percent = done < total_bytes ? done * 100 / total_bytes : 100;
    return std::snprintf(line, size, "cf-count: %s of %s (%d%%), %s/s", read, total, static_cast<int>(percent), rate);
}

void ProgressLine::draw(double elapsed) {
    char line[kLineSize];
    line[0] = '\r';
    const int length = describe(line + 1, sizeof line - 1, elapsed);
    if (length < 0) {
        return;
    }
    // snprintf may have cut the text to what fits.
    const std::size_t visible = std::min(static_cast<std::size_t>(length), sizeof line - 2);
    std::size_t end = 1 + visible;
    // Blanks over what is left of a longer line before.
    while (end <= drawn_length_) {
        line[end++] = ' ';
    }
    write_to_stderr(line, end);
    drawn_length_ = visible;
}

void ProgressLine::erase() {
    if (last_draw_ < 0) {
        return;
    }
    char blanks[kLineSize + 1];
    blanks[0] = '\r';
    std::memset(blanks + 1, ' ', drawn_length_);
    blanks[drawn_length_ + 1] = '\r';
    write_to_stderr(blanks, drawn_length_ + 2);
    last_draw_ = -1;
    drawn_length_ = 0;
}

}  // namespace cf_count

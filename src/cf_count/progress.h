// cf-count's progress line on standard error: bytes read, of how many,
// and how fast, redrawn in place while the inputs are counted.
#ifndef CF_COUNT_PROGRESS_H
#define CF_COUNT_PROGRESS_H

#include <cstddef>
#include <vector>

namespace cf_count {

// The sum of the sizes of the inputs ("-" is standard input, from where it
// stands), or -1 when the size of one of them is unknown: it is no regular
// file, or one whose size is 0.
long long total_input_size(const std::vector<const char *> &inputs);

class ProgressLine {
public:
    // `total` is the number of bytes to read, or -1 when unknown. Unless
    // `from_first_block`, nothing shows before half a second of reading.
    ProgressLine(long long total, bool from_first_block);

    // Marks the start of the next input, whose bytes follow the ones before.
    void begin_input();

    // A cf_progress_fn: `context` is the ProgressLine, `bytes_read` the
    // bytes read so far of the current input.
    static void report(void *context, unsigned long long bytes_read);

    // Takes the line off the screen, if it was drawn.
    void erase();

private:
    void update(unsigned long long bytes_read);
    int describe(char *line, std::size_t size, double elapsed) const;
    void draw(double elapsed);

    static constexpr std::size_t kLineSize = 128;  // the longest line fits in 70

    long long total_;
    bool from_first_block_;
    double start_;
    double last_draw_ = -1;  // no draw yet
    unsigned long long earlier_inputs_ = 0;
    unsigned long long current_input_ = 0;
    std::size_t drawn_length_ = 0;
};

}  // namespace cf_count

#endif

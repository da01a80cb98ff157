// Prints the ten most frequent words of the file named on the command line
// with their share of all words, through the C++ headers.
#include <cstdio>
#include <cstring>

#include <Calculator.h>
#include <compt_frequence.h>

namespace {

// The share of `part` in `whole` (part <= whole, whole above 0) in whole percent,
// rounded half up. The share in half percents, 0 to 200, fits an int for any
// counts; adding one and halving it rounds.
int rounded_percent(Calculator &calc, unsigned long long part, unsigned long long whole) {
    const auto half_percents = static_cast<int>(200 * part / whole);
    calc.add(half_percents, 1);
    calc.div(calc.get_last_result(), 2);
    return calc.get_last_result();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: top_words FILE\n", stderr);
        return 2;
    }
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    cf_error error;
    if (cf_count_file(&counter, argv[1], &error) != CF_OK) {
        cf_release(&counter);  // it holds what was counted before the failure
        std::fprintf(stderr, "top_words: %s", error.message);
        if (error.system_error != 0) {
            std::fprintf(stderr, " (%s)", std::strerror(error.system_error));
        }
        std::fputc('\n', stderr);
        return 1;
    }
    sort_words_by_frequency(&counter);

    // Every count fits an int, but their sum may not.
    unsigned long long total = 0;
    for (int i = 0; i < counter.count; ++i) {
        total += static_cast<unsigned long long>(counter.words[i].frequency);
    }
    Calculator calc;
    for (int i = 0; i < counter.count && i < 10; ++i) {
        const WordFrequency &record = counter.words[i];
        std::printf("%s %d %d%%\n", record.word, record.frequency,
                    rounded_percent(calc, static_cast<unsigned long long>(record.frequency), total));
    }
    cf_release(&counter);
    return 0;
}

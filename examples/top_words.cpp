// Prints the ten most frequent words of the file named on the command line
// with their share of all words, through the C++ headers.
#include <cstdio>

#include <Calculator.h>
#include <compt_frequence.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    read_and_count_ngrams(&counter, argv[1], 0);  // every word, no progress lines
    sort_words_by_frequency(&counter);

    Calculator calc;
    int total = 0;
    for (int i = 0; i < counter.count; ++i) {
        calc.add(total, counter.words[i].frequency);
        total = calc.get_last_result();
    }
    for (int i = 0; i < counter.count && i < 10; ++i) {
        const WordFrequency &record = counter.words[i];
        calc.mul(record.frequency, 100);
        calc.div(calc.get_last_result(), total);
        std::printf("%s %d %d%%\n", record.word, record.frequency, calc.get_last_result());
    }
    cleanup_frequency_counter(&counter);
    return 0;
}

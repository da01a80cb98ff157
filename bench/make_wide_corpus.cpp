// Writes a seeded corpus of `tokens` tokens over `distinct` distinct words to
// standard output: every word once, the rest drawn with Zipf-like weights,
// shuffled, with capitals and punctuation that normalisation removes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Base-25 digits of i in the letters a to y, closed by a z, then padded to a
// length that varies with i: the z keeps distinct indices distinct.
std::string word_for(std::size_t i) {
    std::string word;
    std::size_t v = i;
    do {
        word += static_cast<char>('a' + v % 25);
        v /= 25;
    } while (v != 0);
    word += 'z';
    while (word.size() < 4 + i % 6) {
        word += static_cast<char>('a' + (i * 7 + word.size()) % 26);
    }
    return word;
}

}  // namespace

int main(int argc, char **argv) {
    const std::size_t tokens = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000;
    const std::size_t distinct = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
    std::mt19937_64 rng(20261221);
    std::vector<double> cumulative(distinct);
    double total = 0;
    for (std::size_t r = 0; r < distinct; ++r) {
        total += 1.0 / static_cast<double>(r + 1);
        cumulative[r] = total;
    }
    std::vector<std::size_t> picks(tokens);
    std::uniform_real_distribution<double> uniform(0, total);
    for (std::size_t t = 0; t < tokens; ++t) {
        picks[t] = t < distinct
                       ? t
                       : static_cast<std::size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), uniform(rng)) -
                                                  cumulative.begin());
    }
    std::shuffle(picks.begin(), picks.end(), rng);
    std::string line;
    for (std::size_t t = 0; t < tokens; ++t) {
        std::string word = word_for(picks[t]);
        const auto dice = rng() % 20;
        if (dice == 0) {
            word[0] = static_cast<char>(word[0] - 'a' + 'A');
        } else if (dice == 1) {
            word += ',';
        } else if (dice == 2) {
            word = "(" + word + ").";
        }
        line += word;
        line += (t % 12 == 11) ? '\n' : ' ';
        if (line.size() > (1 << 16)) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            line.clear();
        }
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// A table with its word index and token counter, kept from one input to
// the next, so that a thread that counts many inputs into one table builds
// them once.
#ifndef COMPT_FREQUENCE_TALLY_H
#define COMPT_FREQUENCE_TALLY_H

#include <cstddef>

#include "compt_frequence.h"
#include "failure.h"
#include "input/tokenizer.h"
#include "table/token_counter.h"
#include "table/word_index.h"

namespace cf {

// The table's records hold their counts only once the tally is gone, or
// after write_counts; after a failure the table holds the tokens before
// the failing one, and the tally must not count further.
class Tally {
public:
    explicit Tally(FrequencyCounter *table) : index_(table), tokens_(index_) {}
    Tally(const Tally &) = delete;
    Tally &operator=(const Tally &) = delete;

    // Indexes the table's records (room for `expected_words` at once, 0 for
    // no guess) and makes room for the token cache; fails for memory.
    Failure start(std::size_t expected_words = 0) {
        const Failure failure = index_.start(expected_words);
        return failure.failed() ? failure : tokens_.start();
    }

    WordIndex &index() { return index_; }
    TokenCounter &tokens() { return tokens_; }
    // The block that its inputs are read into, kept from one to the next,
    // so that many small inputs cost no block each.
    Block &block() { return block_; }

    // Writes the counts that the index keeps into the table's records.
    void write_counts() { index_.write_counts(); }
    // The same, and counting starts again from 0 (see WordIndex).
    void take_counts() { index_.take_counts(); }

private:
    WordIndex index_;  // before tokens_, which refers to it
    TokenCounter tokens_;
    Block block_;
};

}  // namespace cf

#endif

// Text counted as it comes, in chunks cut anywhere (inside a token, a run
// of whitespace or a UTF-8 character): the table is the one of the whole
// text, with counts that go past 2147483647. Compiled as the library is,
// over its core; this header needs only the public one.
#ifndef COMPT_FREQUENCE_PYTHON_CHUNK_TALLY_H
#define COMPT_FREQUENCE_PYTHON_CHUNK_TALLY_H

#include <cstddef>

#include "compt_frequence.h"

namespace cf_python {

class ChunkTally {
public:
    // A tally that reads words by the rule of `options` (its flags and
    // words fields); null, with the failure in `*error`, for a rule that
    // this build lacks (CF_ERROR_UNSUPPORTED) or no memory.
    static ChunkTally *create(const cf_options &options, cf_error *error);
    static void destroy(ChunkTally *tally);

    // Counts the tokens that end in the chunk, and keeps what follows its
    // last whitespace (or line feed, for the word boundaries) for the next
    // one. Of a token longer than a word can be, only the bytes that make
    // its word are kept; a line of the word boundaries is kept whole.
    cf_status feed(const char *bytes, std::size_t length, cf_error *error);
    // The text fed so far ends: its last token is counted.
    cf_status end_text(cf_error *error);
    // Ends the text fed so far, then counts `bytes` as a text of its own.
    cf_status add_text(const char *bytes, std::size_t length, cf_error *error);
    // Ends the text and counting: afterwards table() holds the words in
    // order of first occurrence (their counts not to be read) and
    // totals()[i] the count of record i. Nothing is fed after it.
    cf_status finish(cf_error *error);

    FrequencyCounter *table();
    const unsigned long long *totals() const;
    // The bytes kept for the next chunk.
    std::size_t carried() const;
    // Takes the counts into the totals after every `bytes` counted (2 GiB
    // by default, which no count can pass 2147483647 in), that tests may
    // take them often; 0 keeps the default.
    void take_every(std::size_t bytes);

    ChunkTally(const ChunkTally &) = delete;
    ChunkTally &operator=(const ChunkTally &) = delete;

private:
    struct State;
    explicit ChunkTally(State *state) : state_(state) {}
    ~ChunkTally() = default;
    State *state_;
};

}  // namespace cf_python

#endif

// The in-order merge of numbered pieces into the caller's table: a word's
// number leads straight to its record, or tells that it has none yet.
#ifndef COMPT_FREQUENCE_NUMBERED_MERGE_H
#define COMPT_FREQUENCE_NUMBERED_MERGE_H

#include <cstddef>
#include <cstdint>

#include "compt_frequence.h"
#include "failure.h"
#include "threads/shared_words.h"

namespace cf {

// Merges numbered pieces, one after another, into the target, whose words
// it numbers first. One thread at a time merges; any thread may number
// pieces through words() meanwhile.
class NumberedMerge {
public:
    explicit NumberedMerge(FrequencyCounter *target) : target_(target) {}
    // The target's array trimmed to its records; the shared copies that no
    // record took are freed.
    ~NumberedMerge();
    NumberedMerge(const NumberedMerge &) = delete;
    NumberedMerge &operator=(const NumberedMerge &) = delete;

    // Numbers the target's records (of equal words, the first); fails for
    // memory, the target unchanged.
    Failure start();

    SharedWords &words() { return words_; }

    // Adds a piece's records, numbered by words(): counts summed, new words
    // appended in the piece's order, taking their shared copies. On a
    // failure (memory, or a count past INT_MAX) the target is as it was.
    Failure add(const NumberedPiece &piece);

    // After the target was counted into by other means: numbers its records
    // again, so that later pieces find them. Fails for memory.
    Failure renumber();

private:
    // place_ and given_ reach number `id`; false for memory.
    bool reach(std::uint32_t id);
    bool grow_records();
    Failure number_target();

    FrequencyCounter *target_;
    SharedWords words_;
    std::int32_t *place_ = nullptr;  // per number: the target's record for it, or -1
    std::uint8_t *given_ = nullptr;  // per number: 1 when a record took the shared copy
    std::size_t reach_ = 0;          // numbers that place_ and given_ cover
    std::size_t capacity_ = 0;       // records the target's array has room for
};

#ifdef CF_ALLOCATION_FAULTS
// Test builds only: the n-th add from now on finds no memory (n >= 1), or
// none when n is 0.
void fail_merge(long n);
#endif

}  // namespace cf

#endif

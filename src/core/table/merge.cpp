// The merge: every source record found in the target's index or appended,
// with a log of where each count went, so that a failure takes all back.
#include "table/merge.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "alloc.h"

namespace cf {

namespace {

// Log entries: the record that took the count, whether the index holds
// it, and whether it was appended.
constexpr std::size_t kAppended = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);
// Set when the count went to a record found by walking the table instead of through the index. The
// bits below it then hold that record's number; with a 64-bit size_t the two flags are bits 63 and
// 62.
constexpr std::size_t kUnindexed = kAppended >> 1;
constexpr std::size_t kPlace = kUnindexed - 1;

// Records merged together, so that their slots are fetched ahead.
constexpr std::size_t kBatch = 16;

char *copy_of(const char *word, std::size_t len) {
    char *copy = static_cast<char *>(allocate(len + 1));
    if (copy != nullptr) {
        std::memcpy(copy, word, len + 1);
    }
    return copy;
}

}  // namespace

// Members are destroyed in reverse order, so the index is already gone here and the records can be
// cut. With 3 records before a failed add that appended 2, the words of records 3 and 4 are freed
// and the count returns to 3.
TableMerger::Undo::~Undo() {
    if (keep < 0) {
        return;
    }
    for (int i = keep; i < target->count; ++i) {
        release(target->words[i].word);
    }
    target->count = keep;
    if (keep == 0) {
        release(target->words);
        target->words = nullptr;
    } else {
        target->words =
            static_cast<WordFrequency *>(shrink(target->words, static_cast<std::size_t>(keep) * sizeof(WordFrequency)));
    }
}

// A word longer than any token: no index holds it, so it is looked for
// record by record (such words come only from tables built by hand).
Failure TableMerger::add_long_word(const char *word, int n, std::size_t &entry) {
    for (int r = 0; r < target_->count; ++r) {
        if (std::strcmp(target_->words[r].word, word) == 0) {
            // Tested before the sum, since signed overflow is undefined; add() has already refused
            // a negative n, so the subtraction cannot overflow either. For n = 5, a record at
            // INT_MAX - 5 still passes and ends at INT_MAX.
            if (target_->words[r].frequency > INT_MAX - n) {
                return overflow_failure();
            }
            target_->words[r].frequency += n;
            entry = kUnindexed | static_cast<std::size_t>(r);
            return kSuccess;
        }
    }
    char *copy = copy_of(word, std::strlen(word));
    if (copy == nullptr) {
        return memory_failure();
    }
    if (!index_.append_unindexed(copy, n)) {
        release(copy);
        return index_.failure();
    }
    // No record number is needed: a failed merge drops appended records whole.
    entry = kAppended | kUnindexed;
    return kSuccess;
}

// Subtracts the counts of the first `done` source records, the ones with a log entry. It must run
// while the index lives, because entries without a flag are undone through it.
void TableMerger::take_back(const FrequencyCounter *source, const int *counts, std::size_t done) {
    for (std::size_t i = 0; i < done; ++i) {
        const std::size_t entry = log_[i];
        if ((entry & kAppended) != 0) {
            continue;
        }
        const int n = counts != nullptr ? counts[i] : source->words[i].frequency;
        if ((entry & kUnindexed) != 0) {
            target_->words[entry & kPlace].frequency -= n;
        } else {
            index_.take_back(static_cast<std::uint32_t>(entry), n);
        }
    }
}

Failure TableMerger::add(const FrequencyCounter *source) {
    const std::size_t records = static_cast<std::size_t>(source->count);
    if (records == 0) {
        return kSuccess;
    }
    // Counts of the target itself are read once, before any changes.
    int *counts = nullptr;
    if (source == target_) {
        counts = static_cast<int *>(allocate(records * sizeof(int)));
        if (counts == nullptr) {
            return memory_failure();
        }
        for (std::size_t i = 0; i < records; ++i) {
            counts[i] = source->words[i].frequency;
        }
    }
    // The log is kept between calls and only grows. Each add writes it again from entry 0, so old
    // contents do not matter.
    if (records > log_capacity_) {
        auto *log = static_cast<std::size_t *>(reallocate(log_, records * sizeof(std::size_t)));
        if (log == nullptr) {
            release(counts);
            return memory_failure();
        }
        log_ = log;
        log_capacity_ = records;
    }
    const int count_before = target_->count;
    Failure failure = kSuccess;
    std::size_t i = 0;
    WordView views[kBatch];
    WordKey keys[kBatch];
    char padded[kBatch][kMaxWordBytes + kLoadSlack];
    bool indexed[kBatch];
    // Each batch takes two passes: the first pads, hashes and prefetches, the second looks up and
    // adds. 35 records go as 16, 16 and 3.
    for (std::size_t base = 0; base < records && !failure.failed(); base += kBatch) {
        std::size_t batch = records - base;
        if (batch > kBatch) {
            batch = kBatch;
        }
        for (std::size_t b = 0; b < batch; ++b) {
            indexed[b] = pad_table_word(source->words[base + b].word, padded[b], views[b]);
            if (indexed[b]) {
                keys[b] = key_of(views[b]);
                index_.prefetch(keys[b].hash);
            }
        }
        // `i` moves only when a record is done, as a break skips the increment. After a failure it
        // is therefore the number of valid log entries.
        for (std::size_t b = 0; b < batch; ++b, ++i) {
            const char *word = source->words[i].word;
            const int n = counts != nullptr ? counts[i] : source->words[i].frequency;
            if (n < 0) {
                // A negative count breaks the tables' rule.
                failure = misuse_failure(kInvalidTableError, "source");
                break;
            }
            if (!indexed[b]) {
                failure = add_long_word(word, n, log_[i]);
                if (failure.failed()) {
                    break;
                }
                continue;
            }
            // The lookup waits for this pass because an earlier record of the same batch may have
            // just appended the same word.
            std::size_t pos = index_.find(views[b], keys[b]);
            if (index_.used(pos)) {
                if (!index_.add_at(pos, n)) {
                    failure = index_.failure();
                    break;
                }
                // A plain record number, with neither flag set, sends take_back through the index.
                log_[i] = index_.record_at(pos);
                continue;
            }
            pos = index_.append_counted(views[b], keys[b], pos, nullptr, n);
            if (pos == WordIndex::kNone) {
                failure = index_.failure();
                break;
            }
            log_[i] = kAppended;
        }
    }
    // The undoing has two halves: counts added to older records are subtracted now, and appended
    // records go when the merger is destroyed. If the target had 3 records and the source's fourth
    // record fails after two known words and a new one, i is 3, entries 0 and 1 are subtracted,
    // entry 2 is skipped and keep is 3.
    if (failure.failed()) {
        take_back(source, counts, i);
        undo_.keep = count_before;
    }
    release(counts);
    return failure;
}

// The merger is destroyed on return, so the caller sees the target with its counts written back
// or, after a failure, restored.
Failure merge_tables(FrequencyCounter *target, const FrequencyCounter *source) {
    TableMerger merger(target);
    const Failure started = merger.start();
    return started.failed() ? started : merger.add(source);
}

}  // namespace cf

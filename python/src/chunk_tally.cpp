// The chunks' tokens are counted as the whole text's: a chunk is counted up
// to its last cut (input/piece_cut.h) and the rest is carried into the
// next, as the threaded reader of a stream cuts its pieces. A token longer
// than a word can be is carried as its head, which alone makes its word,
// and the bytes at its end that may begin a separator; so the carry stays
// within a few hundred bytes, except for a line of the word boundaries,
// which is carried whole. The tally's counts are taken into 64-bit totals
// before they could pass 2147483647.
#include "chunk_tally.h"

#include <cstring>
#include <new>

#include "alloc.h"
#include "core.h"
#include "failure.h"
#include "input/piece_cut.h"
#include "input/unicode_space.h"
#include "table/tally.h"
#include "words/word_rule.h"

namespace cf_python {

namespace {

using cf::Failure;
using cf::WordRule;

// Bytes counted between two takes of the counts: a token and its separator
// take two bytes, so no count reaches 2^30 in between.
constexpr std::size_t kTakeBytes = std::size_t{1} << 31;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

cf_status report(cf_status status, int system_error, cf_error *error) {
    if (error != nullptr) {
        error->status = status;
        error->system_error = system_error;
        error->message[0] = '\0';
    }
    return status;
}

cf_status report(const Failure &failure, cf_error *error) {
    return report(failure.status, failure.system_error, error);
}

WordRule rule_of(const cf_options &options) {
#ifdef CF_WORDS_BOUNDARIES
    if (options.words == CF_WORDS_BOUNDARIES) {
        return WordRule::kBoundaries;
    }
#endif
    return (options.flags & CF_UNICODE) != 0 ? WordRule::kUnicode : WordRule::kBytes;
}

}  // namespace

struct ChunkTally::State {
    explicit State(WordRule word_rule) : rule(word_rule), kept(cf::kept_token_bytes(word_rule)) {
        init_frequency_counter(&table);
    }
    ~State() {
        delete tally;
        cf::release(carry);
        cf::release(sums);
        cf_release(&table);
    }
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    Failure count(const unsigned char *bytes, std::size_t length);
    bool take();
    bool push(const unsigned char *bytes, std::size_t length);
    bool append_carry(const unsigned char *bytes, std::size_t length);
    std::size_t end_of_carried(const unsigned char *bytes, std::size_t length) const;
    std::size_t tail(const unsigned char *&bytes) const;
    Failure count_carried();

    const WordRule rule;
    const std::size_t kept;  // the head of a token that makes its word
    FrequencyCounter table{};
    cf::Tally *tally = nullptr;
    unsigned char *carry = nullptr;  // the bytes after the last cut
    std::size_t carried = 0;
    std::size_t capacity = 0;
    // The carried token is over-long: carry holds its head (kept bytes),
    // then those of its last bytes that may begin a separator.
    bool skipping = false;
    unsigned long long *sums = nullptr;  // per record, the counts taken so far
    std::size_t sums_capacity = 0;
    std::size_t untaken = 0;  // bytes counted since the last take
    std::size_t take_bytes = kTakeBytes;
    bool finished = false;
    bool broken = false;  // a count failed: the tally must not count further
};

Failure ChunkTally::State::count(const unsigned char *bytes, std::size_t length) {
    while (length > 0) {
        std::size_t part = length;
        if (length > take_bytes) {
            const std::size_t cut = cf::last_cut(rule, bytes, take_bytes);
            part = cut > 0 ? cut : length;
        }
        if (untaken > 0 && (untaken >= take_bytes || part > take_bytes - untaken) && !take()) {
            return cf::memory_failure();
        }
        const Failure failure = cf::count_text(*tally, reinterpret_cast<const char *>(bytes), part, rule);
        if (failure.failed()) {
            return failure;
        }
        untaken += part;
        bytes += part;
        length -= part;
    }
    return cf::kSuccess;
}

bool ChunkTally::State::take() {
    const auto records = static_cast<std::size_t>(table.count);
    if (records > sums_capacity) {
        std::size_t grown = sums_capacity < 1024 ? 1024 : sums_capacity;
        while (grown < records) {
            grown *= 2;
        }
        void *block = cf::reallocate(sums, grown * sizeof *sums);
        if (block == nullptr) {
            return false;
        }
        sums = static_cast<unsigned long long *>(block);
        std::memset(sums + sums_capacity, 0, (grown - sums_capacity) * sizeof *sums);
        sums_capacity = grown;
    }
    tally->take_counts();
    for (std::size_t i = 0; i < records; ++i) {
        sums[i] += static_cast<unsigned long long>(table.words[i].frequency);
    }
    untaken = 0;
    return true;
}

bool ChunkTally::State::push(const unsigned char *bytes, std::size_t length) {
    if (length == 0) {
        return true;
    }
    if (length > capacity - carried) {
        std::size_t grown = capacity < 512 ? 512 : capacity;
        while (grown - carried < length) {
            grown *= 2;
        }
        void *block = cf::reallocate(carry, grown);
        if (block == nullptr) {
            return false;
        }
        carry = static_cast<unsigned char *>(block);
        capacity = grown;
    }
    std::memcpy(carry + carried, bytes, length);
    carried += length;
    return true;
}

// The carried bytes that may begin a separator with the next chunk's.
std::size_t ChunkTally::State::tail(const unsigned char *&bytes) const {
    if (skipping) {
        bytes = carry + kept;
        return carried - kept;
    }
    const std::size_t n = carried < 2 ? carried : 2;
    bytes = carry + carried - n;
    return n;
}

bool ChunkTally::State::append_carry(const unsigned char *bytes, std::size_t length) {
    if (rule == WordRule::kBoundaries || (!skipping && carried + length <= kept + 2)) {
        return push(bytes, length);
    }
    // An over-long token: its head, and its last two bytes, of which those
    // that may begin a separator are kept.
    unsigned char last[4] = {};  // room for what the separator test may look at
    std::size_t last_length = 0;
    if (length < 2) {
        const unsigned char *before = nullptr;
        const std::size_t before_length = tail(before);
        const std::size_t from_before = before_length < 2 - length ? before_length : 2 - length;
        std::memcpy(last, before + before_length - from_before, from_before);
        last_length = from_before;
    }
    const std::size_t from_here = length < 2 ? length : 2;
    std::memcpy(last + last_length, bytes + length - from_here, from_here);
    last_length += from_here;
    if (!skipping && carried < kept && !push(bytes, kept - carried)) {
        return false;
    }
    carried = kept;
    skipping = true;
    std::size_t held = 0;
    (void)cf::first_space(rule, last, 0, last_length, held);
    return push(last + last_length - held, held);
}

// Where in the chunk the carried token (or line) ends: at its first
// whitespace, or past the end of a separator that began in the carried
// bytes, or past its first line feed; kNone when it does not.
std::size_t ChunkTally::State::end_of_carried(const unsigned char *bytes, std::size_t length) const {
    if (rule == WordRule::kBoundaries) {
        const void *lf = std::memchr(bytes, '\n', length);
        return lf != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char *>(lf) - bytes) + 1 : kNone;
    }
    if (rule == WordRule::kUnicode) {
        const unsigned char *before = nullptr;
        const std::size_t before_length = tail(before);
        unsigned char joined[4] = {};
        std::memcpy(joined, before, before_length);
        const std::size_t from_here = length < 2 ? length : 2;
        std::memcpy(joined + before_length, bytes, from_here);
        for (std::size_t k = 0; k < before_length; ++k) {
            const std::size_t n = cf::unicode_space_length(joined + k, before_length + from_here - k);
            if (n > 0) {
                return k + n - before_length;
            }
        }
    }
    std::size_t held = 0;
    const std::size_t k = cf::first_space(rule, bytes, 0, length, held);
    return k < length ? k : kNone;
}

Failure ChunkTally::State::count_carried() {
    const Failure failure = count(carry, skipping ? kept : carried);
    carried = 0;
    skipping = false;
    return failure;
}

ChunkTally *ChunkTally::create(const cf_options &options, cf_error *error) {
    const WordRule rule = rule_of(options);
    if (!cf::rule_supported(rule)) {
        report(cf::unsupported_failure(), error);
        return nullptr;
    }
    auto *state = new (std::nothrow) State(rule);
    auto *tally = state != nullptr ? new (std::nothrow) ChunkTally(state) : nullptr;
    if (state != nullptr) {
        state->tally = new (std::nothrow) cf::Tally(&state->table);
    }
    if (tally == nullptr || state->tally == nullptr || state->tally->start().failed()) {
        delete state;
        delete tally;
        report(cf::memory_failure(), error);
        return nullptr;
    }
    return tally;
}

void ChunkTally::destroy(ChunkTally *tally) {
    if (tally != nullptr) {
        delete tally->state_;
        delete tally;
    }
}

cf_status ChunkTally::feed(const char *bytes, std::size_t length, cf_error *error) {
    State &s = *state_;
    if (s.finished || s.broken) {
        return report(CF_ERROR_MISUSE, 0, error);
    }
    const auto *data = reinterpret_cast<const unsigned char *>(bytes);
    std::size_t from = 0;
    Failure failure = cf::kSuccess;
    if (s.carried > 0 || s.skipping) {
        const std::size_t end = s.end_of_carried(data, length);
        if (end == kNone) {
            return s.append_carry(data, length) ? report(cf::kSuccess, error) : report(cf::memory_failure(), error);
        }
        failure = s.append_carry(data, end) ? s.count_carried() : cf::memory_failure();
        from = end;
    }
    const std::size_t cut = failure.failed() ? from : from + cf::last_cut(s.rule, data + from, length - from);
    if (cut > from) {
        failure = s.count(data + from, cut - from);
    }
    if (!failure.failed() && !s.append_carry(data + cut, length - cut)) {
        failure = cf::memory_failure();
    }
    s.broken = failure.failed();
    return report(failure, error);
}

cf_status ChunkTally::end_text(cf_error *error) {
    State &s = *state_;
    if (s.finished || s.broken) {
        return report(CF_ERROR_MISUSE, 0, error);
    }
    const Failure failure = s.count_carried();
    s.broken = failure.failed();
    return report(failure, error);
}

cf_status ChunkTally::add_text(const char *bytes, std::size_t length, cf_error *error) {
    const cf_status status = end_text(error);
    if (status != CF_OK) {
        return status;
    }
    State &s = *state_;
    const Failure failure = s.count(reinterpret_cast<const unsigned char *>(bytes), length);
    s.broken = failure.failed();
    return report(failure, error);
}

cf_status ChunkTally::finish(cf_error *error) {
    const cf_status status = end_text(error);
    if (status != CF_OK) {
        return status;
    }
    State &s = *state_;
    if (!s.take()) {
        s.broken = true;
        return report(cf::memory_failure(), error);
    }
    s.finished = true;
    return report(cf::kSuccess, error);
}

FrequencyCounter *ChunkTally::table() { return &state_->table; }

const unsigned long long *ChunkTally::totals() const { return state_->sums; }

std::size_t ChunkTally::carried() const { return state_->carried; }

void ChunkTally::take_every(std::size_t bytes) { state_->take_bytes = bytes > 0 ? bytes : kTakeBytes; }

}  // namespace cf_python

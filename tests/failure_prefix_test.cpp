// After a failed count the table holds exactly the tokens before the failing
// one: checked against counting one token at a time, on tables whose counts
// are near INT_MAX and texts that mix raw forms of the same words, so that
// the token counter's cache, its queue and the hits it takes back meet in
// every order. Built again with one hash for every word, and with each
// allocation made to fail in turn.
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"
#ifdef CF_ALLOCATION_FAULTS
#include "alloc.h"
#endif

namespace {

using cf_test::make_table;
using cf_test::Records;
using cf_test::records_of;

struct Outcome {
    cf_status status;
    Records records;
};

bool operator==(const Outcome &a, const Outcome &b) { return a.status == b.status && a.records == b.records; }

std::ostream &operator<<(std::ostream &out, const Outcome &outcome) {
    out << "status " << outcome.status << ":";
    for (const auto &[word, count] : outcome.records) {
        out << " " << word << "=" << count;
    }
    return out;
}

// The plain way: each token (no whitespace, NUL or more than 99 bytes here)
// normalised and counted into the first record of its word, or appended;
// the first count that would pass INT_MAX stops it. `limit` counts only that
// many tokens.
Outcome one_at_a_time(const Records &before, const std::vector<std::string> &tokens, std::size_t limit = SIZE_MAX) {
    Outcome outcome{CF_OK, before};
    Records &records = outcome.records;
    std::unordered_map<std::string, std::size_t> first;
    for (std::size_t i = records.size(); i-- > 0;) {
        first[records[i].first] = i;
    }
    for (std::size_t i = 0; i < tokens.size() && i < limit; ++i) {
        char word[100] = {};
        std::strncpy(word, tokens[i].c_str(), 99);
        normalize_word(word);
        const auto found = first.find(word);
        if (found == first.end()) {
            first[word] = records.size();
            records.emplace_back(word, 1);
        } else if (records[found->second].second == INT_MAX) {
            outcome.status = CF_ERROR_OVERFLOW;
            break;
        } else {
            ++records[found->second].second;
        }
    }
    return outcome;
}

// The number of tokens that `after` holds beyond `before`.
std::size_t tokens_counted(const Records &before, const Records &after) {
    long long counted = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
        counted += after[i].second - (i < before.size() ? before[i].second : 0);
    }
    return static_cast<std::size_t>(counted);
}

std::string joined(const std::vector<std::string> &tokens) {
    std::string text;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        text += tokens[i] + (i % 5 == 4 ? "\n" : " ");
    }
    return text;
}

Outcome count_text(const Records &before, const std::string &text) {
    FrequencyCounter table = make_table(before);
    Outcome outcome{cf_count_text(&table, text.data(), text.size(), nullptr), records_of(table)};
    cf_release(&table);
    return outcome;
}

// A table near its limits and a text for it, from a seed.
struct Case {
    Records before;
    std::vector<std::string> tokens;
};

Case random_case(unsigned seed) {
    std::mt19937 rng(seed);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    // Words near INT_MAX, short and long, in raw forms of eight bytes or
    // fewer (which the cache takes) and longer ones (which always queue).
    static const char *const hot[] = {"ab", "abcdefgh", "x", "abcdefghijkl"};
    static const char *const hot_upper[] = {"AB", "ABCDEFGH", "X", "ABCDEFGHIJKL"};
    static const char *const forms[] = {"%", "%.", "(%", "%!?", "\"%,"};
    // How often a token is a cached form: from mixed to almost only, so
    // that the log of hits fills while one token waits.
    static const std::size_t cached_per_mille[] = {400, 800, 990, 998};
    const std::size_t cached = cached_per_mille[pick(4)];
    Case c;
    const std::size_t length = 20 + pick(seed % 4 == 0 ? 1200 : 300);
    std::size_t fresh = 0;
    for (std::size_t i = 0; i < length; ++i) {
        std::string token;
        if (pick(1000) < cached) {
            token = hot[pick(3)];
            if (pick(3) == 0) {
                token[0] = static_cast<char>(token[0] - 'a' + 'A');  // another raw form of the same word
            }
        } else if (pick(3) == 0) {
            const std::size_t which = pick(4);
            const std::string word = pick(2) == 0 ? hot[which] : hot_upper[which];
            const std::string form = forms[pick(5)];
            token = form.substr(0, form.find('%')) + word + form.substr(form.find('%') + 1);
        } else if (pick(2) == 0) {
            token = "w" + std::to_string(pick(30));  // repeats: cached after their first batch
        } else {
            token = "new" + std::to_string(fresh++);  // appends, some while the slots grow
        }
        c.tokens.push_back(token);
    }
    // Each word near its limit, so that the overflow comes at any of its
    // occurrences (often the last), or not at all; sometimes a second record
    // of it, which does not count, and sometimes records enough for the
    // slots to grow. Often the text ends with the failing token, so that it
    // may be the last of the hits that a batch logs.
    const Outcome all = one_at_a_time({}, c.tokens);
    for (const char *word : hot) {
        std::size_t occurrences = 0;
        for (const auto &[w, count] : all.records) {
            occurrences = w == word ? static_cast<std::size_t>(count) : occurrences;
        }
        const std::size_t short_of_limit = occurrences > 0 && pick(3) == 0 ? occurrences - 1 : pick(occurrences + 2);
        c.before.emplace_back(word, INT_MAX - static_cast<int>(short_of_limit));
    }
    if (pick(4) == 0) {
        c.before.emplace_back(hot[pick(4)], 3);
    }
    if (pick(3) == 0) {
        for (std::size_t i = 740 + pick(28); i > 0; --i) {
            c.before.emplace_back("f" + std::to_string(i), 1);
        }
    }
    const Outcome stopped = one_at_a_time(c.before, c.tokens);
    if (stopped.status != CF_OK && pick(2) == 0) {
        c.tokens.resize(tokens_counted(c.before, stopped.records) + 1);
    }
    return c;
}

TEST(FailurePrefix, TheIssueReproducer) {
    FrequencyCounter table;
    init_frequency_counter(&table);
    record_word(&table, "abcdefgh");
    table.words[0].frequency = INT_MAX - 2;
    std::string text = "abcdefgh";
    Records expected{{"abcdefgh", INT_MAX}};
    for (int i = 1; i <= 15; ++i) {
        text += " w" + std::to_string(i);
        expected.emplace_back("w" + std::to_string(i), 1);
    }
    text += " ABCDEFGH neww abcdefgh";
    expected.emplace_back("neww", 1);
    cf_error error{};
    EXPECT_EQ(cf_count_text(&table, text.data(), text.size(), &error), CF_ERROR_OVERFLOW);
    EXPECT_STREQ(error.message, "Erreur : capacit\303\251 du compteur d\303\251pass\303\251e (plus de 2147483647).");
    EXPECT_EQ(records_of(table), expected);
    cf_release(&table);
}

TEST(FailurePrefix, RandomCasesMatchCountingOneTokenAtATime) {
    int overflows = 0;
    for (unsigned seed = 0; seed < 400; ++seed) {
        const Case c = random_case(seed);
        const Outcome expected = one_at_a_time(c.before, c.tokens);
        overflows += expected.status == CF_ERROR_OVERFLOW ? 1 : 0;
        ASSERT_EQ(count_text(c.before, joined(c.tokens)), expected) << "seed " << seed << ": " << joined(c.tokens);
    }
    EXPECT_GT(overflows, 300);  // the cases do reach the limit
}

#ifdef CF_ALLOCATION_FAULTS
// A failure for memory keeps exactly a prefix of the tokens too, none of
// which passes a limit.
TEST(FailurePrefix, MemoryFailuresKeepAPrefixToo) {
    for (unsigned seed = 0; seed < 40; ++seed) {
        const Case c = random_case(seed);
        const std::string text = joined(c.tokens);
        const Outcome whole = one_at_a_time(c.before, c.tokens);
        cf::fail_allocation(0);
        ASSERT_EQ(count_text(c.before, text), whole) << "seed " << seed;
        const long needed = cf::fail_allocation(0);
        for (long n = 1; n <= needed; ++n) {
            FrequencyCounter table = make_table(c.before);
            cf::fail_allocation(n);
            const cf_status status = cf_count_text(&table, text.data(), text.size(), nullptr);
            cf::fail_allocation(0);
            const Outcome got{status, records_of(table)};
            cf_release(&table);
            ASSERT_EQ(status, CF_ERROR_MEMORY) << "seed " << seed << ", allocation " << n;
            Outcome prefix = one_at_a_time(c.before, c.tokens, tokens_counted(c.before, got.records));
            ASSERT_EQ(prefix.status, CF_OK) << "seed " << seed << ", allocation " << n;
            prefix.status = CF_ERROR_MEMORY;
            ASSERT_EQ(got, prefix) << "seed " << seed << ", allocation " << n;
        }
    }
}
#endif

}  // namespace

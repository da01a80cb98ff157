// The core's hooks for the program's readers, through a static copy of the
// library: the limit on tokens, exact at its boundary, and the calls after
// every n-th token; texts counted one after another into a tally.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "core.h"
#include "table/tally.h"
#include "test_support.h"

namespace {

std::string tokens(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += "w" + std::to_string(i % 7) + " ";
    }
    return text;
}

// Counts `text` with the hooks; `counted` receives the number of tokens that
// the table then holds.
cf::Failure count_with(const cf::TokenHooks &hooks, const std::string &text, long long *counted = nullptr) {
    FrequencyCounter table;
    init_frequency_counter(&table);
    std::FILE *stream = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    const cf::Failure failure = cf::count_stream(&table, stream, "text", nullptr, nullptr, hooks);
    std::fclose(stream);
    if (counted != nullptr) {
        *counted = 0;
        for (int i = 0; i < table.count; ++i) {
            *counted += table.words[i].frequency;
        }
    }
    cf_release(&table);
    return failure;
}

TEST(TokenHooks, TheLimitIsTheLastTokenAccepted) {
    const struct {
        long long limit;
        int tokens;
        cf_status status;
    } cases[] = {{5, 5, CF_OK},     {5, 6, CF_ERROR_OVERFLOW},    {1, 0, CF_OK}, {1, 2, CF_ERROR_OVERFLOW},
                 {250, 250, CF_OK}, {250, 400, CF_ERROR_OVERFLOW}};
    for (const auto &c : cases) {
        cf::TokenHooks hooks;
        hooks.token_limit = c.limit;
        long long counted = -1;
        EXPECT_EQ(count_with(hooks, tokens(c.tokens), &counted).status, c.status) << c.limit << " " << c.tokens;
        // The table holds the tokens before the one refused.
        EXPECT_EQ(counted, c.tokens < c.limit ? c.tokens : c.limit) << c.limit << " " << c.tokens;
    }
}

TEST(TokenHooks, CallsFollowEveryNthToken) {
    const struct {
        int tokens;
        std::vector<long long> calls;
    } cases[] = {{99, {}}, {100, {100}}, {250, {100, 200}}, {300, {100, 200, 300}}};
    for (const auto &c : cases) {
        std::vector<long long> calls;
        cf::TokenHooks hooks;
        hooks.every = 100;
        hooks.after = [](void *context, long long k) { static_cast<std::vector<long long> *>(context)->push_back(k); };
        hooks.context = &calls;
        EXPECT_EQ(count_with(hooks, tokens(c.tokens)).status, CF_OK);
        EXPECT_EQ(calls, c.calls) << c.tokens;
    }
}

// The program's readers count the token that a read error cuts short, as
// they always have; the embeddable ones leave the fragment out.
TEST(TokenHooks, TheTokenCutByAReadError) {
    for (const bool count_cut_token : {true, false}) {
        std::string data = "one two cut";
        std::FILE *stream = cf_test::failing_stream(&data);
        ASSERT_NE(stream, nullptr);
        FrequencyCounter table;
        init_frequency_counter(&table);
        cf::TokenHooks hooks;
        hooks.count_cut_token = count_cut_token;
        const cf::Failure failure = cf::count_stream(&table, stream, "flaky", nullptr, nullptr, hooks);
        std::fclose(stream);
        EXPECT_EQ(failure.status, CF_ERROR_READ);
        EXPECT_EQ(failure.system_error, EIO);
        EXPECT_EQ(table.count, count_cut_token ? 3 : 2) << count_cut_token;
        cf_release(&table);
    }
}

// A tally reads text after text through one block, scanning where the text
// lies and copying only its last bytes: the block holds a longer text's
// bytes when a shorter one comes, and each text is a heap block of its
// exact size, so that a read past its end is caught where sanitizers run.
TEST(TallyTexts, EachTextIsCountedAsAStreamOfItWould) {
    std::vector<std::vector<char>> texts;
    std::string whole;
    auto add = [&](const std::string &text) {
        texts.emplace_back(text.begin(), text.end());
        whole += text + "\n";
    };
    add(tokens(50000) + "end");  // over a block, ending in a token
    for (std::size_t length = 1; length <= 200; ++length) {
        std::string text = tokens(100).substr(3, length);
        text.back() = length % 3 == 0 ? ' ' : 'x';
        add(text);
    }
    FrequencyCounter table;
    init_frequency_counter(&table);
    {
        cf::Tally tally(&table);
        ASSERT_FALSE(tally.start().failed());
        for (const std::vector<char> &text : texts) {
            ASSERT_FALSE(cf::count_text(tally, text.data(), text.size()).failed()) << text.size();
        }
    }
    FrequencyCounter expected;
    init_frequency_counter(&expected);
    std::FILE *stream = fmemopen(const_cast<char *>(whole.data()), whole.size(), "r");
    ASSERT_NE(stream, nullptr);
    ASSERT_FALSE(cf::count_stream(&expected, stream, "text", nullptr, nullptr, cf::TokenHooks{}).failed());
    std::fclose(stream);
    EXPECT_EQ(cf_test::take(table), cf_test::take(expected));
}

}  // namespace

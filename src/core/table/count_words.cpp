// Counting the tokens of a stream, a file or bytes in memory into a table:
// the tokenizer feeds the token counter, which feeds the word index.
#include <cerrno>
#include <climits>
#include <cstdio>

#include "core.h"
#include "hot_path.h"
#include "input/file_range.h"
#include "input/tokenizer.h"
#include "table/token_counter.h"
#include "table/word_index.h"
#include "words/boundary_words.h"
#include "words/unicode_word.h"

namespace cf {

namespace {

template <WordRule kRule, class Source>
Failure count_tokens_in(FrequencyCounter *counter, Source &source, const char *name, const TokenHooks &hooks) {
    WordIndex index(counter);
    Failure failure = index.start(hooks.expected_words);
    if (failure.failed()) {
        return failure;
    }
    TokenCounter tokens(index);
    failure = tokens.start();
    if (failure.failed()) {
        return failure;
    }
    long long next_call = hooks.every > 0 ? hooks.every : LLONG_MAX;
    long long k = 0;
    // Rare events, kept out of the loop: the k-th token has just been
    // counted and a call is due, or the next token would pass the limit.
    auto on_call = [&]() CF_NOINLINE {
        if (!tokens.flush()) {
            failure = index.failure();
            return false;
        }
        hooks.after(hooks.context, k);
        next_call += hooks.every;
        return true;
    };
    auto on_limit = [&]() CF_NOINLINE {
        failure = tokens.flush() ? overflow_failure() : index.failure();
        return false;
    };
    const ScanEnd end =
        scan_words<kRule>(source, [&](const char *bytes, std::size_t len, bool ascii = false) CF_ALWAYS_INLINE {
            if (k == hooks.token_limit) {
                return on_limit();
            }
            if (!count_word<kRule>(tokens, bytes, len, ascii)) {
                failure = index.failure();
                return false;
            }
            return ++k != next_call || on_call();
        });
    switch (end) {
        case ScanEnd::kStopped:
            return failure;
        case ScanEnd::kNoMemory:
            // The words waiting in the queue go in first, so that the table
            // holds the words before the failure.
            return tokens.flush() ? memory_failure() : index.failure();
        case ScanEnd::kReadError:
            // What was read before the error stays counted.
            return tokens.flush() ? source.failure(name) : index.failure();
        case ScanEnd::kEndOfInput:
            break;
    }
    return tokens.flush() ? kSuccess : index.failure();
}

template <class Source>
Failure count_tokens(FrequencyCounter *counter, Source &source, const char *name, const TokenHooks &hooks) {
    switch (hooks.rule) {
        case WordRule::kUnicode:
            return count_tokens_in<WordRule::kUnicode>(counter, source, name, hooks);
        case WordRule::kBoundaries:
            return count_tokens_in<WordRule::kBoundaries>(counter, source, name, hooks);
        case WordRule::kBytes:
            break;
    }
    return count_tokens_in<WordRule::kBytes>(counter, source, name, hooks);
}

}  // namespace

Failure count_stream(FrequencyCounter *counter, std::FILE *file, const char *name, cf_progress_fn progress,
                     void *context, const TokenHooks &hooks) {
    if (!rule_supported(hooks.rule)) {
        return unsupported_failure();
    }
    StreamSource source(file, progress, context, hooks.count_cut_token, hooks.interrupt, hooks.decompress);
    const Failure failure = count_tokens(counter, source, name, hooks);
    return source.interrupted() && failure.status == CF_ERROR_READ ? interrupted_failure() : failure;
}

Failure count_file(FrequencyCounter *counter, const char *filename, const TokenHooks &hooks) {
    if (!rule_supported(hooks.rule)) {
        return unsupported_failure();
    }
    std::FILE *file = std::fopen(filename, "r");
    if (file == nullptr) {
        return open_failure(errno, filename);
    }
    const Failure failure = count_stream(counter, file, filename, nullptr, nullptr, hooks);
    // Closing a file that was only read cannot lose anything.
    (void)std::fclose(file);
    return failure;
}

Failure count_text(FrequencyCounter *counter, const char *text, std::size_t length, WordRule rule,
                   Interrupt *interrupt) {
    if (!rule_supported(rule)) {
        return unsupported_failure();
    }
    TextSource source(text, length, interrupt);
    TokenHooks hooks;
    hooks.rule = rule;
    const Failure failure = count_tokens(counter, source, nullptr, hooks);
    return source.interrupted() && failure.status == CF_ERROR_READ ? interrupted_failure() : failure;
}

}  // namespace cf

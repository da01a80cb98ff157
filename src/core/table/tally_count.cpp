// Counting the tokens of a stream, bytes in memory or a file's byte range
// into a tally, which goes on counting after them.
#include <cstdio>

#include "core.h"
#include "hot_path.h"
#include "input/file_range.h"
#include "input/tokenizer.h"
#include "table/tally.h"
#include "table/token_counter.h"
#include "words/boundary_words.h"
#include "words/unicode_word.h"

namespace cf {

namespace {

// As count_words.cpp's loop, without its calls and limit, which no count
// into a tally asks for.
template <WordRule kRule, class Source>
Failure count_tokens_in(Tally &tally, Source &source, const char *name) {
    const WordIndex &index = tally.index();
    TokenCounter &tokens = tally.tokens();
    Failure failure = kSuccess;
    const ScanEnd end = scan_words<kRule>(
        source,
        [&](const char *bytes, std::size_t len, bool ascii = false) CF_ALWAYS_INLINE {
            if (!count_word<kRule>(tokens, bytes, len, ascii)) {
                failure = index.failure();
                return false;
            }
            return true;
        },
        &tally.block());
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
Failure count_tokens(Tally &tally, Source &source, const char *name, const TokenHooks &hooks) {
    switch (hooks.rule) {
        case WordRule::kUnicode:
            return count_tokens_in<WordRule::kUnicode>(tally, source, name);
        case WordRule::kBoundaries:
            return count_tokens_in<WordRule::kBoundaries>(tally, source, name);
        case WordRule::kBytes:
            break;
    }
    return count_tokens_in<WordRule::kBytes>(tally, source, name);
}

}  // namespace

Failure count_stream(Tally &tally, std::FILE *file, const char *name, cf_progress_fn progress, void *context,
                     const TokenHooks &hooks) {
    if (!rule_supported(hooks.rule)) {
        return unsupported_failure();
    }
    StreamSource source(file, progress, context, hooks.count_cut_token, hooks.interrupt, hooks.decompress);
    const Failure failure = count_tokens(tally, source, name, hooks);
    return source.interrupted() && failure.status == CF_ERROR_READ ? interrupted_failure() : failure;
}

Failure count_text(Tally &tally, const char *text, std::size_t length, WordRule rule) {
    if (!rule_supported(rule)) {
        return unsupported_failure();
    }
    TextSource source(text, length);
    TokenHooks hooks;
    hooks.rule = rule;
    return count_tokens(tally, source, nullptr, hooks);
}

Failure count_range(Tally &tally, RangeSource &source, const char *name) {
    return count_tokens(tally, source, name, TokenHooks{});
}

Failure count_range(Tally &tally, UnicodeRangeSource &source, const char *name) {
    TokenHooks hooks;
    hooks.rule = WordRule::kUnicode;
    return count_tokens(tally, source, name, hooks);
}

Failure count_range(Tally &tally, LineRangeSource &source, const char *name) {
    TokenHooks hooks;
    hooks.rule = WordRule::kBoundaries;
    return count_tokens(tally, source, name, hooks);
}

}  // namespace cf

// Counting the tokens of a stream, bytes in memory or a file's byte range
// into a tally, which goes on counting after them.
#include <cstdio>

#include "core.h"
#include "hot_path.h"
#include "input/file_range.h"
#include "input/tokenizer.h"
#include "table/tally.h"
#include "table/token_counter.h"
#include "words/unicode_word.h"

namespace cf {

namespace {

// As count_words.cpp's loop, without its calls and limit, which no count
// into a tally asks for.
template <bool kUnicode, class Source>
Failure count_tokens_in(Tally &tally, Source &source, const char *name) {
    const WordIndex &index = tally.index();
    TokenCounter &tokens = tally.tokens();
    Failure failure = kSuccess;
    const ScanEnd end = for_each_token<kUnicode>(source, [&](const char *bytes, std::size_t len) CF_ALWAYS_INLINE {
        if (!(kUnicode ? tokens.count_unicode_token(bytes, len) : tokens.count_token(bytes, len))) {
            failure = index.failure();
            return false;
        }
        return true;
    });
    switch (end) {
        case ScanEnd::kStopped:
            return failure;
        case ScanEnd::kNoMemory:
            return memory_failure();
        case ScanEnd::kReadError:
            // What was read before the error stays counted.
            return tokens.flush() ? read_failure(source.error(), name) : index.failure();
        case ScanEnd::kEndOfInput:
            break;
    }
    return tokens.flush() ? kSuccess : index.failure();
}

template <class Source>
Failure count_tokens(Tally &tally, Source &source, const char *name, const TokenHooks &hooks) {
    return hooks.unicode ? count_tokens_in<true>(tally, source, name) : count_tokens_in<false>(tally, source, name);
}

}  // namespace

Failure count_stream(Tally &tally, std::FILE *file, const char *name, cf_progress_fn progress, void *context,
                     const TokenHooks &hooks) {
    if (hooks.unicode && !unicode_supported()) {
        return unsupported_failure();
    }
    StreamSource source(file, progress, context, hooks.count_cut_token, hooks.interrupt);
    const Failure failure = count_tokens(tally, source, name, hooks);
    return source.interrupted() && failure.status == CF_ERROR_READ ? interrupted_failure() : failure;
}

Failure count_text(Tally &tally, const char *text, std::size_t length, bool unicode) {
    if (unicode && !unicode_supported()) {
        return unsupported_failure();
    }
    TextSource source(text, length);
    TokenHooks hooks;
    hooks.unicode = unicode;
    return count_tokens(tally, source, nullptr, hooks);
}

Failure count_range(Tally &tally, RangeSource &source, const char *name) {
    return count_tokens(tally, source, name, TokenHooks{});
}

Failure count_range(Tally &tally, UnicodeRangeSource &source, const char *name) {
    TokenHooks hooks;
    hooks.unicode = true;
    return count_tokens(tally, source, name, hooks);
}

}  // namespace cf

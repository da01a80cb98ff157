// The stop-word filter: the words of a file, exactly as read, zero the
// records that hold them.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core.h"
#include "input/tokenizer.h"
#include "table/word_index.h"
#include "words/boundary_words.h"
#include "words/normalize_token.h"
#include "words/unicode_word.h"

namespace cf {

namespace {

// Reads the stop words into `index`, then zeroes the records of `counter`
// that it holds.
// The stop words of the file, as they are or, in the Unicode mode and
// with the word-boundary rule, as their words.
template <WordRule kRule>
ScanEnd read_stop_words(StreamSource &source, WordIndex &index) {
    // The index compares words in their folded form, so each rule brings the file's words into
    // that form before inserting them. A false from insert stops the scan.
    if constexpr (kRule == WordRule::kBoundaries) {
        char folded[kMaxWordBytes + kLoadSlack] = {};
        return for_each_boundary_word(source, [&](const char *bytes, std::size_t len) {
            WordView word{folded, len < kMaxWordBytes ? len : kMaxWordBytes};
            if (has_high_byte(bytes, len)) {
                word = fold_word(bytes, len, folded);
            } else {
                // Works in steps of eight bytes, so a word of 10 bytes reads and writes 16. Both
                // the source bytes and `folded` need room past the word's end, which kLoadSlack
                // gives the buffer.
                for (std::size_t i = 0; i < word.len; i += 8) {
                    const std::uint64_t v = lower8(load8(bytes + i));
                    std::memcpy(folded + i, &v, sizeof v);
                }
            }
            return index.insert(word);
        });
    } else if constexpr (kRule == WordRule::kUnicode) {
        char normalised[kMaxWordBytes + kLoadSlack] = {};
        return for_each_token<true>(source, [&](const char *bytes, std::size_t len) {
            // Tokens with a byte above 0x7F take the full Unicode path; the others take the plain
            // one, cut to kMaxWordBytes.
            const WordView word = has_high_byte(bytes, len)
                                      ? normalize_unicode_token(bytes, len, normalised)
                                      : normalize_token(bytes, len < kMaxWordBytes ? len : kMaxWordBytes, normalised);
            return index.insert(word);
        });
    } else {
        // Tokens go in just as the tokenizer hands them over, with no folding here.
        return for_each_token(source, [&](const char *bytes, std::size_t len) {
            return index.insert(WordView{bytes, len});
        });
    }
}

ScanEnd read_stop_words(StreamSource &source, WordIndex &index, WordRule rule) {
    switch (rule) {
        case WordRule::kUnicode:
            return read_stop_words<WordRule::kUnicode>(source, index);
        case WordRule::kBoundaries:
            return read_stop_words<WordRule::kBoundaries>(source, index);
        case WordRule::kBytes:
            break;
    }
    return read_stop_words<WordRule::kBytes>(source, index);
}

// The whole file is read before `counter` is touched, so a failure of memory or reading leaves its
// counts unchanged.
Failure zero_stop_words(FrequencyCounter *counter, std::FILE *file, const char *filename, WordIndex &index,
                        WordRule rule, bool decompress) {
    const Failure started = index.start();
    if (started.failed()) {
        return started;
    }
    StreamSource source(file, nullptr, nullptr, false, nullptr, decompress);
    switch (read_stop_words(source, index, rule)) {
        case ScanEnd::kStopped:
            // The scan was stopped by a failed insert, so the index knows the cause.
            return index.failure();
        case ScanEnd::kNoMemory:
            return memory_failure();
        case ScanEnd::kReadError:
            return source.failure(filename);
        case ScanEnd::kEndOfInput:
            break;
    }
    char padded[kMaxWordBytes + kLoadSlack] = {};
    // Records are zeroed in place, not removed, so the others keep their positions; write_results
    // leaves out records with a count of 0.
    for (int i = 0; i < counter->count; ++i) {
        WordView word{};
        // A table word too long for the buffer is not looked up and keeps its count. The order of
        // the tests matters, as `word` is only filled in when padding succeeds.
        if (pad_table_word(counter->words[i].word, padded, word) && index.contains(word)) {
            counter->words[i].frequency = 0;
        }
    }
    return kSuccess;
}

}  // namespace

Failure filter_stop_words(FrequencyCounter *counter, const char *filename, WordRule rule, bool decompress) {
    // Checked before the file is opened, so an unsupported rule is reported even when the file
    // does not exist.
    if (!rule_supported(rule)) {
        return unsupported_failure();
    }
    std::FILE *file = std::fopen(filename, "r");
    if (file == nullptr) {
        return open_failure(errno, filename);
    }
    // The stop words go into a table of their own, indexed.
    FrequencyCounter stop_words;
    init_frequency_counter(&stop_words);
    Failure failure;
    {
        // The inner block ends the index's life before the table is cleaned up: the index works on
        // the records of `stop_words` and writes counts back to them when it goes.
        WordIndex index(&stop_words);
        failure = zero_stop_words(counter, file, filename, index, rule, decompress);
    }
    cleanup_frequency_counter(&stop_words);
    (void)std::fclose(file);
    return failure;
}

}  // namespace cf

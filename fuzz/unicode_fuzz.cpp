// Fuzz target: any bytes as a corpus in the Unicode mode. Counted at once,
// from memory and from a pipe in short pieces, they must leave the table
// that counting each token on its own leaves, the tokens found by a plain
// byte loop over the separators (ASCII whitespace and the White_Space
// characters beyond ASCII): so the block scan, the read ahead across block
// and piece ends, and the caches of the token counter are held to it. Each
// token's word, stripped or not, must also be what utf8proc makes of every
// character, without the table of simple characters.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compt_frequence.h"
#include "fuzz_support.h"
#include "words/unicode_word.h"

namespace {

// The length of the separator at data[i..size), or 0.
std::size_t separator_at(const std::uint8_t *data, std::size_t i, std::size_t size) {
    const auto has = [&](const char *bytes) {
        const std::size_t n = std::strlen(bytes);
        return size - i >= n && std::memcmp(data + i, bytes, n) == 0;
    };
    if (std::strchr(" \t\n\v\f\r", data[i]) != nullptr && data[i] != 0) {
        return 1;
    }
    for (const char *s : {"\xC2\x85", "\xC2\xA0"}) {
        if (has(s)) {
            return 2;
        }
    }
    for (const char *s :
         {"\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"}) {
        if (has(s)) {
            return 3;
        }
    }
    if (size - i >= 3 && data[i] == 0xE2 && data[i + 1] == 0x80 && data[i + 2] >= 0x80 && data[i + 2] <= 0x8A) {
        return 3;
    }
    return 0;
}

// The token's word by the table where it can, against utf8proc alone.
void expect_table_words(const std::uint8_t *data, std::size_t len) {
    if (len > cf::kMaxUnicodeRawBytes || std::memchr(data, 0, len) != nullptr) {
        return;  // no token a reader hands out
    }
    std::string token(reinterpret_cast<const char *>(data), len);
    token.append(16, '\0');
    char out[cf::kMaxWordBytes + cf::kLoadSlack];
    char full[cf::kMaxWordBytes + cf::kLoadSlack];
    bool whole = false;
    bool whole_in_full = false;
    const cf::WordView word = cf::normalize_unicode_token(token.data(), len, out, whole);
    const cf::WordView expected = cf::normalize_unicode_token_in_full(token.data(), len, full, true, whole_in_full);
    if (std::string(word.bytes, word.len) != std::string(expected.bytes, expected.len) || whole != whole_in_full) {
        std::abort();
    }
    const cf::WordView folded = cf::fold_word(token.data(), len, out);
    const cf::WordView folded_in_full = cf::normalize_unicode_token_in_full(token.data(), len, full, false, whole);
    if (std::string(folded.bytes, folded.len) != std::string(folded_in_full.bytes, folded_in_full.len)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (cf_unicode_version() == nullptr) {
        std::abort();  // the fuzz build must have the mode
    }
    cf_options options;
    cf_options_init(&options);
    options.flags = CF_UNICODE;
    FrequencyCounter expected;
    init_frequency_counter(&expected);
    for (std::size_t i = 0; i < size;) {
        const std::size_t gap = separator_at(data, i, size);
        if (gap > 0) {
            i += gap;
            continue;
        }
        std::size_t end = i;
        while (end < size && separator_at(data, end, size) == 0) {
            ++end;
        }
        expect_table_words(data + i, end - i);
        if (cf_count_text_ex(&expected, reinterpret_cast<const char *>(data + i), end - i, &options, nullptr) !=
            CF_OK) {
            std::abort();
        }
        i = end;
    }
    FrequencyCounter text;
    init_frequency_counter(&text);
    if (cf_count_text_ex(&text, reinterpret_cast<const char *>(data), size, &options, nullptr) != CF_OK) {
        std::abort();
    }
    cf_fuzz::expect_same(text, expected);
    cf_release(&text);

    cf_fuzz::Trickle trickle(data, size);
    options.progress = &cf_fuzz::Trickle::report;
    options.progress_context = &trickle;
    FrequencyCounter piped;
    init_frequency_counter(&piped);
    if (cf_count_stream_ex(&piped, trickle.stream(), "pipe", &options, nullptr) != CF_OK) {
        std::abort();
    }
    cf_fuzz::expect_same(piped, expected);
    cf_release(&piped);
    cf_release(&expected);
    return 0;
}

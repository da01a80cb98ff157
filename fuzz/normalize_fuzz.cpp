// Fuzz target: any bytes as a token; normalize_word must agree with the
// model and never lengthen the word.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compt_frequence.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // A token reaches normalize_word in a 100-byte buffer, cut at a NUL.
    char buffer[100] = {};
    const std::size_t len = size < 99 ? size : 99;
    std::memcpy(buffer, data, len);
    const std::string token(buffer);

    normalize_word(buffer);
    const std::string word(buffer);
    if (word != cf_fuzz::model_normalize(token) || word.size() > token.size()) {
        std::abort();
    }
    return 0;
}

// How text becomes words: the byte rule, the Unicode mode's whitespace
// tokens, or the word boundaries of UAX #29 over ICU.
#ifndef COMPT_FREQUENCE_WORD_RULE_H
#define COMPT_FREQUENCE_WORD_RULE_H

namespace cf {

enum class WordRule : unsigned char {
    kBytes,       // ASCII whitespace, ASCII letters lowered, ASCII punctuation stripped
    kUnicode,     // CF_UNICODE: Unicode whitespace, tokens folded and composed
    kBoundaries,  // CF_WORDS_BOUNDARIES: segments of UAX #29, folded and composed
};

// Whether this build has the rule.
bool rule_supported(WordRule rule);

}  // namespace cf

#endif

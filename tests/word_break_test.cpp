// The word-boundary rule against the Unicode standard's own test of word
// boundaries (Debian's unicode-data, auxiliary/WordBreakTest.txt), and
// against hand-checked sentences of languages written without spaces
// (tests/boundaries/*.txt).
//
// The library counts words and shows no boundaries, so each test line is
// held to its marks through the counts: the line counted whole must give
// exactly the words of its segments counted one by one, each segment alone
// gives at most one word, and a segment of letters, digits or kana is a
// word while one of spaces and punctuation alone is none.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"

namespace {

using cf_test::Records;
using cf_test::records_of;
using cf_test::utf8;

const std::string kData = CF_UNICODE_DATA;
const std::string kFixtures = CF_BOUNDARIES_FIXTURES;

Records count_boundaries(const std::string &text) {
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    cf_options options;
    cf_options_init(&options);
    options.words = CF_WORDS_BOUNDARIES;
    EXPECT_EQ(cf_count_text_ex(&counter, text.data(), text.size(), &options, nullptr), CF_OK);
    Records records = records_of(counter);
    cf_release(&counter);
    return records;
}

// The words of several tables counted in turn, in order of first appearance.
Records joined(const std::vector<Records> &tables) {
    Records all;
    for (const Records &table : tables) {
        for (const auto &record : table) {
            const auto same = [&](const auto &known) { return known.first == record.first; };
            const auto at = std::find_if(all.begin(), all.end(), same);
            if (at == all.end()) {
                all.push_back(record);
            } else {
                at->second += record.second;
            }
        }
    }
    return all;
}

// One test line: its code points, as segments between its break marks.
struct Marked {
    std::vector<std::vector<unsigned long>> segments;
};

Marked parse_marks(const std::string &marks) {
    Marked marked;
    std::istringstream in(marks);
    std::string item;
    while (in >> item) {
        if (item == "\xC3\xB7") {  // ÷
            marked.segments.emplace_back();
        } else if (item != "\xC3\x97") {  // ×
            marked.segments.back().push_back(std::strtoul(item.c_str(), nullptr, 16));
        }
    }
    marked.segments.pop_back();  // after the closing ÷
    return marked;
}

// Lines of the file where ICU 72's root rules knowingly differ from it, with
// the marks that ICU gives. ICU 72 (CLDR 42) took the colon out of the root
// rules' MidLetter, so that "a:b" is no longer one word (it stays one in the
// Swedish and Finnish rules, which the root iterator does not use); the
// file still joins letters across U+003A.
struct KnownDifference {
    int line;
    const char *file_marks;  // cppcheck-suppress unusedStructMember
    const char *icu_marks;   // cppcheck-suppress unusedStructMember
};
const KnownDifference kColonNoLongerJoins[] = {
    {1253, "÷ 0061 × 003A × 0041 ÷", "÷ 0061 ÷ 003A ÷ 0041 ÷"},
    {1254, "÷ 0061 × 003A × 0308 × 0041 ÷", "÷ 0061 ÷ 003A × 0308 ÷ 0041 ÷"},
    {1267, "÷ 0061 × 003A × 05D0 ÷", "÷ 0061 ÷ 003A ÷ 05D0 ÷"},
    {1268, "÷ 0061 × 003A × 0308 × 05D0 ÷", "÷ 0061 ÷ 003A × 0308 ÷ 05D0 ÷"},
    {1283, "÷ 0061 × 003A × 0061 × 2060 ÷", "÷ 0061 ÷ 003A ÷ 0061 × 2060 ÷"},
    {1284, "÷ 0061 × 003A × 0308 × 0061 × 2060 ÷", "÷ 0061 ÷ 003A × 0308 ÷ 0061 × 2060 ÷"},
    {1285, "÷ 0061 × 003A × 0061 ÷ 003A ÷", "÷ 0061 ÷ 003A ÷ 0061 ÷ 003A ÷"},
    {1286, "÷ 0061 × 003A × 0308 × 0061 ÷ 003A ÷", "÷ 0061 ÷ 003A × 0308 ÷ 0061 ÷ 003A ÷"},
    {1287, "÷ 0061 × 003A × 0061 ÷ 0027 ÷", "÷ 0061 ÷ 003A ÷ 0061 ÷ 0027 ÷"},
    {1288, "÷ 0061 × 003A × 0308 × 0061 ÷ 0027 ÷", "÷ 0061 ÷ 003A × 0308 ÷ 0061 ÷ 0027 ÷"},
    {1289, "÷ 0061 × 003A × 0061 ÷ 0027 × 2060 ÷", "÷ 0061 ÷ 003A ÷ 0061 ÷ 0027 × 2060 ÷"},
    {1290, "÷ 0061 × 003A × 0308 × 0061 ÷ 0027 × 2060 ÷", "÷ 0061 ÷ 003A × 0308 ÷ 0061 ÷ 0027 × 2060 ÷"},
    {1291, "÷ 0061 × 003A × 0061 ÷ 002C ÷", "÷ 0061 ÷ 003A ÷ 0061 ÷ 002C ÷"},
    {1292, "÷ 0061 × 003A × 0308 × 0061 ÷ 002C ÷", "÷ 0061 ÷ 003A × 0308 ÷ 0061 ÷ 002C ÷"},
    {1712, "÷ 0041 × 003A × 0041 ÷", "÷ 0041 ÷ 003A ÷ 0041 ÷"},
};

std::string trimmed(const std::string &s) {
    const std::size_t first = s.find_first_not_of(" \t");
    const std::size_t last = s.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

// What a segment must be, from the Word_Break values of its code points:
// made of line ends, spaces, the punctuation that joins words, marks,
// formats and joiners, it is a word when it holds a letter, digit or
// katakana and none otherwise; with any other code point (an emoji joined
// to a letter, say) it is left to ICU's rule status.
enum class Kind { kWord, kNone, kEither };

class WordBreakTest : public testing::Test {
protected:
    void SetUp() override {
        if (cf_icu_version() == nullptr) {
            GTEST_SKIP() << "built without the word-boundary rule";
        }
        std::ifstream property(kData + "/auxiliary/WordBreakProperty.txt");
        if (!property) {
            GTEST_SKIP() << "no " << kData << "/auxiliary/WordBreakProperty.txt (Debian's unicode-data)";
        }
        for (std::string line; std::getline(property, line);) {
            const std::size_t semicolon = line.find(';');
            if (line.empty() || line[0] == '#' || semicolon == std::string::npos) {
                continue;
            }
            const std::string range = trimmed(line.substr(0, semicolon));
            const std::string value = trimmed(line.substr(semicolon + 1, line.find('#') - semicolon - 1));
            const std::size_t dots = range.find("..");
            const unsigned long first = std::strtoul(range.c_str(), nullptr, 16);
            const unsigned long last =
                dots == std::string::npos ? first : std::strtoul(range.c_str() + dots + 2, nullptr, 16);
            ranges_.push_back({first, last, value});
        }
        ASSERT_GT(ranges_.size(), 500U);
    }

    std::string value_of(unsigned long point) const {
        const auto holds = [point](const Range &range) { return point >= range.first && point <= range.last; };
        const auto range = std::find_if(ranges_.begin(), ranges_.end(), holds);
        return range != ranges_.end() ? range->value : "Other";
    }

    Kind kind_of(const std::vector<unsigned long> &segment) const {
        static const char *const words[] = {"ALetter", "Hebrew_Letter", "Numeric", "Katakana"};
        static const char *const none[] = {"CR",           "LF",     "Newline",   "WSegSpace",
                                           "MidLetter",    "MidNum", "MidNumLet", "Single_Quote",
                                           "Double_Quote", "Extend", "Format",    "ZWJ"};
        const auto in = [](const auto &list, const std::string &value) {
            return std::find(std::begin(list), std::end(list), value) != std::end(list);
        };
        bool any_word = false;
        bool all_known = true;
        for (const unsigned long point : segment) {
            const std::string value = value_of(point);
            any_word = any_word || in(words, value);
            all_known = all_known && (in(words, value) || in(none, value));
        }
        if (!all_known) {
            return Kind::kEither;
        }
        return any_word ? Kind::kWord : Kind::kNone;
    }

    struct Range {
        unsigned long first;
        unsigned long last;
        std::string value;  // cppcheck-suppress unusedStructMember
    };
    std::vector<Range> ranges_;
};

TEST_F(WordBreakTest, EveryLineIsCutAtItsMarks) {
    std::ifstream file(kData + "/auxiliary/WordBreakTest.txt");
    if (!file) {
        GTEST_SKIP() << "no " << kData << "/auxiliary/WordBreakTest.txt (Debian's unicode-data)";
    }
    std::map<int, const KnownDifference *> differences;
    for (const KnownDifference &difference : kColonNoLongerJoins) {
        differences[difference.line] = &difference;
    }
    int checked = 0;
    int words = 0;
    int number = 0;
    for (std::string line; std::getline(file, line);) {
        ++number;
        std::string marks = trimmed(line.substr(0, line.find('#')));
        if (marks.empty()) {
            continue;
        }
        const auto difference = differences.find(number);
        if (difference != differences.end()) {
            ASSERT_EQ(marks, difference->second->file_marks) << "line " << number << " is not the one listed";
            marks = difference->second->icu_marks;
            differences.erase(difference);
        }
        const Marked marked = parse_marks(marks);
        std::string text;
        std::vector<Records> segments;
        for (const auto &segment : marked.segments) {
            std::string bytes;
            for (const unsigned long point : segment) {
                bytes += utf8(point);
            }
            text += bytes;
            const Records alone = count_boundaries(bytes);
            const Kind kind = kind_of(segment);
            ASSERT_LE(alone.size(), 1U) << "line " << number << ": a segment cut further: " << marks;
            if (!alone.empty()) {
                ASSERT_EQ(alone[0].second, 1) << "line " << number << ": " << marks;
                ASSERT_FALSE(alone[0].first.empty()) << "line " << number << ": " << marks;
            }
            ASSERT_TRUE(kind != Kind::kWord || alone.size() == 1) << "line " << number << ": no word: " << marks;
            ASSERT_TRUE(kind != Kind::kNone || alone.empty()) << "line " << number << ": a word: " << marks;
            words += static_cast<int>(alone.size());
            segments.push_back(alone);
        }
        ASSERT_EQ(count_boundaries(text), joined(segments)) << "line " << number << ": " << line;
        ++checked;
    }
    EXPECT_TRUE(differences.empty()) << "a known difference names a line the file lacks: "
                                     << differences.begin()->first;
    EXPECT_GT(checked, 1800);
    EXPECT_GT(words, 1000);
}

// The sentences of a fixture file, each with the words it must give.
struct Sentence {
    std::string text;
    Records expected;
};

std::vector<Sentence> sentences_of(const std::string &name) {
    std::vector<Sentence> sentences;
    std::ifstream file(kFixtures + "/" + name);
    EXPECT_TRUE(file) << kFixtures << "/" << name;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line.rfind("= ", 0) != 0) {
            sentences.push_back({line, {}});
            continue;
        }
        EXPECT_FALSE(sentences.empty()) << name << ": words before a sentence";
        std::istringstream words(line.substr(2));
        std::vector<Records> each;
        for (std::string word; words >> word;) {
            each.push_back({{word, 1}});
        }
        sentences.back().expected = joined(each);
    }
    return sentences;
}

class Sentences : public testing::TestWithParam<const char *> {};

TEST_P(Sentences, GiveTheWordsWrittenBesideThem) {
    if (cf_icu_version() == nullptr) {
        GTEST_SKIP() << "built without the word-boundary rule";
    }
    const std::vector<Sentence> sentences = sentences_of(GetParam());
    ASSERT_GE(sentences.size(), 4U);
    for (const Sentence &sentence : sentences) {
        ASSERT_FALSE(sentence.expected.empty()) << sentence.text;
        EXPECT_EQ(count_boundaries(sentence.text), sentence.expected) << sentence.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Sentences, testing::Values("zh.txt", "ja.txt", "th.txt", "mixed.txt"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             const std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace

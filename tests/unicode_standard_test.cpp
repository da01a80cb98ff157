// The Unicode mode against the standard's own data files (Debian's
// unicode-data): every full case folding of CaseFolding.txt, the canonical
// equivalents of every NormalizationTest.txt line, the White_Space list of
// PropList.txt and the punctuation and symbols of UnicodeData.txt.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <set>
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

// "0044 0307" as UTF-8.
std::string utf8_of_points(const std::string &hex) {
    std::istringstream in(hex);
    std::string s;
    std::string point;
    while (in >> point) {
        s += utf8(std::strtoul(point.c_str(), nullptr, 16));
    }
    return s;
}

// The fields of a data line before its comment, split at ';' and trimmed.
std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> result;
    std::istringstream in(line.substr(0, line.find('#')));
    std::string field;
    while (std::getline(in, field, ';')) {
        const std::size_t first = field.find_first_not_of(' ');
        const std::size_t last = field.find_last_not_of(' ');
        result.push_back(first == std::string::npos ? "" : field.substr(first, last - first + 1));
    }
    return result;
}

Records count_unicode(const std::string &text) {
    FrequencyCounter counter;
    init_frequency_counter(&counter);
    cf_options options;
    cf_options_init(&options);
    options.flags = CF_UNICODE;
    EXPECT_EQ(cf_count_text_ex(&counter, text.data(), text.size(), &options, nullptr), CF_OK);
    Records records = records_of(counter);
    cf_release(&counter);
    return records;
}

class UnicodeStandard : public testing::Test {
protected:
    void SetUp() override {
        if (cf_unicode_version() == nullptr) {
            GTEST_SKIP() << "built without the Unicode mode";
        }
    }
    // The lines of a data file; fails the test when it cannot be read.
    static std::vector<std::string> lines_of(const std::string &command) {
        std::vector<std::string> lines;
        std::FILE *pipe = popen(command.c_str(), "r");
        char buf[4096];
        while (pipe != nullptr && std::fgets(buf, sizeof buf, pipe) != nullptr) {
            lines.emplace_back(buf);
        }
        EXPECT_TRUE(pipe != nullptr && pclose(pipe) == 0) << command;
        EXPECT_GT(lines.size(), 10U) << command << " (Debian's unicode-data)";
        return lines;
    }
};

TEST_F(UnicodeStandard, EveryFullCaseFoldingIsOneWord) {
    int checked = 0;
    for (const std::string &line : lines_of("cat " + kData + "/CaseFolding.txt")) {
        const std::vector<std::string> f = fields(line);
        if (f.size() < 3 || (f[1] != "C" && f[1] != "F")) {
            continue;
        }
        const std::string from = utf8_of_points(f[0]);
        const std::string to = utf8_of_points(f[2]);
        const Records records = count_unicode(from + " " + to);
        ASSERT_EQ(records.size(), 1U) << f[0] << " -> " << f[2];
        EXPECT_EQ(records[0].second, 2) << f[0];
        ++checked;
    }
    EXPECT_GT(checked, 1400);
}

TEST_F(UnicodeStandard, CanonicalEquivalentsOfEveryNormalizationTestLineAreOneWord) {
    int checked = 0;
    for (const std::string &line : lines_of("bzip2 -dc " + kData + "/NormalizationTest.txt.bz2")) {
        const std::vector<std::string> f = fields(line);
        if (f.size() < 5 || line[0] == '@') {
            continue;
        }
        // Columns 1 to 3 are canonically equivalent, and so are 4 and 5;
        // their forms may hold spaces (the compatibility ones, say), which
        // make several words out of them: then each keeps its place.
        for (const auto &group : {std::vector<int>{0, 1, 2}, std::vector<int>{3, 4}}) {
            std::vector<Records> tables(group.size());
            std::transform(group.begin(), group.end(), tables.begin(),
                           [&](int column) { return count_unicode(utf8_of_points(f[column])); });
            for (const Records &table : tables) {
                ASSERT_EQ(table, tables[0]) << line;
            }
            std::string all;
            for (const int column : group) {
                all += utf8_of_points(f[column]) + " ";
            }
            const Records together = count_unicode(all);
            if (tables[0].size() == 1) {
                ASSERT_EQ(together, (Records{{tables[0][0].first, static_cast<int>(group.size())}})) << line;
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 19000);
}

TEST_F(UnicodeStandard, WhiteSpaceSeparatesAndNothingElseDoes) {
    std::set<unsigned long> spaces;
    for (const std::string &line : lines_of("cat " + kData + "/PropList.txt")) {
        const std::vector<std::string> f = fields(line);
        if (f.size() < 2 || f[1] != "White_Space") {
            continue;
        }
        const std::size_t dots = f[0].find("..");
        const unsigned long first = std::strtoul(f[0].c_str(), nullptr, 16);
        const unsigned long last =
            dots == std::string::npos ? first : std::strtoul(f[0].c_str() + dots + 2, nullptr, 16);
        for (unsigned long p = first; p <= last; ++p) {
            spaces.insert(p);
        }
    }
    ASSERT_EQ(spaces.size(), 25U);
    std::string apart;
    std::string together;
    int tokens = 0;
    for (unsigned long p = 1; p <= 0x10FFFF; ++p) {
        if (p >= 0xD800 && p <= 0xDFFF) {
            continue;
        }
        if (spaces.count(p) != 0) {
            apart += "z" + utf8(p) + "z\n";
        } else {
            together += "z" + utf8(p) + "z\n";
            ++tokens;
        }
    }
    EXPECT_EQ(count_unicode(apart), (Records{{"z", 50}}));
    const Records records = count_unicode(together);
    EXPECT_EQ(std::accumulate(records.begin(), records.end(), 0, [](int sum, const auto &r) { return sum + r.second; }),
              tokens);
}

TEST_F(UnicodeStandard, PunctuationAndSymbolsAreTheCategoriesPAndS) {
    std::string text;
    int strippable = 0;
    for (const std::string &line : lines_of("cat " + kData + "/UnicodeData.txt")) {
        const std::vector<std::string> f = fields(line);
        if (f.size() < 3) {
            continue;
        }
        const unsigned long point = std::strtoul(f[0].c_str(), nullptr, 16);
        // Left out: what separates, and what decomposes (U+1FED, say, to a
        // symbol and a mark).
        if (point < 0x20 || point == 0x85 || (point >= 0xD800 && point <= 0xDFFF) || f[2][0] == 'Z' ||
            (f.size() > 5 && !f[5].empty())) {
            continue;
        }
        text += "x" + utf8(point) + "\n";
        strippable += f[2][0] == 'P' || f[2][0] == 'S' ? 1 : 0;
    }
    const Records records = count_unicode(text);
    const auto bare = std::find_if(records.begin(), records.end(), [](const auto &r) { return r.first == "x"; });
    ASSERT_NE(bare, records.end());
    EXPECT_EQ(bare->second, strippable);
}

}  // namespace

// A token that is a known word followed by ASCII punctuation is counted
// without normalising it: for every character, "éC," and "éC.!" (and
// "éC?!.", of which only two bytes go) must get the words that normalising
// gives them, whether "éC" came before them, as it does first here, or not.
TEST_F(UnicodeStandard, AsciiPunctuationAfterAKnownWordGivesTheWordOfTheWholeToken) {
    std::vector<std::string> stems = {"\303\251"};
    for (const std::string &line : lines_of("cat " + kData + "/UnicodeData.txt")) {
        const std::vector<std::string> f = fields(line);
        if (f.size() < 3) {
            continue;
        }
        const unsigned long point = std::strtoul(f[0].c_str(), nullptr, 16);
        if (point < 0x20 || point == 0x85 || (point >= 0xD800 && point <= 0xDFFF) || f[2][0] == 'Z') {
            continue;
        }
        stems.push_back("\303\251" + utf8(point));
    }
    const char *const trails[] = {",", ".!", "?!."};
    std::string stems_first;
    std::string stems_last;
    for (const std::string &stem : stems) {
        stems_first += stem + "\n";
    }
    for (const char *trail : trails) {
        for (const std::string &stem : stems) {
            stems_first += stem + trail + "\n";
            stems_last += stem + trail + "\n";
        }
    }
    for (const std::string &stem : stems) {
        stems_last += stem + "\n";
    }
    Records peeled = count_unicode(stems_first);
    Records normalised = count_unicode(stems_last);
    std::sort(peeled.begin(), peeled.end());
    std::sort(normalised.begin(), normalised.end());
    EXPECT_EQ(peeled, normalised);
}

// Below U+0800 a character is counted from a table of what each character
// gives alone, which holds only when no composition takes a character of
// class 0 from there as its second: none does.
TEST_F(UnicodeStandard, NoCompositionTakesACharacterOfClass0BelowU0800Second) {
    std::vector<int> classes(0x800, -1);
    std::vector<std::vector<unsigned long>> decompositions;
    for (const std::string &line : lines_of("cat " + kData + "/UnicodeData.txt")) {
        const std::vector<std::string> f = fields(line);
        if (f.size() < 6) {
            continue;
        }
        const unsigned long point = std::strtoul(f[0].c_str(), nullptr, 16);
        if (point < classes.size()) {
            classes[point] = static_cast<int>(std::strtol(f[3].c_str(), nullptr, 10));
        }
        if (!f[5].empty() && f[5][0] != '<') {  // canonical
            std::istringstream in(f[5]);
            std::vector<unsigned long> points;
            for (std::string part; in >> part;) {
                points.push_back(std::strtoul(part.c_str(), nullptr, 16));
            }
            decompositions.push_back(points);
        }
    }
    ASSERT_GT(decompositions.size(), 2000U);
    for (const auto &points : decompositions) {
        for (std::size_t i = 1; i < points.size(); ++i) {
            if (points[i] < classes.size()) {
                EXPECT_GT(classes[points[i]], 0) << std::hex << points[0] << " " << points[i];
            }
        }
    }
}

// Tokens of characters below U+0800 alone are counted from that table, and
// with a character beyond it by normalising: "C1C2" followed by "0" or by
// U+4E00 (neither composes, folds nor strips) must give the same words,
// for every character and the characters that most often meet it, and
// the same when cut, repeated past 99 bytes.
TEST_F(UnicodeStandard, TokensBelowU0800GiveWhatNormalisingGives) {
    std::vector<std::string> characters;
    for (const std::string &line : lines_of("cat " + kData + "/UnicodeData.txt")) {
        const std::vector<std::string> f = fields(line);
        const unsigned long point = f.size() > 3 ? std::strtoul(f[0].c_str(), nullptr, 16) : 0;
        if (point >= 0x800) {
            break;
        }
        if (point > 0x20 && point != 0x85 && point != 0xA0) {
            characters.push_back(utf8(point));
        }
    }
    ASSERT_GT(characters.size(), 1500U);
    const char *const neighbours[] = {
        "a",        "e",        "i",        "o",        "A",        "K",        ".",        "\302\273",
        "\303\237", "\304\260", "\304\261", "\305\211", "\316\271", "\316\231", "\317\203", "\317\202",
        "\316\243", "\320\270", "\320\230", "\320\265", "\320\225", "\321\226", "\325\245", "\327\220",
        "\330\247", "\314\200", "\314\201", "\314\202", "\314\203", "\314\206", "\314\210", "\314\207",
        "\314\243", "\314\223", "\314\224", "\315\202", "\315\205", "\326\260", "\331\213", "\331\224"};
    std::vector<std::string> tokens = characters;
    for (const std::string &c : characters) {
        for (const char *n : neighbours) {
            tokens.push_back(c + n);
            tokens.push_back(n + c);
        }
    }
    const std::string beyond = "\344\270\200";
    std::string from_table;
    std::string normalised;
    for (const std::string &token : tokens) {
        from_table += token + "0\n";
        normalised += token + beyond + "\n";
    }
    Records table_words = count_unicode(from_table);
    Records words = count_unicode(normalised);
    ASSERT_EQ(table_words.size(), words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        ASSERT_EQ(table_words[i].first.back(), '0');
        table_words[i].first.pop_back();
        ASSERT_EQ(words[i].first.substr(words[i].first.size() - beyond.size()), beyond);
        words[i].first.resize(words[i].first.size() - beyond.size());
    }
    EXPECT_EQ(table_words, words);

    std::string cut_from_table;
    std::string cut_normalised;
    for (const std::string &c : characters) {
        std::string repeated;
        for (int i = 0; i < 100; ++i) {
            repeated += c;
        }
        cut_from_table += repeated + "\n";
        cut_normalised += repeated + beyond + "\n";
    }
    EXPECT_EQ(count_unicode(cut_from_table), count_unicode(cut_normalised));
}

// Misused calls of the program's interface: a null pointer, or a table that
// cannot be walked, ends the process with the misuse's message and status 1
// before anything is read, written or printed.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"

namespace {

using cf_test::read_file;
using cf_test::TempDir;
using cf_test::write_file;

// The exact message as a regular expression: every byte matched literally.
std::string exactly(const std::string &message) {
    std::string pattern = "^";
    for (const char c : message) {
        if (std::string(".[]()*+?^$\\|{}").find(c) != std::string::npos) {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern + "$";
}

std::string null_argument(const std::string &argument) {
    return "Erreur : appel invalide : l'argument " + argument + " est nul.\n";
}

std::string invalid_table(const std::string &argument) {
    return "Erreur : appel invalide : l'argument " + argument + " n'est pas une table valide.\n";
}

struct Misuse {
    const char *call;
    std::function<void()> run;
    std::string message;
};

TEST(ProgramMisuseDeathTest, EndsWithTheMessageOfTheMisusedArgument) {
    TempDir dir;
    // A file that exists and one that does not: the message must come before
    // any attempt to open either (count_words_in_file would print its own).
    const std::string file = dir.file("words.txt");
    write_file(file, "a b a\n");
    const std::string missing = dir.file("missing.txt");
    const char *const some = file.c_str();
    const char *const none = missing.c_str();

    FrequencyCounter empty{nullptr, 0};
    FrequencyCounter negative{nullptr, -1};
    FrequencyCounter no_records{nullptr, 2};
    char word[] = "Mot,";
    char buffer[16];
    WordFrequency record{word, 1};
    const char *const with_null[] = {"a", nullptr};

    const std::vector<Misuse> cases = {
        {"init_frequency_counter", [] { init_frequency_counter(nullptr); }, null_argument("counter")},
        {"record_word counter", [] { record_word(nullptr, "a"); }, null_argument("counter")},
        {"record_word word", [&] { record_word(&empty, nullptr); }, null_argument("word")},
        {"record_word negative", [&] { record_word(&negative, "a"); }, invalid_table("counter")},
        {"record_word no records", [&] { record_word(&no_records, "a"); }, invalid_table("counter")},
        {"normalize_word", [] { normalize_word(nullptr); }, null_argument("word")},
        {"deleteFirstChar", [] { deleteFirstChar(nullptr); }, null_argument("str")},
        {"compare_word_frequency a", [&] { (void)compare_word_frequency(nullptr, &record); }, null_argument("a")},
        {"compare_word_frequency b", [&] { (void)compare_word_frequency(&record, nullptr); }, null_argument("b")},
        {"sort_words_by_frequency", [] { sort_words_by_frequency(nullptr); }, null_argument("counter")},
        {"sort_words_by_frequency no records", [&] { sort_words_by_frequency(&no_records); }, invalid_table("counter")},
        {"cleanup_frequency_counter", [] { cleanup_frequency_counter(nullptr); }, null_argument("counter")},
        {"count_words_in_file", [] { (void)count_words_in_file(nullptr); }, null_argument("filename")},
        {"read_and_count_words counter", [&] { read_and_count_words(nullptr, none); }, null_argument("counter")},
        {"read_and_count_words negative", [&] { read_and_count_words(&negative, none); }, invalid_table("counter")},
        {"read_and_count_words filename", [&] { read_and_count_words(&empty, nullptr); }, null_argument("filename")},
        {"read_and_count_ngrams counter", [&] { read_and_count_ngrams(nullptr, none, 0); }, null_argument("counter")},
        {"read_and_count_ngrams filename", [&] { read_and_count_ngrams(&empty, nullptr, 0); },
         null_argument("filename")},
        {"filter_stop_words counter", [&] { filter_stop_words(nullptr, some); }, null_argument("counter")},
        {"filter_stop_words no records", [&] { filter_stop_words(&no_records, some); }, invalid_table("counter")},
        {"filter_stop_words filename", [&] { filter_stop_words(&empty, nullptr); }, null_argument("filename")},
        {"write_results counter", [&] { write_results(nullptr, some); }, null_argument("counter")},
        {"write_results negative", [&] { write_results(&negative, some); }, invalid_table("counter")},
        {"write_results filename", [&] { write_results(&empty, nullptr); }, null_argument("filename")},
        {"concatenate_strings result", [] { concatenate_strings(nullptr, 0, nullptr); }, null_argument("result")},
        {"concatenate_strings strings", [&] { concatenate_strings(nullptr, 1, buffer); }, null_argument("strings")},
        {"concatenate_strings strings[i]", [&] { concatenate_strings(with_null, 2, buffer); },
         null_argument("strings[i]")},
    };
    for (const Misuse &misuse : cases) {
        SCOPED_TRACE(misuse.call);
        EXPECT_EXIT(misuse.run(), testing::ExitedWithCode(1), exactly(misuse.message));
    }
    // Nothing was written to the file that the misused writer was given.
    EXPECT_EQ(read_file(file), "a b a\n");
}

// What the checks must let through: no strings at all to join, and a
// released table's record given back to cleanup with no words.
TEST(ProgramMisuse, WhatIsNoMisuse) {
    char buffer[] = "xyz";
    concatenate_strings(nullptr, 0, buffer);
    EXPECT_EQ(std::string(buffer), "");
    FrequencyCounter counter{nullptr, 3};
    cleanup_frequency_counter(&counter);
    EXPECT_EQ(counter.count, 3);
}

}  // namespace

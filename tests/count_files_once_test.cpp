// cf_count_files on one thread indexes the table once for all its files:
// a file more costs its own reads, never work on the words of the files
// before it. Seen in the faults build, which counts the allocations.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc.h"
#include "compt_frequence.h"
#include "test_support.h"

namespace {

using cf_test::TempDir;
using cf_test::write_file;

// The allocations of counting the first `count` of `names` on one thread.
long allocations_for(const std::vector<const char *> &names, std::size_t count) {
    FrequencyCounter table;
    init_frequency_counter(&table);
    cf_options options;
    cf_options_init(&options);
    options.threads = 1;
    cf_error error{};
    (void)cf::fail_allocation(0);
    const cf_status status = cf_count_files(&table, names.data(), count, &options, &error);
    const long made = cf::fail_allocation(0);
    EXPECT_EQ(status, CF_OK) << error.message;
    EXPECT_EQ(table.count, 1000);
    cf_release(&table);
    return made;
}

TEST(CountFilesOnce, AFileMoreAllocatesNoIndex) {
    const TempDir dir;
    std::string words;
    for (int i = 0; i < 1000; ++i) {
        words += "w" + std::to_string(i) + "\n";
    }
    std::vector<std::string> paths;
    for (int i = 0; i < 50; ++i) {
        paths.push_back(dir.file("f" + std::to_string(i)));
        write_file(paths.back(), words);
    }
    std::vector<const char *> names(paths.size());
    std::transform(paths.begin(), paths.end(), names.begin(), [](const std::string &path) { return path.c_str(); });
    // The words are all in the table after the first file: the others add
    // none, and take fewer blocks than the four of a word index and its
    // token cache that counting each on its own would make.
    const long one = allocations_for(names, 1);
    const long fifty = allocations_for(names, 50);
    EXPECT_LT(fifty - one, 49 * 4) << one << " allocations for one file, " << fifty << " for fifty";
}

}  // namespace

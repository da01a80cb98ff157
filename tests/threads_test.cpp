// Distinct tables from distinct threads at once: the embeddable functions
// keep no state of their own, so two threads give the tables that one thread
// gives doing the same work in turn. CI runs this under ThreadSanitizer.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "compt_frequence.h"
#include "test_support.h"

namespace {

using cf_test::read_file;
using cf_test::Records;
using cf_test::records_of;
using cf_test::TempDir;
using cf_test::write_file;

std::string corpus_text(int seed) {
    std::string text;
    for (int i = 0; i < 60000; ++i) {
        const int n = (i * 7919 + seed * 104729) % (i % 11 == 0 ? 50000 : 300);
        text += (n % 3 == 0 ? "Word" : "w") + std::to_string(n) + (n % 4 == 0 ? ",\n" : " ");
    }
    return text;
}

// Counts a file and a text, filters, sorts and writes: the whole work of
// one table.
struct Job {
    std::string corpus;
    std::string text;
    std::string stop_words;
    std::string results;
    Records records;
    cf_status status = CF_OK;

    void operator()() {
        FrequencyCounter table;
        init_frequency_counter(&table);
        cf_status s = cf_count_file(&table, corpus.c_str(), nullptr);
        s = s == CF_OK ? cf_count_text(&table, text.data(), text.size(), nullptr) : s;
        s = s == CF_OK ? cf_filter_stop_words(&table, stop_words.c_str(), nullptr) : s;
        sort_words_by_frequency(&table);
        s = s == CF_OK ? cf_write_results(&table, results.c_str(), nullptr) : s;
        records = records_of(table);
        status = s;
        cf_release(&table);
    }
};

TEST(Threads, TwoTablesAtOnceAsOneAfterTheOther) {
    TempDir dir;
    Job jobs[2];
    for (int i = 0; i < 2; ++i) {
        Job &job = jobs[i];
        job.corpus = dir.file("corpus" + std::to_string(i));
        job.stop_words = dir.file("stop" + std::to_string(i));
        job.results = dir.file("results" + std::to_string(i));
        job.text = corpus_text(i + 10);
        write_file(job.corpus, corpus_text(i));
        write_file(job.stop_words, i == 0 ? "w1 w2 word3" : "w5 word6");
    }
    Job alone[2] = {jobs[0], jobs[1]};
    for (Job &job : alone) {
        job.results += ".alone";
        job();
    }
    std::thread first(std::ref(jobs[0]));
    std::thread second(std::ref(jobs[1]));
    first.join();
    second.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(jobs[i].status, CF_OK);
        EXPECT_EQ(alone[i].status, CF_OK);
        EXPECT_FALSE(jobs[i].records.empty());
        EXPECT_EQ(jobs[i].records, alone[i].records);
        EXPECT_EQ(read_file(jobs[i].results), read_file(alone[i].results));
    }
    EXPECT_NE(jobs[0].records, jobs[1].records);
}

}  // namespace

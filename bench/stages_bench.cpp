// Micro-benchmarks of the batch count's stages on one corpus file: the
// counting pass, tokenizing alone, and tokenizing with counting.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "compt_frequence.h"
#include "core.h"
#include "input/tokenizer.h"

namespace {

// Times three stages of the batch count on the same corpus, so that their costs can be set against
// each other. Each benchmark passes a body to over_file, which opens the corpus afresh for every
// iteration, runs the body on the stream and closes it, so opening and closing are timed too. The
// default path is relative and depends on the working directory.
const char *corpus_path() {
    const char *path = std::getenv("CF_BENCH_CORPUS");
    return path != nullptr ? path : "src/quorp.txt";
}

template <class Body>
void over_file(benchmark::State &state, Body &&body) {
    long long bytes = 0;
    for (auto _ : state) {
        std::FILE *file = std::fopen(corpus_path(), "r");
        if (file == nullptr) {
            state.SkipWithError("cannot open the corpus (set CF_BENCH_CORPUS)");
            // SkipWithError does not leave the loop by itself, so the return is needed to keep the
            // null stream from the body.
            return;
        }
        body(file);
        // The position after the body stands for the bytes it read, so a body must leave the
        // stream open.
        bytes += std::ftell(file);
        std::fclose(file);
    }
    state.SetBytesProcessed(bytes);
}

void BM_CountingPass(benchmark::State &state) {
    over_file(state, [](std::FILE *file) {
        cf::StreamSource source(file);
        long long words = 0;
        cf::count_words(source, words);
        benchmark::DoNotOptimize(words);
    });
}

void BM_Tokenize(benchmark::State &state) {
    over_file(state, [](std::FILE *file) {
        std::size_t total = 0;
        cf::StreamSource source(file);
        cf::for_each_token(source, [&](const char *, std::size_t len) {
            total += len;
            // No table is touched here, so the gap to BM_TokenizeAndCount is roughly the cost of
            // counting.
            return true;
        });
        benchmark::DoNotOptimize(total);
    });
}

void BM_TokenizeAndCount(benchmark::State &state) {
    over_file(state, [](std::FILE *file) {
        // A new table per iteration keeps words of earlier iterations out; its setup and cleanup
        // are timed.
        FrequencyCounter counter;
        init_frequency_counter(&counter);
        cf::count_stream(&counter, file, "corpus", nullptr, nullptr, cf::TokenHooks{});
        cleanup_frequency_counter(&counter);
    });
}

}  // namespace

BENCHMARK(BM_CountingPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeAndCount)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

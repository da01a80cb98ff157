// Selecting and ordering the lines to print. With --top, only the first N
// records are sorted: partial_sort picks them out of the whole table. A
// whole table of many records is sorted on threads: cut by sampled
// splitters into ranges of about equal size, each sorted on its own.
#include "records.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace cf_count {

namespace {

std::uint64_t prefix_of(const char *word, std::size_t len) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        prefix = prefix << 8 | (i < len ? static_cast<unsigned char>(word[i]) : 0U);
    }
    return prefix;
}

// Ascending bytes, as strcmp orders words that hold no NUL: most pairs
// differ in their first eight bytes.
bool bytes_before(const Record &a, const Record &b) {
    if (a.prefix != b.prefix) {
        return a.prefix < b.prefix;
    }
    if (a.len <= 8 || b.len <= 8) {
        return a.len < b.len;
    }
    const int order = std::memcmp(a.word + 8, b.word + 8, (a.len < b.len ? a.len : b.len) - 8);
    return order != 0 ? order < 0 : a.len < b.len;
}

bool count_before(const Record &a, const Record &b) {
    return a.count != b.count ? a.count > b.count : bytes_before(a, b);
}

struct BytesBefore {
    bool operator()(const Record &a, const Record &b) const { return bytes_before(a, b); }
};

struct CountBefore {
    bool operator()(const Record &a, const Record &b) const { return count_before(a, b); }
};

// The default order without a comparison sort of the whole table: the
// records are moved in place into buckets by count, one for each count
// below kCountBuckets and one for all the counts above it, in falling
// order; then each bucket into buckets by its first byte, each of those by
// the next, up to the eighth. Buckets smaller than kSmallBucket, the
// records past the eighth byte and the bucket of large counts are left to
// std::sort.
constexpr std::uint64_t kCountBuckets = 1024;
constexpr std::size_t kSmallBucket = 64;

// Moves each of the `size` records to its bucket among `buckets`, in
// place: bucket b ends up as [ends[b - 1], ends[b]), with ends[-1] = 0.
// `next` is scratch of the same length.
template <class BucketOf>
void permute_into_buckets(Record *first, std::size_t size, std::size_t *ends, std::size_t *next, std::size_t buckets,
                          BucketOf bucket_of) {
    std::fill(ends, ends + buckets, std::size_t{0});
    for (std::size_t i = 0; i < size; ++i) {
        ++ends[bucket_of(first[i])];
    }
    std::size_t place = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        next[b] = place;
        place += ends[b];
        ends[b] = place;
    }
    // Each bucket is filled in turn: a record out of place is swapped into
    // the next free place of its own bucket until the one that belongs here
    // comes back.
    for (std::size_t b = 0; b < buckets; ++b) {
        while (next[b] < ends[b]) {
            Record record = first[next[b]];
            for (std::size_t to = bucket_of(record); to != b; to = bucket_of(record)) {
                std::swap(record, first[next[to]++]);
            }
            first[next[b]++] = record;
        }
    }
}

// Sorts records that share their first `byte` bytes (and their count) by
// their bytes.
void sort_by_bytes(Record *first, std::size_t size, unsigned byte) {
    if (size < kSmallBucket || byte == 8) {
        std::sort(first, first + size, BytesBefore{});
        return;
    }
    constexpr std::size_t kBytes = 256;
    std::size_t ends[kBytes];
    std::size_t next[kBytes];
    const unsigned shift = 56 - 8 * byte;
    permute_into_buckets(first, size, ends, next, kBytes, [shift](const Record &record) {
        return static_cast<std::size_t>(record.prefix >> shift & 0xFFU);
    });
    // Bucket 0 holds the words that end before this byte: as no word holds
    // a NUL, they are all the same bytes.
    for (std::size_t b = 1; b < kBytes; ++b) {
        sort_by_bytes(first + ends[b - 1], ends[b] - ends[b - 1], byte + 1);
    }
}

void sort_by_count(Record *first, std::size_t size) {
    if (size < kSmallBucket) {
        std::sort(first, first + size, CountBefore{});
        return;
    }
    constexpr std::size_t kBuckets = kCountBuckets + 1;  // the last for count 0
    std::size_t ends[kBuckets];
    std::size_t next[kBuckets];
    permute_into_buckets(first, size, ends, next, kBuckets, [](const Record &record) {
        return static_cast<std::size_t>(record.count >= kCountBuckets ? 0 : kCountBuckets - record.count);
    });
    std::sort(first, first + ends[0], CountBefore{});
    for (std::size_t b = 1; b < kBuckets; ++b) {
        sort_by_bytes(first + ends[b - 1], ends[b] - ends[b - 1], 0);
    }
}

void sort_range(Record *first, const Record *last, CountBefore /*before*/) {
    sort_by_count(first, static_cast<std::size_t>(last - first));
}

void sort_range(Record *first, Record *last, BytesBefore before) { std::sort(first, last, before); }

// Runs `work()` on this thread and on up to `threads` - 1 more. Each call of
// `work` takes its tasks from a shared counter until none are left, so the
// threads that fail to start leave their share to the others.
template <class Work>
void run_on_threads(unsigned threads, Work &work) {
    std::unique_ptr<pthread_t[]> started(new (std::nothrow) pthread_t[threads]);
    unsigned count = 0;
    if (started) {
        auto entry = [](void *argument) -> void * {
            (*static_cast<Work *>(argument))();
            return nullptr;
        };
        while (count + 1 < threads && pthread_create(&started[count], nullptr, entry, &work) == 0) {
            ++count;
        }
    }
    work();
    for (unsigned i = 0; i < count; ++i) {
        pthread_join(started[i], nullptr);
    }
}

// Calls `task(i)` for every i below `tasks`, on up to `threads` threads.
template <class Task>
void for_each_task(unsigned threads, std::size_t tasks, Task task) {
    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < tasks;
             i = next.fetch_add(1, std::memory_order_relaxed)) {
            task(i);
        }
    };
    run_on_threads(threads, work);
}

// Tables smaller than this are sorted on one thread; each thread gets at
// least kRecordsPerThread records.
constexpr std::size_t kThreadedRecords = std::size_t{1} << 16;
constexpr std::size_t kRecordsPerThread = std::size_t{1} << 14;
// Ranges per thread, taken in turn, so that one larger than the others
// delays no thread much; sampled records per range.
constexpr std::size_t kRangesPerThread = 4;
constexpr std::size_t kSamplesPerRange = 64;
// As many as -j takes; their ranges are numbered in a std::uint16_t.
constexpr unsigned kMostThreads = 1024;

// The first of the `parts` equal parts of `size` that `part` begins.
std::size_t part_begin(std::size_t size, std::size_t parts, std::size_t part) {
    return part * (size / parts) + std::min(part, size % parts);
}

// Sorts `records` (at least kThreadedRecords of them) on `threads` threads:
// sampled splitters cut the records into ranges, the records are moved to
// their range's place in a scratch copy, each range is sorted there and
// copied back. The order is `before`'s, a strict order, exactly as
// std::sort gives it. False, with the records unchanged, when the scratch
// memory cannot be had.
template <class Before>
bool sort_on_threads(std::vector<Record> &records, Before before, unsigned threads) {
    const std::size_t size = records.size();
    const std::size_t ranges = threads * kRangesPerThread;  // numbered in a std::uint16_t
    const std::size_t chunks = ranges;
    std::unique_ptr<Record[]> scratch(new (std::nothrow) Record[size]);
    std::unique_ptr<std::uint16_t[]> range_of(new (std::nothrow) std::uint16_t[size]);
    // The records of each chunk in each range, then where they go: at most
    // a quarter of the records' bytes, as there are 16384 records a thread.
    std::unique_ptr<std::size_t[]> places(new (std::nothrow) std::size_t[chunks * ranges]());
    std::unique_ptr<std::size_t[]> range_begin(new (std::nothrow) std::size_t[ranges + 1]);
    std::unique_ptr<Record[]> splitters(new (std::nothrow) Record[ranges * kSamplesPerRange]);
    if (!scratch || !range_of || !places || !range_begin || !splitters) {
        return false;
    }
    // Records evenly spaced through the table, sorted; every
    // kSamplesPerRange-th ends a range. A record that equals a splitter goes
    // after it.
    Record *const data = records.data();
    const std::size_t samples = ranges * kSamplesPerRange;
    for (std::size_t i = 0; i < samples; ++i) {
        splitters[i] = data[part_begin(size, samples, i)];
    }
    std::sort(splitters.get(), splitters.get() + samples, before);
    for (std::size_t i = 1; i < ranges; ++i) {
        splitters[i - 1] = splitters[i * kSamplesPerRange];
    }
    const Record *const splitters_first = splitters.get();
    const Record *const splitters_last = splitters_first + (ranges - 1);

    for_each_task(threads, chunks, [&](std::size_t chunk) {
        std::size_t *const counts = &places[chunk * ranges];
        const std::size_t end = part_begin(size, chunks, chunk + 1);
        for (std::size_t i = part_begin(size, chunks, chunk); i < end; ++i) {
            const auto range = static_cast<std::uint16_t>(
                std::upper_bound(splitters_first, splitters_last, data[i], before) - splitters_first);
            range_of[i] = range;
            ++counts[range];
        }
    });
    // Each range's records in the order of the chunks they come from.
    std::size_t place = 0;
    for (std::size_t range = 0; range < ranges; ++range) {
        range_begin[range] = place;
        for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
            const std::size_t count = places[chunk * ranges + range];
            places[chunk * ranges + range] = place;
            place += count;
        }
    }
    range_begin[ranges] = place;
    for_each_task(threads, chunks, [&](std::size_t chunk) {
        std::size_t *const next = &places[chunk * ranges];
        const std::size_t end = part_begin(size, chunks, chunk + 1);
        for (std::size_t i = part_begin(size, chunks, chunk); i < end; ++i) {
            scratch[next[range_of[i]]++] = data[i];
        }
    });
    for_each_task(threads, ranges, [&](std::size_t range) {
        Record *const first = scratch.get() + range_begin[range];
        Record *const last = scratch.get() + range_begin[range + 1];
        sort_range(first, last, before);
        std::copy(first, last, data + range_begin[range]);
    });
    return true;
}

// How many threads sort `size` records when `threads` are asked for (0: one
// for each online processor).
unsigned sort_threads(std::size_t size, unsigned threads) {
    if (threads == 0) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        threads = online > 0 ? static_cast<unsigned>(std::min<long>(online, kMostThreads)) : 1;
    }
    const std::size_t most = size / kRecordsPerThread;
    return static_cast<unsigned>(std::min<std::size_t>(std::min<unsigned>(threads, kMostThreads), most));
}

template <class Before>
void put_first(std::vector<Record> &records, std::size_t lines, Before before, unsigned threads) {
    if (lines < records.size()) {
        std::partial_sort(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(lines), records.end(), before);
        records.resize(lines);
        return;
    }
    const unsigned sorting = records.size() < kThreadedRecords ? 1 : sort_threads(records.size(), threads);
    if (sorting <= 1 || !sort_on_threads(records, before, sorting)) {
        sort_range(records.data(), records.data() + records.size(), before);
    }
}

}  // namespace

namespace {

// Record i of the table when the selection keeps it. The words are all over
// the heap: one some records ahead is fetched meanwhile.
bool take_record(const FrequencyCounter &table, const Selection &selection, std::size_t i, std::size_t end,
                 Record &record) {
    constexpr std::size_t kAhead = 16;
    if (i + kAhead < end) {
        __builtin_prefetch(table.words[i + kAhead].word);
    }
    const WordFrequency &entry = table.words[i];
    const std::size_t len = std::strlen(entry.word);
    const auto count = static_cast<std::uint64_t>(entry.frequency);
    if (!selection.keeps(entry.word, len, count)) {
        return false;
    }
    record = Record{entry.word, len, count, prefix_of(entry.word, len)};
    return true;
}

}  // namespace

std::vector<Record> select_records(const FrequencyCounter &table, const Selection &selection, unsigned threads) {
    const auto size = static_cast<std::size_t>(table.count);
    const unsigned selecting = size < kThreadedRecords ? 1 : sort_threads(size, threads);
    const std::size_t parts = static_cast<std::size_t>(selecting) * kRangesPerThread;
    std::unique_ptr<std::size_t[]> places(selecting > 1 ? new (std::nothrow) std::size_t[parts + 1]() : nullptr);
    std::vector<Record> records;
    Record record{};
    if (!places) {
        records.reserve(size);
        for (std::size_t i = 0; i < size; ++i) {
            if (take_record(table, selection, i, size, record)) {
                records.push_back(record);
            }
        }
        return records;
    }
    // On threads, each part of the table is read twice: once to count what
    // it keeps, then to write that in its place, in the table's order.
    for_each_task(selecting, parts, [&](std::size_t part) {
        const std::size_t end = part_begin(size, parts, part + 1);
        Record taken{};
        for (std::size_t i = part_begin(size, parts, part); i < end; ++i) {
            places[part + 1] += take_record(table, selection, i, end, taken) ? 1 : 0;
        }
    });
    for (std::size_t part = 0; part < parts; ++part) {
        places[part + 1] += places[part];
    }
    records.resize(places[parts]);
    for_each_task(selecting, parts, [&](std::size_t part) {
        const std::size_t end = part_begin(size, parts, part + 1);
        std::size_t place = places[part];
        for (std::size_t i = part_begin(size, parts, part); i < end; ++i) {
            place += take_record(table, selection, i, end, records[place]) ? 1 : 0;
        }
    });
    return records;
}

std::vector<Record> select_records(const WordTable &table, const Selection &selection) {
    std::vector<Record> records;
    records.reserve(table.size());
    table.for_each([&](const char *word, std::size_t len, std::uint64_t count) {
        if (selection.keeps(word, len, count)) {
            records.push_back(Record{word, len, count, prefix_of(word, len)});
        }
    });
    return records;
}

void order_records(std::vector<Record> &records, SortOrder order, long long max_lines, unsigned threads) {
    const auto lines = static_cast<std::size_t>(max_lines);
    switch (order) {
        case SortOrder::kCount:
            put_first(records, lines, CountBefore{}, threads);
            break;
        case SortOrder::kWord:
            put_first(records, lines, BytesBefore{}, threads);
            break;
        case SortOrder::kFirst:
            if (lines < records.size()) {
                records.resize(lines);
            }
            break;
    }
}

}  // namespace cf_count

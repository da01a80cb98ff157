// The module's allocator, and the allocation faults of test builds.
#include "alloc.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

#ifdef CF_ALLOCATION_FAULTS
#include <atomic>
#endif

namespace cf {

#ifdef CF_ALLOCATION_FAULTS
namespace {
// Atomic, as threads of one call allocate at once.
std::atomic<long> allocations{0};
std::atomic<long> failing{0};  // the allocation number that fails; 0 for none
std::atomic<long long> mapped{0};
}  // namespace

long long mapped_bytes() { return mapped.load(); }

long fail_allocation(long n) {
    const long made = allocations.exchange(0);
    failing = n;
    return made;
}

// Counts the allocation; true when it is the one that must fail.
static bool fails_now() {
    if (allocations.fetch_add(1) + 1 != failing.load()) {
        return false;
    }
    errno = ENOMEM;
    return true;
}
#else
static bool fails_now() { return false; }
#endif

void *allocate(std::size_t bytes) { return fails_now() ? nullptr : std::malloc(bytes); }

// The zeros are written, not left to calloc, which skips fresh pages: such a
// page, read first (an index probes its free slots), maps the shared zero
// page, and the copy made at its first write then flushes the TLB of every
// CPU that runs a thread of the process, which stalls a threaded count.
void *allocate_zeroed(std::size_t bytes) {
    void *block = fails_now() ? nullptr : std::malloc(bytes);
    if (block != nullptr) {
        // explicit_bzero, which the compiler may not fold back into calloc.
        explicit_bzero(block, bytes);
    }
    return block;
}

void *allocate_cleared(std::size_t bytes) { return fails_now() ? nullptr : std::calloc(bytes, 1); }

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// What a mapping of `bytes` holds: whole huge pages from one huge page on.
std::size_t mapped_span(std::size_t bytes) {
    return bytes < kHugePage ? bytes : (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

// A mapping of `bytes`; one of whole huge pages or more starts at a huge
// page and asks for them, as a table's random probes would otherwise miss
// the TLB at almost every one. The slack mapped to align it is given back
// at once, so that unmap takes the same `bytes` (and gives back
// mapped_span of them).
void *map_pages(std::size_t bytes) {
    if (bytes < kHugePage) {
        return mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    if (bytes > SIZE_MAX - 2 * kHugePage) {
        return MAP_FAILED;
    }
    const std::size_t kept = mapped_span(bytes);
    const std::size_t span = kept + kHugePage;
    void *mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return mapped;
    }
    const auto misaligned = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(mapped) & (kHugePage - 1));
    const std::size_t head = misaligned != 0 ? kHugePage - misaligned : 0;
    char *const block = static_cast<char *>(mapped) + head;
    if (head > 0) {
        (void)munmap(mapped, head);
    }
    if (span - head > kept) {
        (void)munmap(block + kept, span - head - kept);
    }
#ifdef MADV_HUGEPAGE
    (void)madvise(block, kept, MADV_HUGEPAGE);  // only a help: without it, small pages
#endif
    return block;
}

}  // namespace

void *map_cleared(std::size_t bytes) {
    if (fails_now()) {
        return nullptr;
    }
    void *block = map_pages(bytes);
    if (block == MAP_FAILED) {
        errno = ENOMEM;
        return nullptr;
    }
#ifdef CF_ALLOCATION_FAULTS
    mapped += static_cast<long long>(bytes);
#endif
    return block;
}

void *map_zeroed(std::size_t bytes) {
    void *block = map_cleared(bytes);
    if (block != nullptr) {
        explicit_bzero(block, bytes);
    }
    return block;
}

void drop_pages(void *block, std::size_t from, std::size_t to) {
    static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    from = (from + page - 1) / page * page;
    to = to / page * page;
    if (block != nullptr && to > from) {
        (void)madvise(static_cast<char *>(block) + from, to - from, MADV_DONTNEED);
    }
}

void unmap(void *block, std::size_t bytes) {
    if (block != nullptr) {
        (void)munmap(block, mapped_span(bytes));
#ifdef CF_ALLOCATION_FAULTS
        mapped -= static_cast<long long>(bytes);
#endif
    }
}

void reserve_heap(std::size_t bytes) {
    // Blocks below malloc's least threshold for blocks of their own
    // mappings (128 KiB), freed at once: the arena keeps the room.
    constexpr std::size_t kBlock = std::size_t{96} << 10;
    constexpr std::size_t kMaxBlocks = 256;
    void *blocks[kMaxBlocks];
    std::size_t count = 0;
    for (std::size_t room = 0; room < bytes && count < kMaxBlocks; room += kBlock) {
        blocks[count] = std::malloc(kBlock);
        if (blocks[count] == nullptr) {
            break;
        }
        ++count;
    }
    while (count > 0) {
        std::free(blocks[--count]);
    }
}

void *reallocate(void *block, std::size_t bytes) { return fails_now() ? nullptr : std::realloc(block, bytes); }

void *shrink(void *block, std::size_t bytes) {
    void *smaller = std::realloc(block, bytes);
    return smaller != nullptr ? smaller : block;
}

}  // namespace cf

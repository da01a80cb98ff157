// Every heap allocation of the module goes through these, so that a test
// build can make any one of them fail.
#ifndef COMPT_FREQUENCE_ALLOC_H
#define COMPT_FREQUENCE_ALLOC_H

#include <cstddef>
#include <cstdlib>

namespace cf {

// As malloc, calloc (zeroed, every page written) and realloc: null, with errno ENOMEM, when
// there is no room; a failed reallocate leaves the old block as it was.
void *allocate(std::size_t bytes);
void *allocate_zeroed(std::size_t bytes);
// Zeroed as calloc does it, fresh pages left to the kernel: for blocks
// that no other thread of the process runs beside (see allocate_zeroed).
void *allocate_cleared(std::size_t bytes);
void *reallocate(void *block, std::size_t bytes);
// Zeroed pages of the block's own, the zeros written as allocate_zeroed
// writes them; given back to the system by unmap, with the same `bytes`.
// For the arrays that each thread of a threaded count grows: malloc's
// arenas would keep every array outgrown, megabytes a thread. A block of
// 2 MiB or more starts at a huge page and asks for huge pages, for the
// large tables probed at random (word index, n-gram slots).
void *map_zeroed(std::size_t bytes);
// As map_zeroed, fresh pages left to the kernel, as allocate_cleared leaves
// them: for blocks that no other thread of the process runs beside.
void *map_cleared(std::size_t bytes);
void unmap(void *block, std::size_t bytes);
// Gives the whole pages within bytes [from, to) of a block that map_zeroed
// or map_cleared made back to the system: for a block of which those bytes
// are read no more before unmap. Only a help: it may give back nothing.
void drop_pages(void *block, std::size_t from, std::size_t to);
inline void release(void *block) { std::free(block); }
// Makes room in the calling thread's malloc arena for about `bytes` of
// small blocks that it is about to allocate, so that the arena grows in a
// few large steps: grown a page at a time, each step is a system call that
// every thread of the process waits on. Only a help: nothing allocated
// here stays, and test builds never fail it.
void reserve_heap(std::size_t bytes);
// Gives back the end of a block (`bytes` above 0). Should that fail, the
// larger block stays valid and is returned: that is no failure, so test
// builds never fail it.
void *shrink(void *block, std::size_t bytes);

#ifdef CF_ALLOCATION_FAULTS
// Test builds only: the n-th allocation from now on fails (n >= 1), or none
// when n is 0. Returns the number of allocations since the previous call.
long fail_allocation(long n);
// Test builds only: the bytes that map_zeroed mapped and unmap did not
// give back yet.
long long mapped_bytes();
#endif

}  // namespace cf

#endif

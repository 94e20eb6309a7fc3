// dorvalith: the allocator of the runtime's own buffers (SIMD scratch panels, executor deques).
//
// Small requests (up to 16 KiB, see size_class.hpp for the routing of aligned ones) are served
// without locks from the calling thread's pages; everything else gets a mapping of its own.
// Blocks may be freed on any thread; the page or mapping is found from the address alone.
//
// Tuning comes from the DORVALITH_* environment variables, read once by the first small
// allocation of the process (config.hpp).
#pragma once

#include <cstddef>

namespace dorvalith {

// A block of at least `size` bytes whose address is a multiple of `align`. Null when the
// alignment is not a power of two, the request is impossible, or memory is exhausted.
void* allocate(std::size_t size, std::size_t align) noexcept;

// Returns a block from `allocate`, from any thread. Null is ignored. A corrupted or repeated free
// that the checks detect ends the process.
void free(void* p) noexcept;

// Idle maintenance: collects the calling thread's heap (folds back remote frees, releases empty
// segments beyond the 3 a heap keeps) unless the heap is busy; the busy flag is set around the
// call. Does nothing on a thread that has no heap.
void collect_current_heap() noexcept;

}  // namespace dorvalith

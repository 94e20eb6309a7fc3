// The allocator's entry points in sanitizer builds (meson option system_heap): every block comes
// from the system heap, so AddressSanitizer tracks each one (overruns, uses after free, double
// frees and leaks are reported at the faulting access, which a block inside one of our segments
// would hide). Segments, pools, thread heaps, the configuration step and the decay thread are not
// used; the recorders still see every block.
#include <malloc.h>

#include <cstdlib>

#include "dorvalith/allocator.hpp"
#include "dorvalith/profiler.hpp"

namespace dorvalith {

void* allocate(std::size_t size, std::size_t align) noexcept {
    if (align == 0 || (align & (align - 1)) != 0) return nullptr;
    if (align < alignof(std::max_align_t)) align = alignof(std::max_align_t);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = (size + align - 1) & ~(align - 1);
    if (rounded < size) return nullptr;
    void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded);
    if (p != nullptr && recording_active()) record_allocation(p, size);
    return p;
}

void free(void* p) noexcept {
    if (p == nullptr) return;
    if (recording_active()) record_free(p, malloc_usable_size(p));
    std::free(p);
}

void collect_current_heap() noexcept {}

}  // namespace dorvalith

/*
 * Provides the storage behind AlignedVec: a capacity becomes a checked byte size, then a
 * rounded-up allocation that is later freed. Impossible sizes stop the process, while an allocator
 * that has no memory left leads to an exception.
 */
#include "sabrik/aligned_vec.hpp"

#include "dorvalith/allocator.hpp"
#include "dorvalith/fatal.hpp"
#include "dorvalith/profiler.hpp"
#include "platform/allocation_failure.hpp"

namespace sabrik::detail {

std::size_t checked_buffer_bytes(std::size_t n, std::size_t element_size) noexcept {
    std::size_t bytes;
    if (__builtin_mul_overflow(n, element_size, &bytes)) dorvalith::fatal("Capacity overflow");
    // The largest size a 64-byte-aligned allocation may have.
    if (bytes > (std::size_t{1} << 63) - ALIGNED_VEC_ALIGNMENT) {
        dorvalith::fatal("align is power-of-2, size validated by checked_mul");
    }
    return bytes;
}

void* allocate_buffer(std::size_t bytes) {
    // 100 bytes become 128. The size limit in checked_buffer_bytes keeps this rounding from
    // wrapping, so that check has to run first.
    const std::size_t request = aligned_request_bytes(bytes);
    void* p = dorvalith::allocate(request, ALIGNED_VEC_ALIGNMENT);
    if (p == nullptr) platform::throw_allocation_failure(request);
    // The profiler sees the element bytes, not the rounded request.
    if (dorvalith::recording_active()) dorvalith::record_allocation(p, bytes);
    return p;
}

void release_buffer(void* p) noexcept { dorvalith::free(p); }

void length_beyond_capacity() noexcept { dorvalith::fatal("AlignedVec length exceeds its capacity"); }

}  // namespace sabrik::detail

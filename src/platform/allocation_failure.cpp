/*
 * Formats the size of a failed request into the exception's own array, then throws it from
 * out-of-line functions.
 */
#include "platform/allocation_failure.hpp"

#include <cstdio>

namespace platform {

AllocationFailure::AllocationFailure(std::size_t bytes) noexcept {
    std::snprintf(message_, sizeof message_, "memory allocation of %zu bytes failed", bytes);
}

AllocationFailure::AllocationFailure(std::size_t count, std::size_t element_size) noexcept {
    std::size_t bytes;
    // On overflow the wrapped product would mislead, so both factors are printed: with a 64-bit
    // size_t, 2^61 elements of 8 bytes would wrap to 0.
    if (__builtin_mul_overflow(count, element_size, &bytes))
        std::snprintf(message_, sizeof message_, "memory allocation of %zu elements of %zu bytes failed", count,
                      element_size);
    else
        std::snprintf(message_, sizeof message_, "memory allocation of %zu bytes failed", bytes);
}

void throw_allocation_failure(std::size_t bytes) { throw AllocationFailure(bytes); }

void throw_allocation_failure(std::size_t count, std::size_t element_size) {
    throw AllocationFailure(count, element_size);
}

}  // namespace platform

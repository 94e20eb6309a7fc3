// Process stops of the allocator. The allocator sits below every other layer, so it has its own:
// a structural inconsistency (a corrupted free list, a double free) ends the process at once,
// because continuing would hand out the same memory twice.
#pragma once

#include <cstddef>

namespace dorvalith {

// Prints `message` and a line feed to standard error, then aborts.
[[noreturn]] void fatal(const char* message) noexcept;
// Aborts without a message: the structural checks of the allocate, free and reclaim paths.
[[noreturn]] void fatal_corruption() noexcept;
// The stop of callers that cannot go on without the memory they asked for:
// "memory allocation of SIZE bytes failed".
[[noreturn]] void allocation_failure(std::size_t size, std::size_t align) noexcept;

}  // namespace dorvalith

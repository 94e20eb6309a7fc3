// Call-stack capture for the heap profiler: the return addresses of the calling thread's frames,
// innermost first, starting with the caller of `capture_stack`.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr std::size_t MAX_STACK_FRAMES = 32;

// Writes at most min(capacity, MAX_STACK_FRAMES) instruction pointers into `frames` and returns
// how many. The walk stops at a frame without unwind information, at a zero instruction pointer,
// or when a step makes no progress (same instruction pointer and frame address as the last one).
// Safe to call from inside the allocator: it never calls back into it.
std::size_t capture_stack(std::uintptr_t* frames, std::size_t capacity) noexcept;

}  // namespace platform

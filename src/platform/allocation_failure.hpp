// AllocationFailure: what every layer throws when the memory for a buffer cannot be had (an
// array's storage, a kernel's scratch panel), instead of ending the process.
//
// It unwinds like any exception, so every owner on the way frees what it already holds, and the
// Python boundary raises MemoryError with what() as its text. Only the structures the allocator
// and the executor need to keep running (the allocator's own records, deque storage) still stop
// the process when they cannot be allocated. The message is built without allocating:
// "memory allocation of N bytes failed" (callers and users read the size from it).
#pragma once

#include <cstddef>
#include <new>

namespace platform {

class AllocationFailure : public std::bad_alloc {
public:
    // A request of `bytes` bytes.
    explicit AllocationFailure(std::size_t bytes) noexcept;
    // A request of `count` elements of `element_size` bytes whose byte size may not fit a size_t.
    AllocationFailure(std::size_t count, std::size_t element_size) noexcept;

    const char* what() const noexcept override { return message_; }

private:
    char message_[96];
};

// Thrown out of line, so that the allocating paths stay short.
[[noreturn]] void throw_allocation_failure(std::size_t bytes);
[[noreturn]] void throw_allocation_failure(std::size_t count, std::size_t element_size);

}  // namespace platform

// AlignedVec: the SIMD kernels' scratch buffer. A fixed-capacity array of float or double whose
// storage starts on a 64-byte boundary (one cache line), so packed panels are read with aligned
// full-width loads and never straddle a line. Storage comes from the runtime's own allocator; it is
// not zero-filled (the packing code writes every element before reading it).
//
// Invariants: len <= capacity; capacity 0 holds no storage and its pointer is the dangling,
// never-dereferenced element alignment (8 for double, 4 for float); otherwise the storage holds
// capacity * sizeof(T) bytes at a multiple of 64. A buffer is owned by one kernel invocation but may
// be released on another thread than the one that created it. Storage the allocator cannot provide
// throws platform::AllocationFailure (the caller's MemoryError); a capacity whose byte size cannot
// even be formed stops the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace sabrik {

inline constexpr std::uint32_t ALIGNED_VEC_ALIGNMENT = 64;

// Bytes requested from the allocator for `bytes` bytes of elements: at least 64, a multiple of 64.
constexpr std::size_t aligned_request_bytes(std::size_t bytes) noexcept {
    const std::size_t at_least = bytes < ALIGNED_VEC_ALIGNMENT ? ALIGNED_VEC_ALIGNMENT : bytes;
    return (at_least + ALIGNED_VEC_ALIGNMENT - 1) & ~std::size_t{ALIGNED_VEC_ALIGNMENT - 1};
}

namespace detail {
// The byte size of n elements of `element_size` bytes; stops the process with "Capacity overflow"
// or, above the largest 64-byte-aligned size, with the allocator's layout message.
std::size_t checked_buffer_bytes(std::size_t n, std::size_t element_size) noexcept;
// Storage for `bytes` bytes (> 0); throws platform::AllocationFailure when the allocator has none.
void* allocate_buffer(std::size_t bytes);
void release_buffer(void* p) noexcept;
[[noreturn]] void length_beyond_capacity() noexcept;
}  // namespace detail

// Scaffolding for the register-blocked GEMM, whose packed panels of b are its first caller.
template <class T>
class AlignedVec {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);

public:
    AlignedVec() noexcept = default;

    // Length 0, capacity n, contents uninitialised.
    static AlignedVec with_capacity(std::size_t n) {
        AlignedVec v;
        if (n == 0) return v;
        const std::size_t bytes = detail::checked_buffer_bytes(n, sizeof(T));
        v.ptr_ = static_cast<T*>(detail::allocate_buffer(bytes));
        v.capacity_ = n;
        return v;
    }

    AlignedVec(const AlignedVec&) = delete;
    AlignedVec& operator=(const AlignedVec&) = delete;
    AlignedVec(AlignedVec&& other) noexcept
        : ptr_(std::exchange(other.ptr_, dangling())),
          len_(std::exchange(other.len_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    AlignedVec& operator=(AlignedVec&& other) noexcept {
        if (this != &other) {
            release();
            ptr_ = std::exchange(other.ptr_, dangling());
            len_ = std::exchange(other.len_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    ~AlignedVec() { release(); }

    // Declares the first n elements initialised (n <= capacity).
    void set_len(std::size_t n) noexcept {
        if (n > capacity_) detail::length_beyond_capacity();
        len_ = n;
    }

    T* data() noexcept { return ptr_; }
    const T* data() const noexcept { return ptr_; }
    std::size_t len() const noexcept { return len_; }
    std::size_t capacity() const noexcept { return capacity_; }
    std::uint32_t alignment() const noexcept { return alignment_; }
    T& operator[](std::size_t i) noexcept { return ptr_[i]; }
    const T& operator[](std::size_t i) const noexcept { return ptr_[i]; }

private:
    static T* dangling() noexcept { return reinterpret_cast<T*>(alignof(T)); }

    void release() noexcept {
        if (ptr_ == nullptr || capacity_ == 0) return;
        detail::checked_buffer_bytes(capacity_, sizeof(T));
        detail::release_buffer(ptr_);
        ptr_ = dangling();
        capacity_ = 0;
        len_ = 0;
    }

    T* ptr_ = dangling();
    std::size_t len_ = 0;
    std::size_t capacity_ = 0;
    std::uint32_t alignment_ = ALIGNED_VEC_ALIGNMENT;
};

}  // namespace sabrik

// Buffer<T>: the owned element storage of an Array.
//
// Small storage comes from the general-purpose heap (zeroed buffers from calloc). Buffers of at
// least kLargeBufferBytes come from page-aligned mappings with a small reuse cache
// (platform/large_buffer): fresh ones are zero-filled by the kernel, reused ones are zeroed here
// when a zeroed buffer is asked for. Ownership can be released as a raw pointer
// together with the function that frees it, which is how result buffers are handed to NumPy
// without copying.
//
// Storage that cannot be had (the kernel refuses the memory, or the request exceeds what any
// allocation can hold) throws platform::AllocationFailure naming the size: every buffer already
// owned on the way up is freed by its destructor, and the Python boundary raises MemoryError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include "platform/allocation_failure.hpp"
#include "platform/large_buffer.hpp"

namespace ruva {

using FreeFn = void (*)(void*);

struct ReleasedBuffer {
    void* data;
    std::size_t bytes;
    FreeFn free;
};

inline constexpr std::size_t kLargeBufferBytes = std::size_t{4} << 20;

template <class T>
class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&& o) noexcept : data_(std::exchange(o.data_, nullptr)), len_(std::exchange(o.len_, 0)) {}
    // Whether the storage is a large mapping (see kLargeBufferBytes).
    bool is_large() const noexcept { return len_ * sizeof(T) >= kLargeBufferBytes; }
    Buffer& operator=(Buffer&& o) noexcept {
        if (this != &o) {
            reset();
            data_ = std::exchange(o.data_, nullptr);
            len_ = std::exchange(o.len_, 0);
        }
        return *this;
    }
    ~Buffer() { reset(); }

    static Buffer zeroed(std::size_t n) { return Buffer(allocate(n, true), n); }
    static Buffer uninitialized(std::size_t n) { return Buffer(allocate(n, false), n); }
    static Buffer copy_of(std::span<const T> src) {
        Buffer b = uninitialized(src.size());
        if (!src.empty()) std::memcpy(b.data_, src.data(), src.size_bytes());
        return b;
    }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return len_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    std::span<T> span() noexcept { return {data_, len_}; }
    std::span<const T> span() const noexcept { return {data_, len_}; }

    // Gives up ownership; the caller frees `data` with `free` exactly once.
    ReleasedBuffer release() noexcept {
        ReleasedBuffer r{data_, len_ * sizeof(T), is_large() ? &platform::unmap_large : &std::free};
        data_ = nullptr;
        len_ = 0;
        return r;
    }

private:
    Buffer(T* data, std::size_t len) noexcept : data_(data), len_(len) {}

    static T* allocate(std::size_t n, bool zero) {
        if (n > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T))
            platform::throw_allocation_failure(n, sizeof(T));
        if (n == 0) return nullptr;
        void* p;
        if (n * sizeof(T) >= kLargeBufferBytes) {
            const platform::LargeMapping m = platform::map_large(n * sizeof(T));
            p = m.data;
            if (p != nullptr && zero && !m.fresh) std::memset(p, 0, n * sizeof(T));
        } else {
            p = zero ? std::calloc(n, sizeof(T)) : std::malloc(n * sizeof(T));
        }
        if (p == nullptr) platform::throw_allocation_failure(n * sizeof(T));
        return static_cast<T*>(p);
    }
    void reset() noexcept {
        if (is_large())
            platform::unmap_large(data_);
        else
            std::free(data_);
        data_ = nullptr;
        len_ = 0;
    }

    T* data_ = nullptr;
    std::size_t len_ = 0;
};

}  // namespace ruva

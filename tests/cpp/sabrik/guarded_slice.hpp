// Test memory that ends right before an inaccessible page, so a load or store that touches
// memory past the end of a slice faults instead of passing silently.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <span>

namespace sabrik::testing {

template <class T>
class GuardedSlice {
public:
    explicit GuardedSlice(std::size_t n) : n_(n) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = n * sizeof(T);
        data_bytes_ = (bytes + page - 1) / page * page;
        map_bytes_ = data_bytes_ + page;
        void* p = mmap(nullptr, map_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        base_ = static_cast<char*>(p);
        if (mprotect(base_ + data_bytes_, page, PROT_NONE) != 0) std::abort();
        data_ = reinterpret_cast<T*>(base_ + data_bytes_ - bytes);
    }
    GuardedSlice(const GuardedSlice&) = delete;
    GuardedSlice& operator=(const GuardedSlice&) = delete;
    ~GuardedSlice() { munmap(base_, map_bytes_); }

    std::span<T> span() { return {data_, n_}; }
    T& operator[](std::size_t i) { return data_[i]; }

private:
    std::size_t n_;
    std::size_t data_bytes_ = 0;
    std::size_t map_bytes_ = 0;
    char* base_ = nullptr;
    T* data_ = nullptr;
};

}  // namespace sabrik::testing

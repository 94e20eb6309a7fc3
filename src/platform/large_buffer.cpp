#include "platform/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

namespace {

struct Header {
    void* base;
    std::size_t length;
};

}  // namespace

void* map_large_zeroed(std::size_t bytes) noexcept {
    // Room for the header page below the aligned data and for the alignment slack.
    const std::size_t length = bytes + 2 * kLargeBufferAlignment;
    if (length < bytes) return nullptr;
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(base) + sizeof(Header);
    const std::uintptr_t data = (start + kLargeBufferAlignment - 1) & ~(kLargeBufferAlignment - 1);
    auto* header = reinterpret_cast<Header*>(data) - 1;
    header->base = base;
    header->length = length;
    madvise(reinterpret_cast<void*>(data), bytes, MADV_HUGEPAGE);  // advice only: failure is harmless
    return reinterpret_cast<void*>(data);
}

void unmap_large(void* data) noexcept {
    if (data == nullptr) return;
    const Header* header = static_cast<const Header*>(data) - 1;
    munmap(header->base, header->length);
}

}  // namespace platform

#include "platform/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>

namespace platform {

namespace {

struct Header {
    void* base;
    std::size_t length;    // whole mapping
    std::size_t capacity;  // usable bytes from the data pointer
};

struct Cache {
    std::mutex lock;
    void* entries[kLargeCacheEntries] = {};
    std::size_t count = 0;
    std::size_t bytes = 0;
};

Cache& cache() {
    static Cache c;
    return c;
}

Header* header_of(void* data) { return static_cast<Header*>(data) - 1; }

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) & ~(to - 1); }

void* map_fresh(std::size_t bytes) {
    const std::size_t capacity = round_up(bytes, kLargeBufferAlignment);
    // Room for the header page below the aligned data and for the alignment slack.
    const std::size_t length = capacity + 2 * kLargeBufferAlignment;
    if (capacity < bytes || length < capacity) return nullptr;
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(base) + sizeof(Header);
    const std::uintptr_t data = round_up(start, kLargeBufferAlignment);
    *(reinterpret_cast<Header*>(data) - 1) = Header{base, length, capacity};
    madvise(reinterpret_cast<void*>(data), capacity, MADV_HUGEPAGE);  // advice only
    return reinterpret_cast<void*>(data);
}

}  // namespace

LargeMapping map_large(std::size_t bytes) noexcept {
    {
        // Best fit among cached mappings no more than twice the request.
        Cache& c = cache();
        std::lock_guard<std::mutex> guard(c.lock);
        std::size_t best = c.count;
        for (std::size_t i = 0; i < c.count; ++i) {
            const std::size_t cap = header_of(c.entries[i])->capacity;
            if (cap >= bytes && cap / 2 <= bytes &&
                (best == c.count || cap < header_of(c.entries[best])->capacity))
                best = i;
        }
        if (best != c.count) {
            void* data = c.entries[best];
            c.entries[best] = c.entries[--c.count];
            c.bytes -= header_of(data)->capacity;
            return {data, false};
        }
    }
    return {map_fresh(bytes), true};
}

void unmap_large(void* data) noexcept {
    if (data == nullptr) return;
    Header* h = header_of(data);
    {
        Cache& c = cache();
        std::lock_guard<std::mutex> guard(c.lock);
        if (c.count < kLargeCacheEntries && c.bytes + h->capacity <= kLargeCacheBytes) {
            madvise(data, h->capacity, MADV_FREE);
            c.entries[c.count++] = data;
            c.bytes += h->capacity;
            return;
        }
    }
    munmap(h->base, h->length);
}

void drain_large_cache() noexcept {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    for (std::size_t i = 0; i < c.count; ++i) {
        Header* h = header_of(c.entries[i]);
        munmap(h->base, h->length);
    }
    c.count = 0;
    c.bytes = 0;
}

std::size_t large_cache_entries() noexcept {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.count;
}

}  // namespace platform

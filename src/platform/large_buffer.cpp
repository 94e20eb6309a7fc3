#include "platform/large_buffer.hpp"

#include <sys/mman.h>
#include <time.h>

#include <cstdint>
#include <mutex>

#include "platform/fork.hpp"

namespace platform {

namespace {

// One page below the data holds the header, so the data stays page-aligned.
struct Header {
    void* base;
    std::size_t length;    // whole mapping
    std::size_t capacity;  // usable bytes from the data pointer
};

struct Entry {
    void* data;
    long released_at;  // seconds on the coarse monotonic clock
};

struct Cache {
    std::mutex lock;
    Entry entries[kLargeCacheEntries] = {};
    std::size_t count = 0;
    std::size_t bytes = 0;
};

Cache& cache() {
    static Cache c;
    return c;
}

// No other thread is inside the cache at a fork: its lock is taken around it (fork.hpp).
void lock_for_fork() { cache().lock.lock(); }
void unlock_after_fork() { cache().lock.unlock(); }
[[maybe_unused]] const bool fork_handlers_registered =
    register_fork_handlers(&lock_for_fork, &unlock_after_fork, &unlock_after_fork);

constexpr std::size_t kHeaderBytes = 4096;
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

Header* header_of(void* data) { return static_cast<Header*>(data) - 1; }

long now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return ts.tv_sec;
}

void unmap(void* data) {
    const Header* h = header_of(data);
    munmap(h->base, h->length);
}

// A fresh mapping whose data starts on a huge-page boundary, with the header page just below it.
// The slack taken for the alignment is unmapped again on both sides, so the mapping ends where the
// capacity ends and nothing beyond what the caller may touch is ever backed.
void* map_fresh(std::size_t bytes) {
    std::size_t capacity = (bytes + kLargeBufferAlignment - 1) & ~(kLargeBufferAlignment - 1);
    if (capacity < bytes) return nullptr;
    // The last, partial huge page is taken whole when that wastes at most an eighth of the data.
    const std::size_t whole = (capacity + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    if (capacity >= kHugePageBytes && whole > capacity && (whole - capacity) <= capacity / 8) capacity = whole;
    const std::size_t length = capacity + kHeaderBytes;
    const std::size_t reserved = length + kHugePageBytes;
    if (length < capacity || reserved < length) return nullptr;
    void* raw = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t data_at = (start + kHeaderBytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const std::uintptr_t base_at = data_at - kHeaderBytes;
    if (base_at > start) munmap(raw, base_at - start);
    const std::uintptr_t end = base_at + length;
    if (start + reserved > end) munmap(reinterpret_cast<void*>(end), start + reserved - end);
    void* base = reinterpret_cast<void*>(base_at);
    // Whole huge pages fault once per 2 MiB instead of once per 4 KiB: for a result of tens of
    // megabytes that is the difference between the faults costing as much as the computation and
    // costing a few percent of it. The advice only asks; the kernel may still use small pages.
    if (capacity >= kHugePageBytes)
        madvise(reinterpret_cast<void*>(data_at), capacity & ~(kHugePageBytes - 1), MADV_HUGEPAGE);
    char* data = reinterpret_cast<char*>(data_at);
    *(reinterpret_cast<Header*>(data) - 1) = Header{base, length, capacity};
    return data;
}

// Removes entry i (the cache lock is held).
void* take(Cache& c, std::size_t i) {
    void* data = c.entries[i].data;
    // The last entry fills the gap, so the order of entries is not kept.
    c.entries[i] = c.entries[--c.count];
    // Reads the header inside the mapping, so the caller may unmap the data only after this.
    c.bytes -= header_of(data)->capacity;
    return data;
}

// Unmaps the entries idle for too long (the cache lock is held).
void evict_idle(Cache& c, long now) {
    // Runs backwards because take moves the last entry into slot i, and that entry has already
    // been checked.
    for (std::size_t i = c.count; i-- > 0;)
        if (now - c.entries[i].released_at > kLargeCacheIdleSeconds) unmap(take(c, i));
}

}  // namespace

LargeMapping map_large(std::size_t bytes) noexcept {
    {
        Cache& c = cache();
        std::lock_guard<std::mutex> guard(c.lock);
        evict_idle(c, now_seconds());
        std::size_t best = c.count;
        for (std::size_t i = 0; i < c.count; ++i) {
            const std::size_t cap = header_of(c.entries[i].data)->capacity;
            if (cap >= bytes && cap / 2 <= bytes &&
                (best == c.count || cap < header_of(c.entries[best].data)->capacity))
                best = i;
        }
        if (best != c.count) return {take(c, best), false};
    }
    if (void* data = map_fresh(bytes)) return {data, true};
    // The cached mappings hold address space and memory the kernel may need for this one.
    drain_large_cache();
    return {map_fresh(bytes), true};
}

void unmap_large(void* data) noexcept {
    if (data == nullptr) return;
    const std::size_t capacity = header_of(data)->capacity;
    {
        Cache& c = cache();
        std::lock_guard<std::mutex> guard(c.lock);
        const long now = now_seconds();
        evict_idle(c, now);
        if (c.count < kLargeCacheEntries && c.bytes + capacity <= kLargeCacheBytes) {
            c.entries[c.count++] = Entry{data, now};
            c.bytes += capacity;
            return;
        }
    }
    unmap(data);
}

void drain_large_cache() noexcept {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    while (c.count != 0) unmap(take(c, c.count - 1));
}

std::size_t large_cache_entries() noexcept {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.count;
}

}  // namespace platform

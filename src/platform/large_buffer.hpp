// Memory for large array buffers: private anonymous mappings whose data range starts on a 2 MiB
// boundary and is advised for transparent huge pages, so a large result costs one fault per 2 MiB
// instead of one per 4 KiB.
//
// Released mappings are kept in a small bounded cache (at most kLargeCacheEntries mappings and
// kLargeCacheBytes in all) and handed out again to later requests of a similar size, so repeated
// large results do not pay the kernel's page faults and zeroing every time. A cached mapping is
// marked lazily freeable (MADV_FREE): under memory pressure the kernel may take its pages back
// without swapping, so the cache costs no memory the system needs. The mapping length lives in a
// header just below the data, outside the advised range, so the data pointer alone is enough to
// release it.
#pragma once

#include <cstddef>

namespace platform {

inline constexpr std::size_t kLargeBufferAlignment = std::size_t{2} << 20;
inline constexpr std::size_t kLargeCacheEntries = 8;
inline constexpr std::size_t kLargeCacheBytes = std::size_t{512} << 20;

struct LargeMapping {
    void* data;  // nullptr when the kernel refuses the mapping
    bool fresh;  // true: new pages, all zero; false: reused, contents undefined
};

// A mapping of at least `bytes` usable bytes. Thread-safe.
LargeMapping map_large(std::size_t bytes) noexcept;
// Returns a mapping made by map_large to the cache or to the kernel; null is ignored. Thread-safe.
void unmap_large(void* data) noexcept;
// Unmaps every cached mapping (tests; memory-pressure hooks).
void drain_large_cache() noexcept;
// Number of mappings currently cached.
std::size_t large_cache_entries() noexcept;

}  // namespace platform

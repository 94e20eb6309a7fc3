// Memory for large array buffers: private anonymous mappings, with a small cache of released ones.
//
// A fresh mapping costs one page fault and one kernel page clear per page on first touch. With
// 4 KiB pages that is about a microsecond per page here, which for results of tens of megabytes
// is as slow as the computation itself. Two things keep it small:
// - Fresh mappings start on a 2 MiB boundary and are advised for transparent huge pages, so they
//   fault once per 2 MiB (the advice only asks; where the kernel has no huge page free it may
//   compact memory first or use small pages). The last, partial huge page is taken whole only when
//   that wastes at most an eighth of the data, and nothing beyond the capacity is mapped. This is
//   the policy of NumPy's own data buffers. One cost it shares with them: in a virtual machine
//   that hands free memory back to its host, the first touch of a huge page after the memory lay
//   idle makes the host back it anew (about 4 ms per 2 MiB measured in one such machine, against
//   0.3 ms for the same memory in small pages); pages freed and taken again soon after are cheap.
// - Released mappings are kept in a bounded cache (at most kLargeCacheEntries mappings and
//   kLargeCacheBytes in all) and handed out again to later requests of a similar size (the
//   capacity at most twice the request), so repeated large results pay the faults once. A cached
//   mapping that has not been reused for kLargeCacheIdleSeconds is returned to the kernel at the
//   next call into this cache.
//
// The mapping length lives in a header just below the data, so the data pointer alone is enough
// to release it. The data pointer is aligned to kLargeBufferAlignment, and fresh mappings of at
// least 2 MiB to 2 MiB.
#pragma once

#include <cstddef>

namespace platform {

inline constexpr std::size_t kLargeBufferAlignment = 4096;
inline constexpr std::size_t kLargeCacheEntries = 8;
inline constexpr std::size_t kLargeCacheBytes = std::size_t{256} << 20;
inline constexpr long kLargeCacheIdleSeconds = 5;

struct LargeMapping {
    void* data;  // nullptr when the kernel refuses the mapping
    bool fresh;  // true: new pages, all zero; false: reused, contents undefined
};

// A mapping of at least `bytes` usable bytes. When the kernel refuses a fresh mapping, the cache
// is emptied and the mapping tried once more. Thread-safe.
LargeMapping map_large(std::size_t bytes) noexcept;
// Returns a mapping made by map_large to the cache or to the kernel; null is ignored. Thread-safe.
void unmap_large(void* data) noexcept;
// Unmaps every cached mapping.
void drain_large_cache() noexcept;
// Number of mappings currently cached.
std::size_t large_cache_entries() noexcept;

}  // namespace platform

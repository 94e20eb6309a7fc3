/*
 * Reduces a topology's cache list to one size per level and one line size, and computes that
 * result once for the whole process.
 */
#include "quarne/cache_sizes.hpp"

#include <algorithm>

namespace quarne {

CacheSizes cache_sizes_from(const ProcessorTopology& topology) {
    CacheSizes sizes;
    // Indexed by cache level; slot 0 is null and is kept out of reach by the level test in the
    // loop.
    std::size_t* level_size[4] = {nullptr, &sizes.l1, &sizes.l2, &sizes.l3};
    bool level_seen[4] = {};
    std::size_t largest_line = 0;
    for (const CacheInfo& cache : topology.caches) {
        if (cache.level >= 1 && cache.level <= 3 && cache.size != 0) {
            std::size_t& size = *level_size[cache.level];
            // The first cache of a level replaces the default instead of competing with it: a lone
            // 49152-byte level-1 cache gives 49152, where a plain minimum would keep 32768.
            size = level_seen[cache.level] ? std::min<std::size_t>(size, cache.size) : cache.size;
            level_seen[cache.level] = true;
        }
        if (cache.line_size_reported) {
            largest_line = std::max<std::size_t>(largest_line, cache.line_size);
        }
    }
    if (largest_line != 0) sizes.line = largest_line;
    return sizes;
}

const CacheSizes& cache_sizes() {
    // If discovery throws, the static stays uninitialized and the next call tries again.
    static const CacheSizes sizes = cache_sizes_from(discover());
    return sizes;
}

}  // namespace quarne

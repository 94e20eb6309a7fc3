// CacheSizes: the process-wide cache sizes that tune the array operations (the elementwise
// parallel threshold and tile edge, the LU method choice). Filled once from the topology.
#pragma once

#include <cstddef>

#include "quarne/topology.hpp"

namespace quarne {

// All sizes in bytes. A level with no reported cache keeps its default.
struct CacheSizes {
    std::size_t l1 = 32768;    // smallest non-zero size among the level-1 data caches
    std::size_t l2 = 262144;   // smallest non-zero size among the level-2 caches
    std::size_t l3 = 8388608;  // smallest non-zero size among the level-3 caches
    std::size_t line = 64;     // largest line size among the caches that report a non-zero one

    bool operator==(const CacheSizes&) const = default;
};

// The sizes a topology yields.
CacheSizes cache_sizes_from(const ProcessorTopology& topology);

// The process-wide record: discovered on first use (concurrent first uses discover once), read
// without locks afterwards.
const CacheSizes& cache_sizes();

}  // namespace quarne

// The processor topology: which logical processors exist, how they are grouped into NUMA nodes
// and cores, and which data caches they share.
//
// Consumers: the executor's worker count (`logical_processor_count`) and `CacheSizes`. Every
// consumer calls `discover` itself; nothing here is cached.
//
// Processor ids are group * 64 + bit, the numbering of a 64-bit affinity mask per processor group;
// on Linux the kernel's cpu number is exactly that id. Only ids below MAX_PROCESSORS are recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {
class SysfsTopology;
}

namespace quarne {

inline constexpr std::uint64_t MAX_NUMA_NODES = 1024;
inline constexpr std::uint64_t MAX_PROCESSORS = 32768;
inline constexpr std::uint64_t MAX_GROUPS_PER_RECORD = 64;
inline constexpr std::uint32_t NO_NODE = 0xFFFFFFFFu;

struct NumaNode {
    std::uint32_t number = 0;
    std::vector<std::uint32_t> processors;  // ascending
};

struct CoreAssignment {
    std::uint32_t core = 0;  // records numbered 0, 1, ... in the order reported
    std::uint8_t efficiency_class = 0;
};

struct CacheInfo {
    std::uint8_t level = 0;  // 1, 2 or 3
    std::uint32_t line_size = 0;
    bool line_size_reported = false;
    std::uint64_t size = 0;                 // bytes, never 0 in a kept entry
    std::vector<std::uint32_t> processors;  // ascending

    bool operator==(const CacheInfo&) const = default;
};

struct ProcessorTopology {
    // Nodes with at least one processor, in the order found; their position is the node's dense
    // index.
    std::vector<NumaNode> numa_nodes;
    // Per processor id: the dense index (into numa_nodes) of its node, NO_NODE where no node claims
    // the id. Its length is the logical processor count.
    std::vector<std::uint32_t> processor_to_node;
    // Per processor id: its core. Present only when every id of processor_to_node belongs to
    // exactly one reported core.
    std::optional<std::vector<CoreAssignment>> cores;
    // Data and unified caches of levels 1 to 3, without duplicates.
    std::vector<CacheInfo> caches;
    // The number of processors the topology knows (also those no node claims).
    std::uint32_t logical_processor_count = 0;
};

// The machine's topology as the kernel reports it under /sys/devices/system.
ProcessorTopology discover();
// The same over any sysfs tree (tests lay out small fake trees).
ProcessorTopology discover(const platform::SysfsTopology& source);

// A single node (number 0) holding processors 0 ... n - 1; n = 0 is taken as 1. n must fit an
// unsigned 32-bit processor id.
ProcessorTopology fallback_topology(std::uint64_t processor_count);

}  // namespace quarne

// The tables of the topology, assembled from the kernel's answers once they are in hand. Split
// from the discovery walk so that each step's rules (limits, duplicates, consistency) read on
// their own and can be exercised with any input.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/sysfs_topology.hpp"
#include "quarne/topology.hpp"

namespace quarne {

// The recorded processor ids of one kernel cpu list: ids below MAX_PROCESSORS, ascending, each
// once.
std::vector<std::uint32_t> recorded_processors(const platform::CpuList& list);
// The same for the processor set of one cache or core record, which may span at most
// MAX_GROUPS_PER_RECORD processor groups: nullopt when it spans more (the record is not taken).
std::optional<std::vector<std::uint32_t>> relation_record_processors(const platform::CpuList& list);

// Nodes (each with at least one processor, in the order found) and the reported processor count
// become the node list, the processor-to-node table and the logical processor count. Stops on a
// node number found twice, on a node number of MAX_NUMA_NODES or more, and on a table longer than
// MAX_PROCESSORS.
ProcessorTopology assemble_node_tables(std::vector<NumaNode> nodes, std::uint64_t processor_count);

// The data caches to keep from the kernel's cache records: levels 1 to 3, non-zero size, data or
// unified, 1 to MAX_GROUPS_PER_RECORD groups; entries equal to one already kept are dropped.
std::vector<CacheInfo> select_data_caches(const std::vector<platform::CacheRecord>& records);

// The core table for `table_length` processor ids, or nullopt unless every id is named by exactly
// one core record.
std::optional<std::vector<CoreAssignment>> assemble_core_table(const std::vector<platform::CoreRecord>& records,
                                                               std::size_t table_length);

}  // namespace quarne

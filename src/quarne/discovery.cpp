// Discovery: NUMA nodes first (their absence means a single-node machine of the reported
// processor count), then the node tables, then caches and cores, each of which may be missing
// without failing the whole.
#include <limits>

#include "platform/sysfs_topology.hpp"
#include "quarne/stop.hpp"
#include "quarne/tables.hpp"
#include "quarne/topology.hpp"

namespace quarne {

// Builds one node, number 0, that owns ids 0 to n - 1, and leaves caches and cores at their
// defaults. A count of zero is raised to 1, so there is at least one processor.
ProcessorTopology fallback_topology(std::uint64_t processor_count) {
    if (processor_count > std::numeric_limits<std::uint32_t>::max()) {
        stop("invariant: logical processor count must fit a u32 processor id");
    }
    const auto n = static_cast<std::uint32_t>(processor_count == 0 ? 1 : processor_count);
    ProcessorTopology topology;
    NumaNode node;
    node.number = 0;
    node.processors.resize(n);
    for (std::uint32_t id = 0; id < n; ++id) node.processors[id] = id;
    topology.numa_nodes.push_back(std::move(node));
    topology.processor_to_node.assign(n, 0);
    topology.logical_processor_count = n;
    return topology;
}

ProcessorTopology discover(const platform::SysfsTopology& source) {
    const auto highest = source.numa_highest_node_number();
    std::uint64_t processor_count = source.processor_count();
    if (processor_count == 0) processor_count = 1;
    // A node number at or beyond the limit leads to the single-node fallback rather than a stop,
    // and this also bounds the loop below.
    if (!highest || *highest >= MAX_NUMA_NODES) return fallback_topology(processor_count);

    std::vector<NumaNode> nodes;
    for (std::uint64_t number = 0; number <= *highest; ++number) {
        auto list = source.numa_node_processors(number);
        // Nodes without processors are left out, so a position in the vector can differ from the
        // node number: if node 1 is empty, node 2 sits at index 1.
        if (!list || list->empty()) continue;
        auto ids = recorded_processors(*list);
        if (ids.empty()) continue;
        nodes.push_back(NumaNode{static_cast<std::uint32_t>(number), std::move(ids)});
    }
    if (nodes.empty()) return fallback_topology(processor_count);

    ProcessorTopology topology = assemble_node_tables(std::move(nodes), processor_count);
    // Caches and cores come after the node tables because the core table must be as long as
    // processor_to_node.
    if (auto records = source.cache_records()) topology.caches = select_data_caches(*records);
    if (auto records = source.core_records()) {
        topology.cores = assemble_core_table(*records, topology.processor_to_node.size());
    }
    return topology;
}

ProcessorTopology discover() { return discover(platform::SysfsTopology()); }

}  // namespace quarne

/*
 * Turns parsed cpu lists and records into the topology's tables: the node of each processor, the
 * caches worth keeping and the core of each processor. Lists stay as ranges until
 * recorded_processors expands them, cut to ids below MAX_PROCESSORS, and group_count measures
 * their spread without expanding them. Failures differ by table: assemble_node_tables stops on a
 * broken invariant, select_data_caches skips the unfit record, and assemble_core_table gives up
 * the whole table.
 */
#include "quarne/tables.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>

#include "quarne/stop.hpp"

namespace quarne {
namespace {

// Number of distinct 64-processor groups that the list touches (saturating).
std::uint64_t group_count(const platform::CpuList& list) {
    // Works on group numbers instead of ids, so a huge range costs one step. For "0-3,60-70" the
    // groups are {0, 0} and {0, 1}; the second range starts counting at group 1, because group 0
    // is already covered, and the result is 2.
    std::vector<platform::CpuRange> groups;
    groups.reserve(list.size());
    for (const platform::CpuRange& range : list) {
        groups.push_back({range.first / 64, range.last / 64});
    }
    // The sweep below keeps only one covered end, which is enough only when ranges come in order
    // of their start; the parser does not sort them.
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::uint64_t count = 0;
    std::uint64_t covered_end = 0;  // one past the last group counted
    bool any = false;
    for (const platform::CpuRange& g : groups) {
        std::uint64_t first = any ? std::max(g.first, covered_end) : g.first;
        // Fails for a range that lies wholly inside the groups already counted, which then adds
        // nothing.
        if (g.last >= first) {
            std::uint64_t span = g.last - first + 1;
            count = span > std::numeric_limits<std::uint64_t>::max() - count ? std::numeric_limits<std::uint64_t>::max()
                                                                             : count + span;
            covered_end = g.last + 1;  // groups never reach 2^64 / 64, so this cannot wrap
            any = true;
        }
    }
    return count;
}

}  // namespace

std::vector<std::uint32_t> recorded_processors(const platform::CpuList& list) {
    std::vector<std::uint32_t> ids;
    for (const platform::CpuRange& range : list) {
        if (range.first >= MAX_PROCESSORS) continue;
        // Cutting the end bounds the loop at MAX_PROCESSORS steps per range, however large a
        // number the text gave.
        std::uint64_t last = std::min<std::uint64_t>(range.last, MAX_PROCESSORS - 1);
        for (std::uint64_t id = range.first; id <= last; ++id) {
            ids.push_back(static_cast<std::uint32_t>(id));
        }
    }
    // Ranges may overlap or come out of order: "2-3,0-2" expands to 2, 3, 0, 1, 2 and becomes 0,
    // 1, 2, 3. Without this, a repeated id would look like a processor in two cores to
    // assemble_core_table.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

namespace {

[[noreturn]] void stop_duplicate_node(std::uint32_t number) {
    stop("invariant check failed: duplicate NUMA node ID " + std::to_string(number) + " found in topology");
}

[[noreturn]] void stop_node_limit(std::uint32_t number) {
    stop("invariant check failed: NUMA node ID " + std::to_string(number) + " exceeds maximum limit of " +
         std::to_string(MAX_NUMA_NODES));
}

[[noreturn]] void stop_processor_limit(std::uint64_t length) {
    stop("invariant check failed: processor count " + std::to_string(length) + " exceeds maximum limit of " +
         std::to_string(MAX_PROCESSORS));
}

}  // namespace

// nullopt means the list touches too many groups; an empty vector means that no id lies below
// MAX_PROCESSORS.
std::optional<std::vector<std::uint32_t>> relation_record_processors(const platform::CpuList& list) {
    if (group_count(list) > MAX_GROUPS_PER_RECORD) return std::nullopt;
    return recorded_processors(list);
}

ProcessorTopology assemble_node_tables(std::vector<NumaNode> nodes, std::uint64_t processor_count) {
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t largest_node = 0;
    std::uint64_t largest_id_end = 0;  // largest recorded processor id + 1
    for (const NumaNode& node : nodes) {
        if (!seen.insert(node.number).second) stop_duplicate_node(node.number);
        largest_node = std::max(largest_node, node.number);
        for (std::uint32_t id : node.processors) {
            // Widened to 64 bits before the addition, so the largest 32-bit id cannot wrap to 0.
            largest_id_end = std::max<std::uint64_t>(largest_id_end, std::uint64_t{id} + 1);
        }
    }
    if (!nodes.empty() && largest_node >= MAX_NUMA_NODES) stop_node_limit(largest_node);

    // The table must cover both the listed ids and the reported count. With ids 0-3 and 8 and a
    // count of 5, it gets 9 entries, and 4 to 7 stay NO_NODE.
    const std::uint64_t length = std::max(largest_id_end, processor_count);
    if (length > MAX_PROCESSORS) stop_processor_limit(length);

    ProcessorTopology topology;
    topology.processor_to_node.assign(static_cast<std::size_t>(length), NO_NODE);
    for (std::size_t index = 0; index < nodes.size(); ++index) {
        for (std::uint32_t id : nodes[index].processors) {
            // Stores the position in the node vector, not the node number. The index is in range
            // because the length is at least the largest id + 1; if two nodes list the same
            // processor, the later one wins.
            topology.processor_to_node[id] = static_cast<std::uint32_t>(index);
        }
    }
    topology.logical_processor_count = static_cast<std::uint32_t>(length);
    // Moved last, since the loop above still reads the nodes.
    topology.numa_nodes = std::move(nodes);
    return topology;
}

std::vector<CacheInfo> select_data_caches(const std::vector<platform::CacheRecord>& records) {
    std::vector<CacheInfo> kept;
    for (const platform::CacheRecord& record : records) {
        // Levels outside 1 to 3 go first, so the cast to 8 bits below cannot change the value.
        if (record.level < 1 || record.level > 3 || record.size_bytes == 0) continue;
        if (record.kind != platform::CacheKind::Data && record.kind != platform::CacheKind::Unified) {
            continue;
        }
        const std::uint64_t groups = group_count(record.shared_cpus);
        // An empty list has zero groups, so a cache whose sharing processors could not be read is
        // dropped here.
        if (groups < 1 || groups > MAX_GROUPS_PER_RECORD) continue;

        CacheInfo entry;
        entry.level = static_cast<std::uint8_t>(record.level);
        entry.size = record.size_bytes;
        // A line size too large for 32 bits is left unreported, but the cache itself is kept.
        if (record.line_size && *record.line_size <= std::numeric_limits<std::uint32_t>::max()) {
            entry.line_size = static_cast<std::uint32_t>(*record.line_size);
            entry.line_size_reported = true;
        }
        entry.processors = recorded_processors(record.shared_cpus);
        // A cache shared by four processors arrives four times; the first entry stays and later
        // equal ones are dropped, which keeps the order of first appearance.
        if (std::find(kept.begin(), kept.end(), entry) == kept.end()) {
            kept.push_back(std::move(entry));
        }
    }
    return kept;
}

std::optional<std::vector<CoreAssignment>> assemble_core_table(const std::vector<platform::CoreRecord>& records,
                                                               std::size_t table_length) {
    std::vector<CoreAssignment> table(table_length);
    std::vector<std::uint8_t> claims(table_length, 0);
    for (std::size_t core = 0; core < records.size(); ++core) {
        auto ids = relation_record_processors(records[core].cpus);
        // A skipped record leaves its processors unclaimed, so the final check fails unless
        // another record claims them.
        if (!ids) continue;
        for (std::uint32_t id : *ids) {
            if (id >= table_length) continue;
            if (claims[id] != 0) return std::nullopt;  // a processor in two cores
            claims[id] = 1;
            // The core number is the record's index, so a skipped record leaves a gap in the
            // numbering.
            table[id] = CoreAssignment{static_cast<std::uint32_t>(core), records[core].efficiency_class};
        }
    }
    // The table is all or nothing: with a length of 4 and claims on 0, 1 and 3 only, the result is
    // nullopt rather than a default entry for processor 2.
    if (std::find(claims.begin(), claims.end(), 0) != claims.end()) return std::nullopt;
    return table;
}

}  // namespace quarne

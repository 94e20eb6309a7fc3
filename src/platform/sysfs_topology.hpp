// The processor topology as Linux describes it under /sys/devices/system: NUMA nodes and their
// processors, the processor count, every processor's cache index directories and core ids.
//
// This layer only reads and parses; it applies none of the topology's limits or policies (those
// belong to quarne). It never fails loudly: an unreadable or malformed answer is reported as
// absent (std::nullopt) or as an empty or zero field, and the caller decides what that means.
// Answers longer than SYSFS_ANSWER_LIMIT bytes are treated as unreadable.
//
// The root is a parameter so that the same code runs over a small fake tree laid out in a
// temporary directory:
//
//   ROOT/node/possible                        node list, e.g. "0-1"
//   ROOT/node/nodeN/cpulist                   cpu list of node N, e.g. "0-7"
//   ROOT/cpu/online                           cpu list of the online processors
//   ROOT/cpu/cpuN/cache/indexK/{level,type,size,coherency_line_size,shared_cpu_list}
//   ROOT/cpu/cpuN/topology/{core_id,physical_package_id}
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr std::string_view SYSFS_SYSTEM_ROOT = "/sys/devices/system";
// Largest answer read from one file; a longer file counts as unreadable.
inline constexpr std::size_t SYSFS_ANSWER_LIMIT = 0x100000;

// One closed range of a kernel cpu list ("0-3" is {0, 3}, "8" is {8, 8}).
struct CpuRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};
// A kernel cpu list ("0-3,8,10-11") as its ranges in the order written. Kept as ranges so that a
// malformed huge range costs nothing until a consumer decides which ids it keeps.
using CpuList = std::vector<CpuRange>;

// Parses a cpu list; an empty text (or a lone newline) is the empty list. Returns nullopt for any
// malformed text: stray characters, a number that overflows 64 bits, or a range whose end lies
// below its start.
std::optional<CpuList> parse_cpu_list(std::string_view text);

enum class CacheKind : std::uint8_t { Data, Instruction, Unified, Other };

// One cache index directory of one processor. The same shared cache appears once under every
// processor that shares it.
struct CacheRecord {
    std::uint64_t level = 0;                 // 0 when unreadable
    CacheKind kind = CacheKind::Other;       // Other when unreadable or unknown
    std::uint64_t size_bytes = 0;            // 0 when unreadable
    std::optional<std::uint64_t> line_size;  // absent when the kernel reports none
    CpuList shared_cpus;                     // empty when unreadable
};

// One physical core: the processors that report the same package and core id.
struct CoreRecord {
    CpuList cpus;
    std::uint8_t efficiency_class = 0;  // Linux reports no class; every core is class 0
};

class SysfsTopology {
public:
    explicit SysfsTopology(std::string root = std::string(SYSFS_SYSTEM_ROOT));

    const std::string& root() const noexcept { return root_; }

    // The highest node number of node/possible; nullopt when the file is missing, malformed or
    // names no node (a kernel built without NUMA support has no node directory at all).
    std::optional<std::uint64_t> numa_highest_node_number() const;
    // The processors of node N; nullopt when the node has no readable cpu list.
    std::optional<CpuList> numa_node_processors(std::uint64_t node) const;
    // Number of processors in cpu/online; 0 when it cannot be read.
    std::uint64_t processor_count() const;
    // Every cache index directory of every cpuN directory, processors in increasing number,
    // indices in increasing number. nullopt when the cpu directory cannot be listed.
    std::optional<std::vector<CacheRecord>> cache_records() const;
    // One record per distinct (package id, core id) pair in order of first appearance, processors
    // in increasing number. Processors without a readable core id belong to no record. nullopt
    // when the cpu directory cannot be listed.
    std::optional<std::vector<CoreRecord>> core_records() const;

private:
    std::string root_;
};

}  // namespace platform

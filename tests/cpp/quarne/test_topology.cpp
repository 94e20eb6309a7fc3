// Discovery over fake sysfs trees: node tables, fallbacks, limits and the invariant stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "fake_sysfs.hpp"
#include "platform/sysfs_topology.hpp"
#include "quarne/stop.hpp"
#include "quarne/tables.hpp"
#include "quarne/topology.hpp"

namespace {

using quarne::NO_NODE;
using quarne::ProcessorTopology;
using quarne::TopologyStop;
using quarne_test::expect_stop;
using quarne_test::FakeSysfs;

// Runs the whole discovery on the fake tree in place of the machine's own sysfs, so results depend
// only on the files a test wrote.
ProcessorTopology discover_tree(const FakeSysfs& tree) {
    return quarne::discover(platform::SysfsTopology(tree.root()));
}

std::vector<std::uint32_t> iota_ids(std::uint32_t first, std::uint32_t count) {
    std::vector<std::uint32_t> ids(count);
    std::iota(ids.begin(), ids.end(), first);
    return ids;
}

// A single node 0 holding processors 0 ... n - 1 and nothing else.
void expect_single_node(const ProcessorTopology& topology, std::uint32_t n) {
    // A failing ASSERT leaves only this helper, and the calling test continues with its next line.
    ASSERT_EQ(topology.numa_nodes.size(), 1u);
    EXPECT_EQ(topology.numa_nodes[0].number, 0u);
    EXPECT_EQ(topology.numa_nodes[0].processors, iota_ids(0, n));
    EXPECT_EQ(topology.processor_to_node, std::vector<std::uint32_t>(n, 0));
    EXPECT_EQ(topology.logical_processor_count, n);
}

TEST(Discovery, TwoNodesOfEightProcessors) {
    FakeSysfs tree;
    tree.write("node/possible", "0-1");
    tree.write("node/node0/cpulist", "0-7");
    tree.write("node/node1/cpulist", "8-15");
    tree.write("cpu/online", "0-15");
    ProcessorTopology topology = discover_tree(tree);

    EXPECT_EQ(topology.logical_processor_count, 16u);
    ASSERT_EQ(topology.numa_nodes.size(), 2u);
    EXPECT_EQ(topology.numa_nodes[0].number, 0u);
    EXPECT_EQ(topology.numa_nodes[0].processors, iota_ids(0, 8));
    EXPECT_EQ(topology.numa_nodes[1].number, 1u);
    EXPECT_EQ(topology.numa_nodes[1].processors, iota_ids(8, 8));
    std::vector<std::uint32_t> expected(16, 0);
    // Entries of this table are indices into numa_nodes, looked up by processor id. Here index and
    // node number happen to agree.
    std::fill(expected.begin() + 8, expected.end(), 1);
    EXPECT_EQ(topology.processor_to_node, expected);
}

// Every way the NUMA answer can be unusable leads to the single-node fallback of the reported
// processor count, and the fallback carries no caches even when the tree has some.
TEST(Discovery, UnusableNumaAnswerFallsBackToOneNode) {
    struct Case {
        const char* name;
        const char* possible;       // nullptr: no node directory at all
        const char* node0_cpulist;  // nullptr: not written
        const char* online;         // nullptr: not written
        std::uint32_t expected_processors;
    };
    // The online list sets the size of the fallback: 0-11 gives 12 processors. With no list or an
    // empty one the count is 0, which the fallback raises to 1. A node number of 1024 in the tree
    // leads to the fallback too, whereas the same number handed to assemble_node_tables stops.
    const Case cases[] = {
        {"no node directory", nullptr, nullptr, "0-11", 12},         {"malformed node list", "0-x", "0-11", "0-11", 12},
        {"node number 1024", "0,1024", "0-11", "0-11", 12},          {"every node empty", "0", "", "0-11", 12},
        {"no processor count either", nullptr, nullptr, nullptr, 1}, {"empty online list", nullptr, nullptr, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSysfs tree;
        tree.mkdir("cpu");
        if (c.possible != nullptr) tree.write("node/possible", c.possible);
        if (c.node0_cpulist != nullptr) tree.write("node/node0/cpulist", c.node0_cpulist);
        if (c.online != nullptr) tree.write("cpu/online", c.online);
        // A well-formed cache that discovery could report, so the empty cache list below shows
        // that the fallback dropped it.
        tree.cache(0, 0, "1", "Data", "32K", "64", "0");
        ProcessorTopology topology = discover_tree(tree);
        expect_single_node(topology, c.expected_processors);
        EXPECT_TRUE(topology.caches.empty());
        EXPECT_FALSE(topology.cores.has_value());
    }
}

TEST(Discovery, AnswerAboveOneMebibyteIsIgnored) {
    FakeSysfs tree;
    // A valid node list padded past the limit: treated as no answer, so the fallback applies.
    tree.write("node/possible", "0-1" + std::string(platform::SYSFS_ANSWER_LIMIT, ' '));
    // Both node lists are valid, so if the oversized answer were accepted the result would have
    // two nodes and not the single one expected.
    tree.write("node/node0/cpulist", "0");
    tree.write("node/node1/cpulist", "1-3");
    tree.write("cpu/online", "0-3");
    expect_single_node(discover_tree(tree), 4);
}

TEST(Discovery, SparseNodesGetDenseIndicesAndUnclaimedProcessorsCount) {
    FakeSysfs tree;
    tree.write("node/possible", "0-3");
    tree.write("node/node0/cpulist", "0-1");
    // node 1 has memory only (empty list), node 2 has no directory
    tree.write("node/node1/cpulist", "");
    tree.write("node/node3/cpulist", "4-5");
    // Processors 2, 3, 6 and 7 are online but in no node's list. They still count towards the 8
    // and get NO_NODE in the table.
    tree.write("cpu/online", "0-7");
    ProcessorTopology topology = discover_tree(tree);

    ASSERT_EQ(topology.numa_nodes.size(), 2u);
    // Node number 3 sits at index 1 because nodes without processors take no slot. The processor
    // table therefore holds 1 for processors 4 and 5, not 3.
    EXPECT_EQ(topology.numa_nodes[1].number, 3u);
    EXPECT_EQ(topology.numa_nodes[1].processors, (std::vector<std::uint32_t>{4, 5}));
    EXPECT_EQ(topology.processor_to_node, (std::vector<std::uint32_t>{0, 0, NO_NODE, NO_NODE, 1, 1, NO_NODE, NO_NODE}));
    EXPECT_EQ(topology.logical_processor_count, 8u);
}

TEST(Discovery, TableCoversTheLargestNodeProcessorBeyondTheCount) {
    FakeSysfs tree;
    tree.write("node/possible", "0");
    // ids at and above 32768 are never recorded
    tree.write("node/node0/cpulist", "0-1,9,32768-40000");
    tree.write("cpu/online", "0-1");
    ProcessorTopology topology = discover_tree(tree);
    EXPECT_EQ(topology.numa_nodes[0].processors, (std::vector<std::uint32_t>{0, 1, 9}));
    // Two processors are online, but node 0 names processor 9, so the table grows to 9 + 1 = 10
    // entries. The gap from 2 to 8 belongs to no node.
    EXPECT_EQ(topology.logical_processor_count, 10u);
    EXPECT_EQ(topology.processor_to_node[9], 0u);
    EXPECT_EQ(topology.processor_to_node[5], NO_NODE);
}

TEST(Discovery, ProcessorCountAboveTheLimitStops) {
    FakeSysfs tree;
    tree.write("node/possible", "0");
    tree.write("node/node0/cpulist", "0-1");
    // The node list is small and valid, so discovery does not take the fallback; the 40000
    // processors counted here are what trigger the stop.
    tree.write("cpu/online", "0-39999");
    expect_stop<TopologyStop>([&] { discover_tree(tree); },
                              "invariant check failed: processor count 40000 exceeds maximum limit of 32768");
}

TEST(Discovery, ProcessorCountAtTheLimitIsAccepted) {
    FakeSysfs tree;
    tree.write("node/possible", "0");
    tree.write("node/node0/cpulist", "0-32767");
    // Ids 0 to 32767 are exactly 32768 processors, the largest count that passes.
    tree.write("cpu/online", "0-32767");
    EXPECT_EQ(discover_tree(tree).logical_processor_count, 32768u);
}

// The duplicate is found although node 1 stands between the two entries numbered 3. The limit of
// 1024 is exclusive: 1023 is the highest number accepted, and 1024 already stops.
TEST(NodeTables, DuplicateAndOversizedNodeNumbersStop) {
    expect_stop<TopologyStop>(
        [] {
            quarne::assemble_node_tables({{3, {0}}, {1, {1}}, {3, {2}}}, 3);
        },
        "invariant check failed: duplicate NUMA node ID 3 found in topology");
    expect_stop<TopologyStop>(
        [] {
            quarne::assemble_node_tables({{0, {0}}, {1024, {1}}}, 2);
        },
        "invariant check failed: NUMA node ID 1024 exceeds maximum limit of 1024");
    ProcessorTopology accepted = quarne::assemble_node_tables({{1023, {0, 1}}}, 2);
    EXPECT_EQ(accepted.numa_nodes[0].number, 1023u);
}

TEST(Fallback, SizesAndTheIdWidthStop) {
    // A count of 0 becomes one processor, so a topology from the fallback is never without a
    // processor.
    expect_single_node(quarne::fallback_topology(0), 1);
    expect_single_node(quarne::fallback_topology(12), 12);
    expect_single_node(quarne::fallback_topology(1), 1);
    // 2^32 is the smallest count that no longer fits in 32 bits.
    expect_stop<TopologyStop>([] { quarne::fallback_topology(std::uint64_t{1} << 32); },
                              "invariant: logical processor count must fit a u32 processor id");
}

// A core is identified by the pair of package and core id, and pairs get dense numbers in order of
// first appearance. In the interleaved case (0, 7) becomes 0, (0, 3) becomes 1, and both numbers
// then repeat. One processor with a missing or unparsable id removes the whole table, not just its
// own entry.
TEST(Discovery, CoreTableFromPackageAndCoreIds) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> cpus;  // (package, core id) per cpu
        std::optional<std::vector<std::uint32_t>> expected_cores;
    };
    const Case cases[] = {
        {"two threads per core",
         {{"0", "0"}, {"0", "0"}, {"0", "1"}, {"0", "1"}},
         std::vector<std::uint32_t>{0, 0, 1, 1}},
        {"same core id in two packages",
         {{"0", "0"}, {"1", "0"}, {"0", "4"}, {"1", "4"}},
         std::vector<std::uint32_t>{0, 1, 2, 3}},
        {"interleaved siblings",
         {{"0", "7"}, {"0", "3"}, {"0", "7"}, {"0", "3"}},
         std::vector<std::uint32_t>{0, 1, 0, 1}},
        {"a processor without core id", {{"0", "0"}, {"0", "1"}, {"0", ""}, {"0", "2"}}, std::nullopt},
        {"an unparsable core id", {{"0", "0"}, {"0", "-1"}, {"0", "1"}, {"0", "2"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSysfs tree;
        tree.write("node/possible", "0");
        tree.write("node/node0/cpulist", "0-3");
        tree.write("cpu/online", "0-3");
        for (unsigned cpu = 0; cpu < c.cpus.size(); ++cpu) {
            // An empty core id creates the topology directory without a core_id file, which is how
            // the missing case is produced.
            tree.core(cpu, c.cpus[cpu].first, c.cpus[cpu].second);
        }
        ProcessorTopology topology = discover_tree(tree);
        // Stops the test on a mismatch, because the lines below dereference both optionals.
        ASSERT_EQ(topology.cores.has_value(), c.expected_cores.has_value());
        if (!c.expected_cores) continue;
        std::vector<std::uint32_t> cores;
        for (const quarne::CoreAssignment& a : *topology.cores) cores.push_back(a.core);
        EXPECT_EQ(cores, *c.expected_cores);
    }
}

// In the first call both ranges contain processor 1, so no table results. In the second the table
// has two entries: the range 1-5 fills entry 1, and processors 2 to 5 are dropped without failing
// the call. In the last, 64 * 65 - 1 is 4159, which at 64 processors per group reaches into a 65th
// group.
TEST(CoreTable, NeedsExactlyOneCorePerProcessor) {
    using platform::CoreRecord;
    using platform::CpuRange;
    // A processor claimed by two cores.
    EXPECT_FALSE(
        quarne::assemble_core_table({CoreRecord{{CpuRange{0, 1}}, 0}, CoreRecord{{CpuRange{1, 2}}, 0}}, 3).has_value());
    // Processors beyond the table are not part of it.
    auto table = quarne::assemble_core_table({CoreRecord{{CpuRange{0, 0}}, 2}, CoreRecord{{CpuRange{1, 5}}, 1}}, 2);
    // The entries below are read through the optional, so an absent table has to end the test
    // here.
    ASSERT_TRUE(table.has_value());
    // Core numbers follow the order of the records, while the efficiency class is copied from each
    // record.
    EXPECT_EQ((*table)[0].core, 0u);
    EXPECT_EQ((*table)[0].efficiency_class, 2u);
    EXPECT_EQ((*table)[1].core, 1u);
    // A record spanning more than 64 groups is not taken, leaving its processors uncovered.
    EXPECT_FALSE(quarne::assemble_core_table({CoreRecord{{CpuRange{0, 64 * 65 - 1}}, 0}}, 1).has_value());
}

TEST(Discovery, DataCachesAreFilteredAndDeduplicated) {
    FakeSysfs tree;
    tree.write("node/possible", "0");
    tree.write("node/node0/cpulist", "0-1");
    tree.write("cpu/online", "0-1");
    // cpu 0
    tree.cache(0, 0, "1", "Data", "48K", "64", "0");
    // Skipped for its type: only Data and Unified caches are kept.
    tree.cache(0, 1, "1", "Instruction", "64K", "64", "0");
    tree.cache(0, 2, "2", "Unified", "2048K", "64", "0");
    tree.cache(0, 3, "3", "Unified", "491520K", "64", "0-1");
    // Skipped for its level: the result holds levels 1 to 3 only.
    tree.cache(0, 4, "4", "Unified", "128M", "64", "0-1");
    // cpu 1: its own L1 and L2, the same L3 again, and records that must be skipped
    tree.cache(1, 0, "1", "Data", "48K", "64", "1");
    // 2M is the same size as the 2048K of cpu 0, but the processor set differs, so this is a
    // separate cache. Its missing line size becomes 0 with the reported flag false.
    tree.cache(1, 2, "2", "Unified", "2M", "", "1");
    // Identical to the L3 listed under cpu 0, as sysfs repeats a shared cache under each processor
    // that uses it. It must appear once in the result.
    tree.cache(1, 3, "3", "Unified", "491520K", "64", "0-1");
    // From here on each record has one defect: zero size, unknown type, missing level, missing
    // size, no processors, too many groups, and level 0.
    tree.cache(1, 5, "2", "Unified", "0K", "64", "1");
    tree.cache(1, 6, "2", "Trace", "16K", "64", "1");
    tree.cache(1, 7, "", "Data", "16K", "64", "1");
    tree.cache(1, 8, "2", "Data", "", "64", "1");
    tree.cache(1, 9, "2", "Data", "16K", "64", "");
    tree.cache(1, 10, "2", "Data", "1G", "128", "0-4159");  // 65 processor groups
    tree.cache(1, 11, "0", "Data", "16K", "64", "1");
    ProcessorTopology topology = discover_tree(tree);

    using quarne::CacheInfo;
    // Five of the fifteen records survive. The comparison depends on order: caches of cpu 0 come
    // first, then those that cpu 1 adds.
    const std::vector<CacheInfo> expected = {
        {1, 64, true, 48u << 10, {0}}, {2, 64, true, 2048u << 10, {0}}, {3, 64, true, 491520ull << 10, {0, 1}},
        {1, 64, true, 48u << 10, {1}}, {2, 0, false, 2u << 20, {1}},
    };
    EXPECT_EQ(topology.caches, expected);
}

// Groups are counted by which blocks of 64 ids a record touches. The first record covers ids 0 to
// 4095, exactly 64 groups, and is kept. The second names only ids 0 and 4096, two groups, so it is
// kept despite the high id. The third runs from 0 to 4096, touches 65 groups and is dropped.
TEST(CacheSelection, GroupCountAndIdLimit) {
    using platform::CacheKind;
    using platform::CacheRecord;
    using platform::CpuRange;
    // 64 groups are the most a record may name; ids at or above 32768 are left out of its set.
    const std::vector<CacheRecord> records = {
        {3, CacheKind::Unified, 1u << 20, 64, {CpuRange{0, 64 * 64 - 1}}},
        {3, CacheKind::Unified, 2u << 20, 64, {CpuRange{0, 0}, CpuRange{64 * 64, 64 * 64}}},
        {3, CacheKind::Unified, 3u << 20, 64, {CpuRange{0, 64 * 64}}},
        {3, CacheKind::Unified, 4u << 20, 64, {CpuRange{1, 1}, CpuRange{40000, 40001}}},
    };
    const auto kept = quarne::select_data_caches(records);
    // An ASSERT, because the indexing below needs three entries.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].processors, iota_ids(0, 64 * 64));
    EXPECT_EQ(kept[1].processors, (std::vector<std::uint32_t>{0, 64 * 64}));
    // The 4 MiB size shows that the fourth record moved into the place of the dropped third one.
    EXPECT_EQ(kept[2].size, 4u << 20);
    // Ids 40000 and 40001 are removed from the set, and the record stays because processor 1 is
    // left.
    EXPECT_EQ(kept[2].processors, (std::vector<std::uint32_t>{1}));
}

}  // namespace

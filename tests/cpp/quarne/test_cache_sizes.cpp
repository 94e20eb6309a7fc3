// CacheSizes from topologies, and the process-wide record on this machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "quarne/cache_sizes.hpp"
#include "quarne/topology.hpp"

namespace {

using quarne::CacheInfo;
using quarne::CacheSizes;

// Each expected value lists l1, l2, l3 and line in that order. Sizes take the minimum per level
// and the line takes the maximum over reported lines: 49152 and 32768 give an l1 of 32768, while
// lines of 64 and 128 give 128. Defaults only fill what no cache supplies, so a single reported
// line of 32 yields 32, not 64.
TEST(CacheSizes, FromTopology) {
    struct Case {
        const char* name;
        std::vector<CacheInfo> caches;
        CacheSizes expected;
    };
    const Case cases[] = {
        {"no caches keep every default", {}, {32768, 262144, 8388608, 64}},
        {"smallest per level, largest line",
         {{1, 64, true, 49152, {0}},
          {1, 64, true, 32768, {1}},
          {2, 128, true, 2097152, {0}},
          {2, 64, true, 1048576, {1}},
          {3, 64, true, 503316480, {0, 1}}},
         {32768, 1048576, 503316480, 128}},
        {"a missing level keeps its default, unreported lines are ignored",
         {{1, 0, false, 16384, {0}}, {3, 256, false, 4194304, {0}}},
         {16384, 262144, 4194304, 64}},
        {"a reported line of 0 is ignored", {{2, 0, true, 524288, {0}}}, {32768, 524288, 8388608, 64}},
        {"a smaller line than the default replaces it", {{1, 32, true, 8192, {0}}}, {8192, 262144, 8388608, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fallback carries no caches, so the ones assigned next are the only input that varies
        // between cases.
        quarne::ProcessorTopology topology = quarne::fallback_topology(2);
        topology.caches = c.caches;
        EXPECT_EQ(quarne::cache_sizes_from(topology), c.expected);
    }
}

// The size of processor 0's level-3 cache as sysfs's index directories state it ("32768K"), 0 when
// none is reported.
std::size_t sysfs_l3_of_processor_0() {
    for (int index = 0; index < 8; ++index) {
        const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
        std::ifstream level_file(dir + "level"), size_file(dir + "size");
        int level = 0;
        std::string size;
        if (!(level_file >> level) || level != 3 || !(size_file >> size) || size.empty()) continue;
        const std::size_t unit = size.back() == 'K' ? 1024 : size.back() == 'M' ? 1024 * 1024 : 1;
        return std::stoul(size) * unit;
    }
    return 0;
}

// The probe against the C library's own reading of the processor (glibc asks CPUID, not sysfs).
// Under a hypervisor CPUID's level-3 figure can differ from what the kernel reports (here 384 MiB
// against sysfs's 32 MiB), so the L3 is checked against processor 0's sysfs entry instead.
TEST(ThisMachine, ProcessorCountAndCacheSizesMatchTheSystem) {
    const quarne::ProcessorTopology topology = quarne::discover();
    EXPECT_EQ(topology.logical_processor_count, std::thread::hardware_concurrency());
    EXPECT_FALSE(topology.caches.empty());

    const CacheSizes& sizes = quarne::cache_sizes();
    EXPECT_EQ(&sizes, &quarne::cache_sizes());
    const long l1 = ::sysconf(_SC_LEVEL1_DCACHE_SIZE);
    const long l2 = ::sysconf(_SC_LEVEL2_CACHE_SIZE);
    const std::size_t l3 = sysfs_l3_of_processor_0();
    const long line = ::sysconf(_SC_LEVEL1_DCACHE_LINESIZE);
    if (l1 <= 0 || l2 <= 0 || l3 == 0 || line <= 0) {
        GTEST_SKIP() << "the C library reports no cache sizes";
    }
    EXPECT_EQ(sizes.l1, static_cast<std::size_t>(l1));
    EXPECT_EQ(sizes.l2, static_cast<std::size_t>(l2));
    EXPECT_EQ(sizes.l3, l3);
    EXPECT_EQ(sizes.line, static_cast<std::size_t>(line));
}

}  // namespace

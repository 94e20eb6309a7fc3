// The sysfs reader's parsing of the kernel's text answers.
#include <gtest/gtest.h>

#include "fake_sysfs.hpp"
#include "platform/sysfs_topology.hpp"

namespace {

using platform::CpuList;
using platform::CpuRange;

// Compares range by range without merging, so 0-1 and the pair 0, 1 count as different although
// they name the same processors.
bool same(const CpuList& a, const CpuList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first || a[i].last != b[i].last) return false;
    }
    return true;
}

TEST(CpuList, Parsing) {
    struct Case {
        const char* text;
        std::optional<CpuList> expected;
    };
    // An empty text or a lone newline is a valid list with no processors, whereas nullopt means
    // the text is malformed. The largest 64-bit value still parses and one more does not. A single
    // bad element rejects the whole text, as in "0-3,".
    const Case cases[] = {
        {"0-3,8,10-11\n", CpuList{{0, 3}, {8, 8}, {10, 11}}},
        {"5", CpuList{{5, 5}}},
        {"", CpuList{}},
        {"\n", CpuList{}},
        {"18446744073709551615", CpuList{{18446744073709551615ull, 18446744073709551615ull}}},
        {"18446744073709551616", std::nullopt},
        {"3-1", std::nullopt},
        {"1,,2", std::nullopt},
        {"1-", std::nullopt},
        {"-1", std::nullopt},
        {"0-3,", std::nullopt},
        {"0x1", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = platform::parse_cpu_list(c.text);
        // Has to be an ASSERT: the body below dereferences both optionals and relies on them being
        // filled together.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_TRUE(same(*parsed, *c.expected));
        }
    }
}

TEST(SysfsTopology, CacheFieldsAndSizes) {
    quarne_test::FakeSysfs tree;
    tree.cache(0, 0, "1", "Data", "48K", "64", "0");
    // The empty line size leaves that file out, which must read as absent and not as 0.
    tree.cache(0, 1, "2", "Unified", "2M", "", "0-1");
    tree.cache(0, 2, "3", "Unified", "1G", "128", "0-1");
    // Every field of this entry is malformed: level, type, size suffix, line size and a reversed
    // range. The record must still be returned, with each field at its empty value.
    tree.cache(0, 3, "x", "Weird", "12Q", "-4", "1-0");
    tree.cache(0, 4, "2", "Unified", "99999999999999999999K", "64", "0");
    // A size without a suffix counts plain bytes.
    tree.cache(0, 5, "2", "Unified", "4096", "64", "0");
    auto records = platform::SysfsTopology(tree.root()).cache_records();
    ASSERT_TRUE(records.has_value());
    // Guards the indexing below. Records are expected in the order of the index directories, so
    // r[3] is the malformed entry.
    ASSERT_EQ(records->size(), 6u);
    const auto& r = *records;
    EXPECT_EQ(r[0].level, 1u);
    EXPECT_EQ(r[0].kind, platform::CacheKind::Data);
    EXPECT_EQ(r[0].size_bytes, 48u * 1024);
    EXPECT_EQ(r[0].line_size, std::optional<std::uint64_t>(64));
    // The suffix scales by powers of 1024: 2M is 2 shifted left by 20, or 2097152 bytes.
    EXPECT_EQ(r[1].size_bytes, 2u << 20);
    EXPECT_FALSE(r[1].line_size.has_value());
    EXPECT_TRUE(same(r[1].shared_cpus, CpuList{{0, 1}}));
    EXPECT_EQ(r[2].size_bytes, 1ull << 30);
    // Unreadable fields read as absent, never as a guess.
    EXPECT_EQ(r[3].level, 0u);
    EXPECT_EQ(r[3].kind, platform::CacheKind::Other);
    EXPECT_EQ(r[3].size_bytes, 0u);
    EXPECT_FALSE(r[3].line_size.has_value());
    EXPECT_TRUE(r[3].shared_cpus.empty());
    EXPECT_EQ(r[4].size_bytes, 0u);  // overflows 64 bits once scaled
    EXPECT_EQ(r[5].size_bytes, 4096u);
}

TEST(SysfsTopology, MissingTreeAnswersNothing) {
    platform::SysfsTopology source("/nonexistent/quarne/root");
    EXPECT_FALSE(source.numa_highest_node_number().has_value());
    EXPECT_FALSE(source.numa_node_processors(0).has_value());
    // The count has no absent state: with nothing to read it is 0, while the other queries return
    // an empty optional.
    EXPECT_EQ(source.processor_count(), 0u);
    EXPECT_FALSE(source.cache_records().has_value());
    EXPECT_FALSE(source.core_records().has_value());
}

TEST(SysfsTopology, ProcessorCountSaturates) {
    quarne_test::FakeSysfs tree;
    // This range holds 2^64 processors, one more than 64 bits can express. A wrapping sum would
    // give 0, so the count must stop at UINT64_MAX.
    tree.write("cpu/online", "0-18446744073709551615");
    EXPECT_EQ(platform::SysfsTopology(tree.root()).processor_count(), UINT64_MAX);
    tree.write("cpu/online", "0-3,8-9");
    // The ranges are summed: 0-3 gives 4 and 8-9 gives 2. The highest id plus one would be 10.
    EXPECT_EQ(platform::SysfsTopology(tree.root()).processor_count(), 6u);
}

}  // namespace

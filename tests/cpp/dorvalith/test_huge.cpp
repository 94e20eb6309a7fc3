/*
 * Checks the path that gives a block a kernel mapping of its own, and the pool that keeps freed
 * mappings for reuse. Each such block lies some distance past a header aligned to 2 MiB, and the
 * tests reach that header through the block. They compare shared counters before and after a call,
 * so a mapping left in the pool by an earlier test would shift the numbers. That is why the tests
 * that count mappings call release_huge_pools() first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "dorvalith/allocator.hpp"
#include "dorvalith/config.hpp"
#include "dorvalith/decay.hpp"
#include "dorvalith/segment.hpp"
#include "test_support.hpp"

namespace {

using namespace dorvalith;
using dorvalith_test::addr;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * 1024;

// The pointer-sized word that ends where the block starts holds the header's address. This works
// for a live huge block only; in front of a small block that word is other data.
SegmentHeader* header_of_huge(void* p) { return reinterpret_cast<SegmentHeader**>(p)[-1]; }

TEST(Huge, AddressesFollowTheHeaderAndTheAlignment) {
    release_huge_pools();  // no reuse: every request below maps anew
    // distance is the gap from header to block: the alignment, but at least 64 KiB. So 4096 gives
    // 64 KiB and 128 KiB gives 128 KiB.
    struct Case {
        std::size_t size, align, distance;
    };
    const Case cases[] = {
        {1, 64, 64 * KiB},         {1, 1, 64 * KiB},         {100000, 4096, 64 * KiB}, {1, 64 * KiB, 64 * KiB},
        {1, 128 * KiB, 128 * KiB}, {5000, 1 * MiB, 1 * MiB}, {1, 2 * MiB, 2 * MiB},
    };
    for (const Case& c : cases) {
        const std::uint64_t mapped_before = counters().bytes_mapped.load();
        const std::uint64_t created_before = counters().mappings_created.load();
        void* p = huge_allocate(c.size, c.align);
        ASSERT_NE(p, nullptr);
        SegmentHeader* header = header_of_huge(p);
        // The extra 2 MiB leaves room for an aligned header wherever the kernel places the
        // mapping. Size 1 at alignment 64 gives 1 + 65536 + 2097152 = 2162689 bytes.
        const std::uint64_t length = c.size + c.distance + 2 * MiB;
        EXPECT_EQ(addr(header) % (2 * MiB), 0u);
        EXPECT_EQ(addr(p), addr(header) + c.distance) << c.size << " align " << c.align;
        EXPECT_EQ(addr(p) % c.align, 0u);
        EXPECT_EQ(header->huge_size, length);
        // raw_alloc_ptr is where the mapping starts. A mapping that starts 4 KiB past a 2 MiB
        // boundary has its header 2 MiB - 4 KiB further on.
        EXPECT_LT(addr(header) - addr(header->raw_alloc_ptr), 2 * MiB);
        EXPECT_EQ(counters().bytes_mapped.load() - mapped_before, length);
        EXPECT_EQ(counters().mappings_created.load() - created_before, 1u);
        // The usable size runs to the end of the mapping, so it includes the part of the extra 2
        // MiB that aligning the header did not use up.
        EXPECT_EQ(huge_usable_size(p), addr(header->raw_alloc_ptr) + length - addr(p));
        EXPECT_GE(huge_usable_size(p), c.size);
        std::memset(p, 0xC3, c.size);
        // Freed through the general entry point: page index 0 or an unformatted page means huge.
        dorvalith::free(p);
        // Otherwise the freed mapping could serve the next case with its old length, and no new
        // mapping would be counted.
        release_huge_pools();
    }
    release_huge_pools();
}

TEST(Huge, RefusedRequests) {
    struct Case {
        std::size_t size, align;
    };
    // In the last two rows the size itself is below 2^63 and only the additions push it over: 2^63
    // - 2 MiB plus 64 KiB plus 2 MiB is 2^63 + 64 KiB.
    const Case cases[] = {
        {0, 64},                           // empty
        {1, 4 * MiB},                      // alignment above 2 MiB
        {1, 48},                           // not a power of two
        {std::size_t{1} << 63, 64},        // not below 2^63
        {(std::size_t{1} << 63) - 1, 64},  // mapping length overflows a signed 64-bit value
        {(std::size_t{1} << 63) - 2 * MiB, 64},
    };
    for (const Case& c : cases) EXPECT_EQ(huge_allocate(c.size, c.align), nullptr) << c.size;
    // The kernel refusing an impossible mapping is a null result, not a stop.
    EXPECT_EQ(huge_allocate(std::size_t{1} << 62, 64), nullptr);
}

TEST(Huge, LargeRequestsGoThroughTheGeneralEntryPoint) {
    // One byte above the largest small class. The block sits 64 KiB past its header, which makes
    // its page index 1, so free has to recognise it by the unformatted page.
    void* p = allocate(16385, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(page_index_of(p), 1u);
    EXPECT_EQ(header_of_huge(p)->huge_size, 16385 + 64 * KiB + 2 * MiB);
    dorvalith::free(p);
    void* q = allocate(1, 32768);  // too strictly aligned for a small class
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(addr(q) % 32768, 0u);
    EXPECT_NE(header_of_huge(q)->huge_size, 0u);
    dorvalith::free(q);
}

// A freed 3 MiB block parks its 5 MiB + 64 KiB mapping in the lower half of bin 9, and a 3 MiB
// request from another thread takes it again.
TEST(Huge, PooledMappingIsReusedByAnotherThread) {
    release_huge_pools();
    void* p = huge_allocate(3 * MiB, 64);
    ASSERT_NE(p, nullptr);
    SegmentHeader* header = header_of_huge(p);
    // The node recorded in the header selects the pool shard, so it is read while the block is
    // still live.
    const std::size_t shard = header->numa_node % NUMA_SHARDS;
    EXPECT_EQ(header->huge_size, 5 * MiB + 64 * KiB);
    const std::uint64_t mapped = counters().bytes_mapped.load();
    dorvalith::free(p);
    EXPECT_EQ(counters().bytes_mapped.load(), mapped);  // pooled mappings stay mapped
    EXPECT_EQ(huge_half_count(shard, 9, 0), 1u);
    EXPECT_EQ(huge_half_count(shard, 9, 1), 0u);
    EXPECT_EQ(total_huge_pool_count(), 1u);
    EXPECT_EQ(huge_pool_bytes(shard), 5 * MiB + 64 * KiB);

    void* again = nullptr;
    // The join comes before the checks, so the pool counts have settled; the block outlives the
    // thread that took it.
    std::thread([&] { again = huge_allocate(3 * MiB, 64); }).join();
    EXPECT_EQ(again, p);
    EXPECT_EQ(total_huge_pool_count(), 0u);
    EXPECT_EQ(huge_pool_bytes(shard), 0u);
    dorvalith::free(again);
    release_huge_pools();
    EXPECT_EQ(counters().bytes_mapped.load(), mapped - (5 * MiB + 64 * KiB));
}

TEST(Huge, SmallerRequestTakesALargerPooledMappingAndShorterOnesStay) {
    release_huge_pools();
    void* big = huge_allocate(6 * MiB, 64);      // 8 MiB + 64 KiB: bin 10, lower half
    void* small = huge_allocate(100 * KiB, 64);  // 2 MiB + 164 KiB: bin 8, lower half
    ASSERT_NE(big, nullptr);
    ASSERT_NE(small, nullptr);
    dorvalith::free(big);
    dorvalith::free(small);
    EXPECT_EQ(total_huge_pool_count(), 2u);
    // 4 MiB needs 6 MiB + 64 KiB: bin 9 is empty, bin 10 serves it; the short one stays.
    void* p = huge_allocate(4 * MiB, 64);
    // The address is the same because the header keeps its place in the mapping and both requests
    // put the block 64 KiB after it.
    EXPECT_EQ(p, big);
    EXPECT_EQ(total_huge_pool_count(), 1u);
    dorvalith::free(p);
    release_huge_pools();
    EXPECT_EQ(total_huge_pool_count(), 0u);
}

TEST(Huge, MappingsAboveSixteenMebibytesAreNeverPooled) {
    release_huge_pools();
    const std::uint64_t mapped = counters().bytes_mapped.load();
    // The mapping of 22 MiB + 64 KiB is over the limit, so free unmaps it at once and the byte
    // counter returns to its starting value.
    void* p = huge_allocate(20 * MiB, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(counters().bytes_mapped.load() - mapped, 22 * MiB + 64 * KiB);
    dorvalith::free(p);
    EXPECT_EQ(total_huge_pool_count(), 0u);
    EXPECT_EQ(counters().bytes_mapped.load(), mapped);
}

TEST(Huge, PerHalfByteLimitSendsTheRestBackToTheKernel) {
    release_huge_pools();
    std::vector<void*> blocks;
    // All ten blocks are live together, so none reuses another's mapping. Eight mappings take
    // 120.5 MiB; a ninth would bring the total to about 135.6 MiB.
    for (int i = 0; i < 10; ++i) blocks.push_back(huge_allocate(13 * MiB, 64));
    const std::uint64_t mapped = counters().bytes_mapped.load();
    for (void* p : blocks) dorvalith::free(p);
    // 128 MiB holds 8 mappings of 15 MiB + 64 KiB; the other 2 are released.
    EXPECT_EQ(total_huge_pool_count(), 8u);
    EXPECT_EQ(mapped - counters().bytes_mapped.load(), 2 * (15 * MiB + 64 * KiB));
    release_huge_pools();
}

// EXPECT_DEATH runs its statement in a child process, so the header pointer is overwritten only
// there and the final free in the parent still finds it intact.
TEST(Huge, HeaderCorruptionStopsTheProcess) {
    void* p = huge_allocate(1000, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_DEATH(
        {
            reinterpret_cast<void**>(p)[-1] = nullptr;
            dorvalith::free(p);
        },
        "");
    dorvalith::free(p);
}

// The two false lengths fail in different ways. With 1 the mapping would end one byte after
// raw_alloc_ptr, well below the block; with all bits set the end address wraps around. Both writes
// stay in the child processes.
TEST(Huge, UsableSizeChecksTheMapping) {
    void* p = huge_allocate(1000, 64);
    ASSERT_NE(p, nullptr);
    SegmentHeader* header = header_of_huge(p);
    EXPECT_DEATH(
        {
            header->huge_size = 1;
            huge_usable_size(p);
        },
        "user_ptr is outside the mapping interval");
    EXPECT_DEATH(
        {
            header->huge_size = ~std::uint64_t{0};
            huge_usable_size(p);
        },
        "raw_alloc_ptr \\+ huge_size overflowed the address space");
    dorvalith::free(p);
}

}  // namespace

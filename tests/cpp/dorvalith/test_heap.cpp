#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "dorvalith/allocator.hpp"
#include "dorvalith/config.hpp"
#include "dorvalith/decay.hpp"
#include "dorvalith/heap.hpp"
#include "dorvalith/segment.hpp"
#include "test_support.hpp"

namespace {

using namespace dorvalith;
using dorvalith_test::addr;
using dorvalith_test::page_of;

constexpr std::size_t MiB = 1024 * 1024;

std::uint64_t remote_count(const PageDescriptor& page) { return page.remote_free.load() >> 48; }

void release_all_free_segments() {
    for (std::size_t node = 0; node < NUMA_SHARDS; ++node) release_free_pool(node);
}

TEST(Heap, FirstSmallAllocationCreatesTheHeapAndConfigures) {
    std::thread([] {
        EXPECT_EQ(current_heap(), nullptr);
        void* big = allocate(20000, 64);  // huge path: no heap
        EXPECT_EQ(current_heap(), nullptr);
        void* p = allocate(64, 64);
        ASSERT_NE(current_heap(), nullptr);
        EXPECT_TRUE(is_configured());
        SegmentHeader* segment = segment_of(p);
        EXPECT_EQ(segment->owner_heap.load(), current_heap());
        EXPECT_EQ(segment->owner_thread_id.load(), current_heap()->thread_id);
        EXPECT_EQ(segment, current_heap()->current);
        dorvalith::free(p);
        dorvalith::free(big);
    }).join();
}

TEST(Heap, LocalFreeIsReusedFirst) {
    void* a = allocate(200, 16);
    void* b = allocate(200, 16);
    ASSERT_NE(a, b);
    dorvalith::free(a);
    EXPECT_EQ(allocate(200, 16), a);  // the page-local list is LIFO
    dorvalith::free(a);
    dorvalith::free(b);
}

// Blocks freed by another thread stay invisible to the owner (still counted as used) until the
// owner's head page runs dry; then they are folded back and handed out again.
TEST(Heap, CrossThreadFreesAreFoldedBackWhenThePageRunsDry) {
    std::thread owner([] {
        constexpr std::size_t size = 2560;  // 25 blocks per page
        std::vector<void*> page_blocks;
        void* first = allocate(size, 64);
        PageDescriptor& page = page_of(first);
        page_blocks.push_back(first);
        while (page.used < blocks_per_page(size_class_of(size))) {
            page_blocks.push_back(allocate(size, 64));
            ASSERT_EQ(&page_of(page_blocks.back()), &page);  // the head page serves until dry
        }
        ASSERT_EQ(page.used, blocks_per_page(size_class_of(size)));
        std::vector<void*> others(page_blocks.begin(), page_blocks.begin() + 10);
        std::thread([&] {
            for (void* p : others) dorvalith::free(p);
        }).join();
        EXPECT_EQ(remote_count(page), 10u);
        EXPECT_EQ(page.used, 25u);  // not yet reclaimed
        std::set<void*> freed(others.begin(), others.end());
        for (std::size_t i = 0; i < 10; ++i) {
            void* again = allocate(size, 64);
            EXPECT_EQ(freed.count(again), 1u) << i;
            freed.erase(again);
        }
        EXPECT_EQ(remote_count(page), 0u);
        EXPECT_EQ(page.used, 25u);
        for (void* p : page_blocks) dorvalith::free(p);
    });
    owner.join();
}

TEST(Heap, CollectionFoldsBackRemoteFreesOfOtherSegments) {
    std::thread([] {
        // Fill more than one segment with 16 KiB blocks (4 per page, 124 per segment).
        std::vector<void*> blocks;
        for (int i = 0; i < 200; ++i) blocks.push_back(allocate(16384, 64));
        SegmentHeader* first = segment_of(blocks[0]);
        ASSERT_NE(first, current_heap()->current);
        std::thread([&] {
            for (int i = 0; i < 8; ++i) dorvalith::free(blocks[i]);
        }).join();
        EXPECT_EQ(remote_count(page_of(blocks[0])), 4u);
        const std::uint64_t before = current_heap()->stats.blocks_reclaimed;
        collect_current_heap();
        EXPECT_EQ(current_heap()->stats.blocks_reclaimed - before, 8u);
        EXPECT_EQ(remote_count(page_of(blocks[0])), 0u);
        EXPECT_EQ(page_of(blocks[0]).used, 0u);
        for (int i = 8; i < 200; ++i) dorvalith::free(blocks[i]);
    }).join();
}

TEST(Heap, DoubleFreeOnTheOwningThreadStops) {
    void* a = allocate(48, 16);
    void* b = allocate(48, 16);
    EXPECT_DEATH(
        {
            dorvalith::free(a);
            dorvalith::free(a);
        },
        "");
    dorvalith::free(a);
    dorvalith::free(b);
}

TEST(Heap, DoubleRemoteFreeStops) {
    void* a = allocate(48, 16);
    void* b = allocate(48, 16);
    EXPECT_DEATH(
        {
            std::thread([&] {
                dorvalith::free(a);
                dorvalith::free(a);
            }).join();
        },
        "");
    dorvalith::free(a);
    dorvalith::free(b);
}

TEST(Heap, CorruptedFreeListLinkStops) {
    void* a = allocate(96, 16);
    void* b = allocate(96, 16);
    dorvalith::free(a);
    EXPECT_DEATH(
        {
            *static_cast<std::uintptr_t*>(a) = 0x1234567;  // a use after free writes the link
            allocate(96, 16);
        },
        "");
    dorvalith::free(b);
}

// A heap keeps up to 3 segments; collection releases the others once all their blocks are free.
TEST(Heap, CollectionReleasesEmptySegmentsBeyondThree) {
    std::thread([] {
        std::vector<void*> blocks;
        while (current_heap() == nullptr || current_heap()->segment_count < 5) {
            blocks.push_back(allocate(16384, 64));
        }
        ASSERT_EQ(current_heap()->segment_count, 5u);
        SegmentHeader* current = current_heap()->current;
        std::vector<SegmentHeader*> order;
        for (void* p : blocks) {
            if (std::find(order.begin(), order.end(), segment_of(p)) == order.end()) {
                order.push_back(segment_of(p));
            }
        }
        // Free every block of the two oldest segments.
        std::vector<void*> kept;
        for (void* p : blocks) {
            if (segment_of(p) == order[0] || segment_of(p) == order[1]) {
                dorvalith::free(p);
            } else {
                kept.push_back(p);
            }
        }
        collect_current_heap();
        EXPECT_EQ(current_heap()->segment_count, 3u);
        EXPECT_EQ(current_heap()->current, current);
        for (SegmentHeader* s = current_heap()->segments; s != nullptr; s = s->next) {
            EXPECT_NE(s, order[0]);
            EXPECT_NE(s, order[1]);
        }
        // Freeing everything else keeps three: the current one and two more.
        for (void* p : kept) dorvalith::free(p);
        collect_current_heap();
        EXPECT_EQ(current_heap()->segment_count, 3u);
    }).join();
}

// A thread that ends with live blocks leaves its segment to the abandoned pool; the blocks are
// freed from another thread, and a later thread adopts the segment and reuses their space.
TEST(Heap, AbandonedSegmentIsAdoptedAndItsFreedSpaceReused) {
    IN_FRESH_PROCESS({
        std::vector<void*> left;
        std::thread([&] {
            for (int i = 0; i < 4; ++i) left.push_back(allocate(16384, 64));  // one full page
        }).join();
        SegmentHeader* segment = segment_of(left[0]);
        CHILD_CHECK(total_abandoned_pool_count() == 1);
        CHILD_CHECK(segment->owner_heap.load() == nullptr);
        CHILD_CHECK(segment->owner_thread_id.load() == 0);
        for (int i = 0; i < 3; ++i) dorvalith::free(left[i]);  // remote: the segment has no owner
        CHILD_CHECK(remote_count(page_of(left[0])) == 3);
        release_all_free_segments();
        std::thread([&] {
            std::set<void*> freed(left.begin(), left.begin() + 3);
            std::vector<void*> mine;
            bool reused = false;
            for (int i = 0; i < 8 && !reused; ++i) {
                void* p = allocate(16384, 64);
                CHILD_CHECK(segment_of(p) == segment);  // adopted, not a new segment
                reused = freed.count(p) != 0;
                mine.push_back(p);
            }
            CHILD_CHECK(reused);
            CHILD_CHECK(segment->owner_heap.load() == current_heap());
            CHILD_CHECK(current_heap()->stats.segments_adopted == 1);
            for (void* p : mine) dorvalith::free(p);
        }).join();
        dorvalith::free(left[3]);
    });
}

// With a retention cap of 0 every segment a heap gives up goes straight back to the kernel.
TEST(Heap, RetentionCapZeroUnmapsAtOnce) {
    IN_FRESH_PROCESS({
        configure_once();  // the cap below must not be overwritten by the configuration step
        dorvalith::testing::set_max_retained_segments(0);
        const std::uint64_t mapped = counters().bytes_mapped.load();
        std::thread([] {
            std::vector<void*> blocks;
            for (int i = 0; i < 600; ++i) blocks.push_back(allocate(16384, 64));  // 5 segments
            for (void* p : blocks) dorvalith::free(p);
            collect_current_heap();
            CHILD_CHECK(total_free_pool_count() == 0);
        }).join();
        CHILD_CHECK(total_free_pool_count() == 0);
        CHILD_CHECK(total_abandoned_pool_count() == 0);
        CHILD_CHECK(counters().bytes_mapped.load() == mapped);
        CHILD_CHECK(counters().releases_attempted.load() >= 5);
    });
}

TEST(Heap, SegmentsAreTrimmedToTwoMebibytesAndCounted) {
    IN_FRESH_PROCESS({
        void* p = allocate(64, 64);
        const MemoryCounters& c = counters();
        CHILD_CHECK(c.mappings_created.load() == 1);
        CHILD_CHECK(c.bytes_mapped.load() == 4 * MiB);
        CHILD_CHECK(c.peak_bytes_mapped.load() == 4 * MiB);
        // The slack before and after the aligned segment: 2 MiB together, one or two calls.
        CHILD_CHECK(c.bytes_decommitted.load() == 2 * MiB);
        CHILD_CHECK(c.decommit_operations.load() >= 1 && c.decommit_operations.load() <= 2);
        SegmentHeader* s = segment_of(p);
        CHILD_CHECK(addr(s) - addr(s->raw_alloc_ptr) < 2 * MiB);
        CHILD_CHECK(s->huge_size == 0);
        dorvalith::free(p);
    });
}

TEST(Heap, OtherNodesFreeSegmentIsUsedWhenOwnPoolIsEmpty) {
    IN_FRESH_PROCESS({
        // A segment released on this thread lands in its node's pool; relabel it to another node
        // and check a new heap still finds it.
        std::thread([] {
            std::vector<void*> blocks;
            for (int i = 0; i < 4; ++i) blocks.push_back(allocate(16384, 64));
            for (void* p : blocks) dorvalith::free(p);
        }).join();
        CHILD_CHECK(total_free_pool_count() == 1);
        const std::uint32_t home = current_numa_node() % NUMA_SHARDS;
        CHILD_CHECK(free_pool_count(home) == 1);
        // Move it: take it out of the pool, change its node, put it back.
        SegmentHeader* segment = acquire_segment().segment;
        CHILD_CHECK(segment != nullptr);
        segment->numa_node = (home + 5) % NUMA_SHARDS;
        release_segment(segment);
        CHILD_CHECK(free_pool_count((home + 5) % NUMA_SHARDS) == 1);
        const std::uint64_t created = counters().mappings_created.load();
        void* p = nullptr;
        std::thread([&] { p = allocate(64, 64); }).join();
        CHILD_CHECK(segment_of(p) == segment);
        CHILD_CHECK(counters().mappings_created.load() == created);
        dorvalith::free(p);
    });
}

}  // namespace

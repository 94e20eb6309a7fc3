/*
 * Checks how a size and an alignment are turned into a small size class, and that the blocks
 * handed out match that choice. The first tests call the class functions directly with tables of
 * expected results. The later ones go through allocate and compare each block with the descriptor
 * of the page it lies in.
 */
#include "dorvalith/size_class.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dorvalith/allocator.hpp"
#include "test_support.hpp"

namespace {

using namespace dorvalith;
using dorvalith_test::addr;
using dorvalith_test::page_of;

// The rows sit mostly at the edges of the bands, where the step between block sizes changes: 16 up
// to 128, 32 up to 512, 128 up to 2048, 512 up to 8192, then 1024.
TEST(SizeClass, BandsAndBlocksPerPage) {
    struct Case {
        std::size_t c;
        std::uint32_t block, per_page;
    };
    // per_page is 65536 divided by the block size, rounded down: 65536 / 48 gives 1365, and 65536
    // / 13312 gives 4.
    const Case cases[] = {
        {0, 16, 4096},  {2, 48, 1365},  {7, 128, 512}, {8, 160, 409}, {19, 512, 128}, {20, 640, 102},
        {31, 2048, 32}, {32, 2560, 25}, {43, 8192, 8}, {44, 9216, 7}, {48, 13312, 4}, {51, 16384, 4},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(block_size_of(k.c), k.block) << k.c;
        EXPECT_EQ(blocks_per_page(k.c), k.per_page) << k.c;
    }
    // Sizes strictly increase and every class is the smallest that holds its own size.
    for (std::size_t c = 1; c < SIZE_CLASS_COUNT; ++c) {
        EXPECT_LT(block_size_of(c - 1), block_size_of(c));
        EXPECT_EQ(size_class_of(block_size_of(c)), c);
        // One byte more than a class holds must move to the next class: 129 goes to class 8, with
        // blocks of 160.
        EXPECT_EQ(size_class_of(block_size_of(c - 1) + 1), c);
    }
    EXPECT_EQ(size_class_of(0), 0u);
    EXPECT_EQ(size_class_of(1), 0u);
    EXPECT_EQ(size_class_of(16384), 51u);
}

TEST(SizeClass, RoutingOfAlignedRequests) {
    struct Case {
        std::size_t size, align;
        int c;  // -1: huge path
    };
    // The result is the smallest class that holds the size and whose block size is a multiple of
    // the alignment. For 65 at 64, the blocks of 80, 96 and 112 are passed over and class 7 with
    // 128 is taken. No class is a multiple of 32768, so even one byte goes to the huge path.
    const Case cases[] = {
        {1, 64, 3},    {100, 64, 7},    {150, 64, 9},     {16384, 64, 51},  {16385, 64, -1},   {20, 8, 1},
        {0, 16, 0},    {16384, 1, 51},  {16385, 16, -1},  {64, 64, 3},      {65, 64, 7},       {200, 128, 11},
        {1, 4096, 35}, {2600, 256, 33}, {1, 8192, 43},    {1, 16384, 51},   {1, 32768, -1},    {48, 32, 3},
        {300, 64, 13}, {700, 64, 21},   {9000, 1024, 44}, {9000, 2048, 45}, {10000, 4096, 47},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(small_class_for(k.size, k.align), k.c) << k.size << " align " << k.align;
    }
}

// Every small block, of every class and every alignment that routes to the small path, is
// aligned as asked, lies inside one page of its segment and holds the requested bytes.
TEST(SizeClass, EveryBlockIsAlignedAndInsideItsPage) {
    std::vector<void*> blocks;
    for (std::size_t align = 1; align <= 16384; align *= 2) {
        for (std::size_t size : {std::size_t{1}, std::size_t{17}, std::size_t{100}, std::size_t{513}, std::size_t{2049},
                                 std::size_t{8191}, std::size_t{16384}}) {
            const int c = small_class_for(size, align);
            for (int i = 0; i < 3; ++i) {
                void* p = allocate(size, align);
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(addr(p) % align, 0u) << size << " align " << align;
                // Holds even for alignment 1, because block sizes are multiples of 16.
                EXPECT_EQ(addr(p) % 16, 0u);
                if (c >= 0) {
                    const PageDescriptor& page = page_of(p);
                    EXPECT_EQ(page.block_size, block_size_of(static_cast<std::size_t>(c)));
                    // Free takes page index 0 to mean a huge block, so a small block must not lie
                    // there.
                    EXPECT_NE(page_index_of(p), 0u);
                    std::uintptr_t offset = addr(p) - page_start(&page);
                    EXPECT_EQ(offset % page.block_size, 0u);
                    // A block may not run over the page end; with blocks of 13312 the last 12288
                    // bytes of a page stay unused.
                    EXPECT_LE(offset + page.block_size, PAGE_SIZE);
                }
                std::memset(p, 0x5A, size);
                blocks.push_back(p);
            }
        }
    }
    for (void* p : blocks) dorvalith::free(p);
}

TEST(SizeClass, NonPowerOfTwoAlignmentsAreRefused) {
    // Being a multiple of 16 is not enough: blocks of 96 would satisfy 48 and 96, yet both are
    // refused.
    for (std::size_t align : {std::size_t{0}, std::size_t{3}, std::size_t{48}, std::size_t{96}, std::size_t{3 << 20}}) {
        EXPECT_EQ(allocate(64, align), nullptr) << align;
    }
    dorvalith::free(nullptr);  // ignored
}

}  // namespace

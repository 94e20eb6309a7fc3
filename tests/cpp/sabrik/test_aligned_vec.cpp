/*
 * Checks AlignedVec together with the allocator beneath it, from the requested capacity to the
 * block that serves it. Block sizes are read from the allocator's own page records, and ownership
 * is followed by comparing storage addresses across moves and threads. Failures come in two kinds:
 * a capacity whose byte size is invalid ends the process and needs a death test, while a valid
 * size that cannot be mapped throws and can be caught.
 */
#include "sabrik/aligned_vec.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <thread>
#include <vector>

#include "dorvalith/allocator.hpp"
#include "dorvalith/profiler.hpp"
#include "dorvalith/segment.hpp"
#include "platform/allocation_failure.hpp"

namespace {

using sabrik::AlignedVec;

std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
// The block size of the small block that serves `p`, or 0 for a large mapping.
std::uint32_t block_size_behind(const void* p) {
    // Page index 0 is taken to mean a large mapping; any other index selects the segment's page
    // entry that holds the block size.
    std::size_t k = dorvalith::page_index_of(p);
    return k == 0 ? 0 : dorvalith::segment_of(p)->pages[k].block_size;
}

TEST(AlignedVec, CapacityZeroHoldsNothing) {
    auto d = AlignedVec<double>::with_capacity(0);
    EXPECT_EQ(addr(d.data()), 8u);  // dangling, the element alignment
    EXPECT_EQ(d.capacity(), 0u);
    EXPECT_EQ(d.len(), 0u);
    // The reported alignment stays 64 although the dangling pointer is only 8, so it does not
    // describe the address of an empty vector.
    EXPECT_EQ(d.alignment(), 64u);
    auto f = AlignedVec<float>::with_capacity(0);
    EXPECT_EQ(addr(f.data()), 4u);
    // Releasing it frees nothing: a freed dangling pointer would stop the process.
}

TEST(AlignedVec, RequestsAreAtLeastOneLineAndWholeLines) {
    struct Case {
        std::size_t bytes, request;
    };
    // Exact multiples stay as they are, and one byte more adds a whole line: 128 stays 128, 129
    // becomes 192, and 16385 becomes 257 lines, 16448 bytes.
    const Case cases[] = {{8, 64}, {64, 64}, {72, 128}, {128, 128}, {129, 192}, {16384, 16384}, {16385, 16448}};
    for (const Case& c : cases) EXPECT_EQ(sabrik::aligned_request_bytes(c.bytes), c.request) << c.bytes;
    // float64 capacity 1 asks for 64 bytes (class 64), capacity 9 for 128 (class 128).
    auto one = AlignedVec<double>::with_capacity(1);
    auto nine = AlignedVec<double>::with_capacity(9);
    EXPECT_EQ(block_size_behind(one.data()), 64u);
    EXPECT_EQ(block_size_behind(nine.data()), 128u);
    auto floats = AlignedVec<float>::with_capacity(17);  // 68 bytes -> 128
    EXPECT_EQ(block_size_behind(floats.data()), 128u);
}

TEST(AlignedVec, EveryAddressIsAMultipleOf64AndWritable) {
    std::vector<AlignedVec<double>> doubles;
    std::vector<AlignedVec<float>> floats;
    // The counts straddle the rounding edges: 8 doubles fill one line and 9 need two; 2048 doubles
    // are 16384 bytes and 2049 go past that. All vectors stay alive together, so no address is
    // checked twice through reuse.
    for (std::size_t n : {1u, 3u, 8u, 9u, 100u, 1000u, 2048u, 2049u, 5000u, 300000u}) {
        doubles.push_back(AlignedVec<double>::with_capacity(n));
        floats.push_back(AlignedVec<float>::with_capacity(n));
    }
    for (auto& v : doubles) {
        EXPECT_EQ(addr(v.data()) % 64, 0u) << v.capacity();
        // The loop and the last-element check both run on len(), so the length is raised to the
        // full capacity first.
        v.set_len(v.capacity());
        for (std::size_t i = 0; i < v.len(); ++i) v[i] = static_cast<double>(i);
        EXPECT_EQ(v[v.len() - 1], static_cast<double>(v.len() - 1));
    }
    for (auto& v : floats) {
        EXPECT_EQ(addr(v.data()) % 64, 0u) << v.capacity();
        std::memset(v.data(), 0x3F, v.capacity() * sizeof(float));
    }
}

TEST(AlignedVec, MoveTransfersOwnership) {
    auto a = AlignedVec<double>::with_capacity(16);
    double* storage = a.data();
    AlignedVec<double> b = std::move(a);
    EXPECT_EQ(b.data(), storage);
    EXPECT_EQ(b.capacity(), 16u);
    // A capacity of 0 leaves the moved-from vector nothing to release, so the storage has one
    // owner.
    EXPECT_EQ(a.capacity(), 0u);
    a = std::move(b);
    EXPECT_EQ(a.data(), storage);
}

TEST(AlignedVec, ReleasedOnAnotherThreadAndReusedByTheOwner) {
    auto v = AlignedVec<double>::with_capacity(8);  // one 64-byte block
    // The address is kept only for comparison; it is never read through after the release.
    double* storage = v.data();
    // The closure owns the vector, and mutable lets its body move it out again, so the storage is
    // released when the body ends, on the other thread. join() makes sure this happens before the
    // owner allocates again.
    std::thread([moved = std::move(v)]() mutable { AlignedVec<double> gone = std::move(moved); }).join();
    // The remote free is folded back once the owner's page runs dry.
    bool reused = false;
    // Holding every new vector forces the allocator on to further blocks; if each were dropped at
    // once, the same block could be handed out each time.
    std::vector<AlignedVec<double>> held;
    for (int i = 0; i < 2048 && !reused; ++i) {
        held.push_back(AlignedVec<double>::with_capacity(8));
        reused = held.back().data() == storage;
    }
    EXPECT_TRUE(reused);
}

TEST(AlignedVec, LengthBeyondCapacityStops) {
    auto v = AlignedVec<float>::with_capacity(4);
    // A length equal to the capacity is allowed; 5 is the first that stops.
    v.set_len(4);
    EXPECT_DEATH(v.set_len(5), "AlignedVec length exceeds its capacity");
}

TEST(AlignedVec, CapacitiesWhoseSizeCannotBeFormedStopTheProcess) {
    // Both products are 2^64 (2^61 * 8 and 2^62 * 4), one more than std::size_t can hold.
    EXPECT_DEATH(AlignedVec<double>::with_capacity(std::size_t{1} << 61), "^Capacity overflow");
    EXPECT_DEATH(AlignedVec<float>::with_capacity(std::size_t{1} << 62), "^Capacity overflow");
    // Here the product is 2^63, which fits std::size_t but exceeds the largest valid size, 2^63 -
    // 64, so a later check with its own message stops it.
    EXPECT_DEATH(AlignedVec<double>::with_capacity(std::size_t{1} << 60),
                 "align is power-of-2, size validated by checked_mul");
    EXPECT_DEATH(AlignedVec<float>::with_capacity(std::size_t{1} << 61),
                 "align is power-of-2, size validated by checked_mul");
}

// Memory the allocator cannot provide is the caller's failure to report (MemoryError from Python),
// not the end of the process.
TEST(AlignedVec, StorageTheAllocatorCannotProvideThrowsAllocationFailure) {
    // The largest valid size is handed to the allocator, which cannot map it.
    try {
        (void)AlignedVec<double>::with_capacity(((std::size_t{1} << 63) - 64) / 8);
        ADD_FAILURE() << "no AllocationFailure";
    } catch (const platform::AllocationFailure& failure) {
        // The figure is 2^63 - 64, already whole lines, so rounding leaves it unchanged.
        EXPECT_STREQ(failure.what(), "memory allocation of 9223372036854775744 bytes failed");
    }
    auto after = AlignedVec<double>::with_capacity(100);  // nothing was left half-allocated
    EXPECT_EQ(after.capacity(), 100u);
}

TEST(AlignedVec, ProfilerSeesTheElementBytes) {
    // The threadsafe style runs the child as a fresh start of the test binary, so vectors from
    // earlier tests cannot add to the live record count, and the variable is set before this test
    // creates its vector.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The record must show 72 bytes, 9 * 8, and not the 128 requested after rounding. The child
    // reports its verdict through the exit code and the printed word.
    EXPECT_EXIT(
        {
            setenv("DORVALITH_LEAK_DETECTOR", "1", 1);
            auto v = AlignedVec<double>::with_capacity(9);
            auto record = dorvalith::find_live_record(v.data());
            bool ok = record.has_value() && record->size == 72 && dorvalith::live_record_count() == 1;
            { AlignedVec<double> gone = std::move(v); }
            ok = ok && dorvalith::live_record_count() == 0;
            std::fprintf(stderr, ok ? "recorded\n" : "wrong record\n");
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "recorded");
}

}  // namespace

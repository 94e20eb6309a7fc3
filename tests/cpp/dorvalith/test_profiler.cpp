#include "dorvalith/profiler.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <thread>
#include <vector>

#include "dorvalith/allocator.hpp"
#include "dorvalith/config.hpp"
#include "platform/clock.hpp"
#include "test_support.hpp"

namespace {

using namespace dorvalith;

std::int64_t g_fixed_clock = 0;
std::int64_t fixed_clock() { return g_fixed_clock; }

// The number of recorded allocations among `count` allocations of `size` bytes.
std::uint64_t samples(std::uint64_t count, std::uint64_t size, std::uint64_t interval, std::int64_t (*clock)()) {
    SamplerState state;
    std::uint64_t recorded = 0;
    for (std::uint64_t i = 0; i < count; ++i) recorded += sample_decision(state, size, interval, clock);
    return recorded;
}

// 64-byte blocks at the default interval: one in 8192 on average. 16,384,000 allocations give a
// mean of 2000 samples with a standard deviation near 45; the bounds are 9 deviations away.
TEST(Sampler, RateIsOneIn8192For64ByteBlocks) {
    const std::int64_t clocks[] = {1, 1'700'000'000'000'000'000, 1'234'567'890'123'456'700};
    for (std::int64_t t : clocks) {
        g_fixed_clock = t;
        const std::uint64_t n = samples(8192 * 2000, 64, 524288, &fixed_clock);
        EXPECT_GT(n, 1600u) << t;
        EXPECT_LT(n, 2400u) << t;
    }
    const std::uint64_t n = samples(8192 * 2000, 64, 524288, &platform::wall_clock_nanos);
    EXPECT_GT(n, 1600u);
    EXPECT_LT(n, 2400u);
}

TEST(Sampler, ExpectedSamplesFollowBytesNotBlockCounts) {
    g_fixed_clock = 42;
    // The same 64 MiB in 4 KiB blocks and in 256-byte blocks: about 1000 samples each at 65536.
    for (std::uint64_t size : {4096u, 256u}) {
        const std::uint64_t n = samples((64u << 20) / size, size, 65536, &fixed_clock);
        EXPECT_GT(n, 700u) << size;
        EXPECT_LT(n, 1300u) << size;
    }
    // Blocks at least as large as a huge interval are each recorded once they reach it.
    EXPECT_EQ(samples(100, 1u << 30, 1024, &fixed_clock), 100u);
    // Interval 0 records every allocation.
    EXPECT_EQ(samples(1000, 64, 0, &fixed_clock), 1000u);
}

TEST(Sampler, SeedComesFromTheWallClockInHundredNanosecondUnits) {
    constexpr std::uint64_t MIX = 81985529216486895ULL;
    EXPECT_EQ(sampler_seed(-5), MIX);
    EXPECT_EQ(sampler_seed(0), MIX);
    EXPECT_EQ(sampler_seed(12345), 12300u ^ MIX);
    // The first decision draws: the remaining distance is then positive and below 2^63.
    SamplerState state;
    g_fixed_clock = 99;
    EXPECT_TRUE(sample_decision(state, 64, 524288, &fixed_clock));
    EXPECT_NE(state.random, 0u);
    ASSERT_GT(state.remaining, 10);  // deterministic for this seed
    const std::int64_t remaining = state.remaining;
    // Allocations below the remaining distance only count down.
    EXPECT_FALSE(sample_decision(state, 0, 524288, &fixed_clock));
    EXPECT_EQ(state.remaining, remaining);
    EXPECT_FALSE(sample_decision(state, 10, 524288, &fixed_clock));
    EXPECT_EQ(state.remaining, remaining - 10);
    // One that reaches it is recorded and draws a new distance.
    EXPECT_TRUE(sample_decision(state, static_cast<std::uint64_t>(state.remaining), 524288, &fixed_clock));
}

__attribute__((noinline)) void* allocate_at_one_site() {
    void* p = dorvalith::allocate(64, 64);
    asm volatile("" ::: "memory");
    return p;
}

TEST(LeakDetector, RecordsEveryBlockAndForgetsFreedOnes) {
    IN_FRESH_PROCESS({
        setenv("DORVALITH_LEAK_DETECTOR", "1", 1);
        void* first = allocate(100, 16);  // configures
        CHILD_CHECK(leak_detector_enabled() && recording_active());
        CHILD_CHECK(live_record_count() == 1);
        auto record = find_live_record(first);
        CHILD_CHECK(record.has_value() && record->size == 100);
        dorvalith::free(first);
        CHILD_CHECK(live_record_count() == 0);
        for (int i = 0; i < 5000; ++i) {
            void* p = allocate(static_cast<std::size_t>(16 + i % 3000), 16);
            void* q = allocate(20000 + static_cast<std::size_t>(i % 7), 64);  // huge path too
            dorvalith::free(p);
            dorvalith::free(q);
        }
        CHILD_CHECK(live_record_count() == 0);
        // Cross-thread frees remove records as well.
        std::vector<void*> blocks;
        for (int i = 0; i < 100; ++i) blocks.push_back(allocate(64, 64));
        CHILD_CHECK(live_record_count() == 100);
        std::thread([&] {
            for (void* p : blocks) dorvalith::free(p);
        }).join();
        CHILD_CHECK(live_record_count() == 0);
    });
}

TEST(LeakDetector, OneCallSiteSharesOneStackId) {
    IN_FRESH_PROCESS({
        enable_leak_detector();
        void* blocks[2];
        for (volatile int i = 0; i < 2;) {
            blocks[i] = allocate_at_one_site();
            i = i + 1;
        }
        auto a = find_live_record(blocks[0]);
        auto b = find_live_record(blocks[1]);
        CHILD_CHECK(a && b);
        CHILD_CHECK(a->stack == b->stack);
        CHILD_CHECK(stack_reference_count(a->stack) == 2);
        std::uintptr_t frames[32];
        CHILD_CHECK(stack_frames(a->stack, frames, 32) >= 3);
        // A different call site gets its own id.
        void* other = allocate(64, 64);
        auto c = find_live_record(other);
        CHILD_CHECK(c && c->stack != a->stack && stack_reference_count(c->stack) == 1);
        dorvalith::free(blocks[0]);
        CHILD_CHECK(stack_reference_count(a->stack) == 1);
        dorvalith::free(blocks[1]);
        CHILD_CHECK(stack_reference_count(a->stack) == 0);  // the entry is gone
        dorvalith::free(other);
        CHILD_CHECK(live_record_count() == 0);
    });
}

// Through the configuration: DORVALITH_PROF with an interval of 6400 bytes samples about one
// 64-byte block in 100. 100,000 live blocks give a mean of 1000 records, deviation near 32.
TEST(Profiler, SamplesLiveBlocksAtTheConfiguredInterval) {
    IN_FRESH_PROCESS({
        setenv("DORVALITH_PROF", "true", 1);
        setenv("DORVALITH_PROF_SAMPLE_INTERVAL", "6400", 1);
        std::vector<void*> blocks;
        for (int i = 0; i < 100000; ++i) blocks.push_back(allocate(64, 64));
        CHILD_CHECK(profiler_enabled() && !leak_detector_enabled());
        CHILD_CHECK(profiler_sample_interval() == 6400);
        const std::size_t live = live_record_count();
        CHILD_CHECK(live > 800 && live < 1200);
        for (void* p : blocks) dorvalith::free(p);
        CHILD_CHECK(live_record_count() == 0);
    });
}

TEST(Profiler, OffByDefaultRecordsNothing) {
    IN_FRESH_PROCESS({
        unsetenv("DORVALITH_PROF");
        unsetenv("DORVALITH_LEAK_DETECTOR");
        void* p = allocate(64, 64);
        CHILD_CHECK(!recording_active());
        CHILD_CHECK(live_record_count() == 0);
        dorvalith::free(p);
    });
}

}  // namespace

/*
 * Checks the background release of unused memory: the arithmetic of the wait between passes, a
 * single pass called directly, and the thread that runs passes by itself. The interval tests are
 * plain tables. The others run in fresh processes because pools, counters and the decay thread are
 * shared by the whole process. They create memory on short-lived threads and join them first,
 * since a thread's end is what hands its segments to the free or abandoned pool that a pass works
 * on.
 */
#include "dorvalith/decay.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>
#include <vector>

#include "dorvalith/allocator.hpp"
#include "dorvalith/config.hpp"
#include "dorvalith/heap.hpp"
#include "dorvalith/segment.hpp"
#include "platform/clock.hpp"
#include "test_support.hpp"

namespace {

using namespace dorvalith;

constexpr std::uint64_t MiB = 1024 * 1024;

TEST(DecayInterval, BacksOffWithoutProgressUpToTenCadencesOrFiveSeconds) {
    struct Case {
        std::uint64_t cadence;
        std::vector<std::uint64_t> sequence;  // starts at the cadence
    };
    // Without progress the interval doubles up to the smaller of ten cadences and 5000. For
    // cadence 250 the limit is 2500, so 2000 goes to 2500 and not 4000; for 1000 it is 5000. A
    // cadence of 7000 starts above the limit and drops to 5000 at the first step.
    const Case cases[] = {
        {250, {250, 500, 1000, 2000, 2500, 2500, 2500}},
        {1000, {1000, 2000, 4000, 5000, 5000}},
        {100, {100, 200, 400, 800, 1000, 1000}},
        {7000, {7000, 5000, 5000}},
        {1, {1, 2, 4, 8, 10, 10}},
    };
    for (const Case& c : cases) {
        // Starts at 1 because entry 0 is just input. Each step is fed the expected previous value,
        // so one wrong result does not upset the later ones.
        for (std::size_t i = 1; i < c.sequence.size(); ++i) {
            EXPECT_EQ(next_decay_interval(c.sequence[i - 1], c.cadence, 0), c.sequence[i])
                << "cadence " << c.cadence << " step " << i;
        }
    }
}

TEST(DecayInterval, ProgressResetsOrShortensTheInterval) {
    struct Case {
        std::uint64_t current, cadence, progress, expected;
    };
    const Case cases[] = {
        {2500, 250, 1, 250},         // some progress: back to the cadence
        {2500, 250, MiB, 250},       // exactly 1 MiB still counts as small
        {2500, 250, MiB + 1, 1250},  // more: max(P / 4, I / 2)
        {100, 250, 64 * MiB, 62},    // P / 4 dominates
        {1, 1, 64 * MiB, 1},         // at least 1
        {0, 0, 64 * MiB, 1},
        {UINT64_MAX, UINT64_MAX, 0, 5000},  // products saturate
        {UINT64_MAX / 2 + 1, 3, 0, 30},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(next_decay_interval(c.current, c.cadence, c.progress), c.expected)
            << c.current << " " << c.cadence << " " << c.progress;
    }
}

// A pass releases every pooled free segment and huge mapping; later frees pool again.
TEST(DecayPass, EmptiesTheFreeAndHugePools) {
    IN_FRESH_PROCESS({
        const std::uint64_t mapped_start = counters().bytes_mapped.load();
        std::thread([] {
            std::vector<void*> blocks;
            // A segment holds 124 blocks of this size, so 300 blocks take 124 + 124 + 52. The pass
            // below returns 3, which counts these segments and not the two huge mappings.
            for (int i = 0; i < 300; ++i) blocks.push_back(allocate(16384, 64));  // 3 segments
            void* huge_a = allocate(3 * MiB, 64);
            void* huge_b = allocate(100000, 64);
            for (void* p : blocks) dorvalith::free(p);
            dorvalith::free(huge_a);
            dorvalith::free(huge_b);
        }).join();
        CHILD_CHECK(total_free_pool_count() == 3);
        CHILD_CHECK(total_huge_pool_count() == 2);
        CHILD_CHECK(counters().bytes_mapped.load() > mapped_start);
        const std::uint64_t released = run_decay_pass();
        CHILD_CHECK(released == 3);
        CHILD_CHECK(total_free_pool_count() == 0);
        CHILD_CHECK(total_huge_pool_count() == 0);
        CHILD_CHECK(counters().bytes_mapped.load() == mapped_start);
        // Pools refill normally after a pass.
        std::thread([] {
            // One block needs one segment, which goes to the free pool when the thread ends.
            void* p = allocate(64, 64);
            dorvalith::free(p);
        }).join();
        CHILD_CHECK(total_free_pool_count() == 1);
    });
}

TEST(DecayPass, ReleasesAnAbandonedSegmentOnceItsLastBlockIsFreedRemotely) {
    IN_FRESH_PROCESS({
        std::vector<void*> left;
        std::thread([&] {
            // The thread ends with these blocks still in use, so its segment is abandoned instead
            // of pooled as free.
            for (int i = 0; i < 3; ++i) left.push_back(allocate(1000, 16));
        }).join();
        CHILD_CHECK(total_abandoned_pool_count() == 1);
        const std::uint64_t mapped = counters().bytes_mapped.load();
        dorvalith::free(left[0]);
        dorvalith::free(left[1]);
        run_decay_pass();  // one block still lives: the segment stays abandoned
        CHILD_CHECK(total_abandoned_pool_count() == 1);
        CHILD_CHECK(counters().bytes_mapped.load() == mapped);
        std::thread([&] { dorvalith::free(left[2]); }).join();
        run_decay_pass();
        CHILD_CHECK(total_abandoned_pool_count() == 0);
        CHILD_CHECK(total_free_pool_count() == 0);
        CHILD_CHECK(counters().bytes_mapped.load() == mapped - 4 * MiB);
    });
}

// The thread started by a non-zero cadence runs passes by itself.
TEST(DecayThread, RunsPassesAtTheConfiguredCadence) {
    IN_FRESH_PROCESS({
        setenv("DORVALITH_PURGE_CADENCE_MS", "20", 1);
        std::thread([] {
            // This first small allocation reads the cadence and starts the decay thread; the end
            // of this thread then leaves a free segment for it to release.
            void* p = allocate(64, 64);
            dorvalith::free(p);
        }).join();
        CHILD_CHECK(decay_running());
        const std::uint64_t deadline = platform::monotonic_millis() + 5000;
        while ((decay_passes_completed() < 2 || total_free_pool_count() != 0) &&
               platform::monotonic_millis() < deadline) {
            // The loop waits for both conditions because a pass may finish before the segment
            // reaches the pool. The deadline just keeps a failure from hanging; the checks after
            // the loop decide.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        CHILD_CHECK(decay_passes_completed() >= 2);
        CHILD_CHECK(total_free_pool_count() == 0);
        // A kick makes the waiting thread run a pass at once, long before its backed-off interval.
        const std::uint64_t passes = decay_passes_completed();
        kick_decay();
        const std::uint64_t kick_deadline = platform::monotonic_millis() + 2000;
        while (decay_passes_completed() == passes && platform::monotonic_millis() < kick_deadline) {
            // The pass count was taken before the kick, so a pass that finishes right away is
            // still noticed.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        CHILD_CHECK(decay_passes_completed() > passes);
    });
}

}  // namespace

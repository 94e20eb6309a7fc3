// The allocator across fork(): a child made while other threads allocate and free finds every
// pool whole and unlocked (a pool lock held by another thread at the fork used to stay held in the
// child for ever), and gets its decay thread back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../fork_support.hpp"
#include "dorvalith/allocator.hpp"
#include "dorvalith/decay.hpp"
#include "dorvalith/profiler.hpp"
#include "dorvalith/segment.hpp"
#include "platform/clock.hpp"
#include "test_support.hpp"

namespace {

using namespace dorvalith;

constexpr std::size_t MiB = 1024 * 1024;

// Every allocation and free of a huge block goes through a huge pool, under its lock.
bool churn_huge(int rounds) {
    for (int round = 0; round < rounds; ++round) {
        void* huge = allocate(3 * MiB, 64);
        if (huge == nullptr) return false;
        dorvalith::free(huge);
    }
    return true;
}

// 1000 blocks of 16 KiB fill 9 segments, which a thread without segments takes from the free
// segment pool and, freed and collected (or at the thread's exit), gives back to it.
bool churn_segments() {
    std::vector<void*> blocks;
    for (int i = 0; i < 1000; ++i) blocks.push_back(allocate(16384, 64));
    bool all = true;
    for (void* p : blocks) {
        all = all && p != nullptr;
        dorvalith::free(p);
    }
    collect_current_heap();
    return all;
}

// Forks `children` children while three threads allocate and free; returns the outcomes that
// were not a clean exit.
std::vector<std::string> fork_while_busy(int children) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) churn_huge(100);
        });
    threads.emplace_back([&] {
        while (!stop.load(std::memory_order_relaxed)) std::thread(churn_segments).join();
    });
    std::vector<std::string> failures;
    for (int child = 0; child < children; ++child) {
        const std::string outcome = fork_test::run_in_child(
            [] {
                bool segments = false;
                std::thread([&] { segments = churn_segments(); }).join();
                return churn_huge(100) && segments;
            },
            20.0);
        if (outcome != "exited 0") failures.push_back("child " + std::to_string(child) + ": " + outcome);
    }
    stop.store(true);
    for (std::thread& t : threads) t.join();
    return failures;
}

TEST(AllocatorFork, ChildrenOfABusyProcessAllocateThroughEveryPool) {
    if (!fork_test::kForkWhileOthersAllocateSupported) GTEST_SKIP() << "fork while others allocate under a sanitizer";
    EXPECT_EQ(fork_while_busy(40), std::vector<std::string>{});
}

// The same with the leak detector recording every block: the recorders' tables are busy too.
TEST(AllocatorFork, ChildrenOfABusyProcessRecordThroughTheRecorders) {
    if (!fork_test::kForkWhileOthersAllocateSupported) GTEST_SKIP() << "fork while others allocate under a sanitizer";
    IN_FRESH_PROCESS({
        setenv("DORVALITH_LEAK_DETECTOR", "1", 1);
        std::thread([] { dorvalith::free(allocate(64, 64)); }).join();
        CHILD_CHECK(leak_detector_enabled());
        const std::vector<std::string> failures = fork_while_busy(20);
        for (const std::string& failure : failures) std::fprintf(stderr, "%s\n", failure.c_str());
        CHILD_CHECK(failures.empty());
    });
}

// The decay thread does not survive a fork; the child starts its own.
TEST(AllocatorFork, TheChildRestartsTheDecayThread) {
    if (!fork_test::kForkWithThreadsSupported) GTEST_SKIP() << "fork with threads under ThreadSanitizer";
    IN_FRESH_PROCESS({
        setenv("DORVALITH_PURGE_CADENCE_MS", "20", 1);
        std::thread([] { dorvalith::free(allocate(64, 64)); }).join();
        CHILD_CHECK(decay_running());
        // The fork waits until the decay thread has run a pass, past its start. Under
        // AddressSanitizer a starting thread frees memory under the sanitizer's heap lock, and a
        // child forked at that moment would find that lock held for ever.
        const std::uint64_t started_by = platform::monotonic_millis() + 5000;
        while (decay_passes_completed() == 0 && platform::monotonic_millis() < started_by) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        CHILD_CHECK(decay_passes_completed() > 0);
        const std::string outcome = fork_test::run_in_child([] {
            const std::uint64_t passes = decay_passes_completed();
            std::thread([] { dorvalith::free(allocate(64, 64)); }).join();  // a segment for the pool
            const std::uint64_t deadline = platform::monotonic_millis() + 5000;
            while ((decay_passes_completed() < passes + 2 || total_free_pool_count() != 0) &&
                   platform::monotonic_millis() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return decay_running() && decay_passes_completed() >= passes + 2 && total_free_pool_count() == 0;
        });
        CHILD_CHECK(outcome == "exited 0");
    });
}

}  // namespace

// Worker threads: running, stealing, parking and waking, idle maintenance; regions: claiming
// chunks, helpers that come late, the owner's wait, failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "executor_support.hpp"
#include "parvex/region.hpp"
#include "parvex/thread_state.hpp"
#include "test_jobs.hpp"

namespace {

using parvex_test::eventually;
using parvex_test::JobLog;
using parvex_test::make_executor;
using parvex_test::tracked_job;

TEST(Worker, ASingleWorkerRunsEveryJobAdmittedToIt) {
    parvex::Executor executor = make_executor(1, "pvx-single");
    JobLog log;
    constexpr std::uint64_t JOBS = 2000;
    for (std::uint64_t id = 0; id < JOBS; ++id) {
        ASSERT_TRUE(executor.scheduler().admit(tracked_job(log, id)));
    }
    ASSERT_TRUE(eventually([&] { return log.runs.load() == JOBS; }));
    EXPECT_EQ(log.id_sum.load(), JOBS * (JOBS - 1) / 2);
    EXPECT_TRUE(eventually([&] { return executor.scheduler().in_flight().load() == 0; }));
    EXPECT_EQ(executor.scheduler().completed(), JOBS);
}

TEST(Worker, ParkedWorkersAreWokenByTheNextAdmission) {
    parvex::Executor executor = make_executor(2, "pvx-wake");
    parvex::Scheduler& s = executor.scheduler();
    JobLog log;
    for (std::uint64_t round = 1; round <= 3; ++round) {
        ASSERT_TRUE(eventually([&] { return parvex_test::all_parked(s); }));
        ASSERT_TRUE(s.admit(tracked_job(log, round)));
        ASSERT_TRUE(eventually([&] { return log.runs.load() == round; }));
    }
}

// Two workers blocked by jobs that wait on a gate; the third job sits in a ring until one of them
// is free, then any worker may take it (its owner or a thief).
TEST(Worker, BusyWorkersLeaveQueuedJobsForWhoeverIsFreeFirst) {
    parvex::Executor executor = make_executor(2, "pvx-steal");
    parvex::Scheduler& s = executor.scheduler();
    JobLog log;
    std::atomic<bool> gate{false};
    ASSERT_TRUE(s.admit(tracked_job(log, 1, &gate)));
    ASSERT_TRUE(s.admit(tracked_job(log, 2, &gate)));
    ASSERT_TRUE(eventually([&] { return s.running().load() == 2; }));
    JobLog later;
    for (std::uint64_t id = 0; id < 100; ++id) ASSERT_TRUE(s.admit(tracked_job(later, id)));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(later.runs.load(), 0u);
    gate.store(true);
    ASSERT_TRUE(eventually([&] { return later.runs.load() == 100; }));
    EXPECT_TRUE(eventually([&] { return log.runs.load() == 2; }));
}

TEST(Worker, IdleMaintenanceShrinksGrownDeques) {
    parvex::Executor executor = make_executor(1, "pvx-shrink", 8192, 16);
    parvex::Scheduler& s = executor.scheduler();
    JobLog log;
    std::atomic<bool> gate{false};
    ASSERT_TRUE(s.admit(tracked_job(log, 0, &gate)));
    ASSERT_TRUE(eventually([&] { return s.running().load() == 1; }));
    for (std::uint64_t id = 1; id <= 300; ++id) ASSERT_TRUE(s.admit(tracked_job(log, id)));
    gate.store(true);
    // The worker moves all 300 from its ring into its priority-1 deque (growing it), runs them,
    // and before parking shrinks the deque back.
    ASSERT_TRUE(eventually([&] { return log.runs.load() == 301; }));
    ASSERT_TRUE(eventually([&] { return parvex_test::all_parked(s); }));
    EXPECT_EQ(s.worker(0).queue.deque(1).capacity(), 16u);
    EXPECT_EQ(s.worker(0).queue.deque(1).retired_count(), 0u);
}

// A region over `items` items that records, per item, how often and on which thread it ran.
struct RecordedRegion {
    explicit RecordedRegion(std::size_t items) : calls(items), thread(items) {}
    std::vector<std::atomic<int>> calls;
    std::vector<std::atomic<std::uint64_t>> thread;
    std::function<void(std::size_t)> extra = [](std::size_t) {};

    static void run(const void* context, std::size_t begin, std::size_t end) {
        auto& self = *static_cast<RecordedRegion*>(const_cast<void*>(context));
        for (std::size_t i = begin; i < end; ++i) {
            self.extra(i);
            self.calls[i].fetch_add(1);
            self.thread[i].store(platform::current_thread_id());
        }
    }
    parvex::RangeBody body() { return {this, &RecordedRegion::run}; }
};

// Owner and helpers on several threads claim from one slot: every chunk exactly once.
TEST(Region, ChunksAreClaimedExactlyOnceAcrossThreads) {
    parvex::RegionSlot slot;
    for (int round = 0; round < 50; ++round) {
        constexpr std::size_t ITEMS = 1000;
        constexpr std::uint32_t CHUNKS = 97;
        RecordedRegion region(ITEMS);
        const parvex::RangeBody body = region.body();
        parvex::open_region(slot, body, ITEMS, CHUNKS);
        std::vector<std::thread> helpers;
        for (int h = 0; h < 3; ++h)
            helpers.emplace_back([&] { EXPECT_TRUE(parvex::run_chunks(slot, false, nullptr)); });
        std::exception_ptr failure;
        EXPECT_TRUE(parvex::run_chunks(slot, true, &failure));
        parvex::wait_for_region(slot, CHUNKS);
        for (auto& helper : helpers) helper.join();
        EXPECT_EQ(slot.finished.load(), CHUNKS);
        for (std::size_t i = 0; i < ITEMS; ++i) ASSERT_EQ(region.calls[i].load(), 1) << i;
        EXPECT_FALSE(parvex::claim_chunk(slot).has_value());
    }
}

// A helper that reaches a slot with nothing open (before any region, or after its region ended)
// runs nothing and touches no region state.
TEST(Region, AHelperFindingNothingOpenLeavesAtOnce) {
    parvex::RegionSlot slot;
    EXPECT_TRUE(parvex::run_chunks(slot, false, nullptr));
    EXPECT_EQ(slot.finished.load(), 0u);
    RecordedRegion region(4);
    const parvex::RangeBody body = region.body();
    parvex::open_region(slot, body, 4, 2);
    std::exception_ptr failure;
    ASSERT_TRUE(parvex::run_chunks(slot, true, &failure));
    EXPECT_TRUE(parvex::run_chunks(slot, false, nullptr));
    EXPECT_EQ(slot.finished.load(), 2u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(region.calls[i].load(), 1);
}

// The owner spins only for a bounded time: a helper holding the last chunk for 30 ms finds it
// asleep, and the last finish wakes it.
TEST(Region, AnOwnerWaitingLongSleepsAndTheLastChunkWakesIt) {
    parvex::RegionSlot slot;
    RecordedRegion region(2);
    std::atomic<bool> helper_holds{false};
    std::atomic<bool> owner_was_asleep{false};
    region.extra = [&](std::size_t i) {
        if (i != 1) return;
        helper_holds.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        owner_was_asleep.store(slot.owner_sleeping.load() == 1);
    };
    const parvex::RangeBody body = region.body();
    parvex::open_region(slot, body, 2, 2);
    ASSERT_EQ(parvex::claim_chunk(slot)->chunk, 0u);  // the owner's
    std::thread helper([&] { parvex::run_chunks(slot, false, nullptr); });
    ASSERT_TRUE(eventually([&] { return helper_holds.load(); }));
    RecordedRegion::run(&region, 0, 1);
    slot.finished.fetch_add(1);
    parvex::wait_for_region(slot, 2);
    helper.join();
    EXPECT_TRUE(owner_was_asleep.load());
    EXPECT_EQ(slot.owner_sleeping.load(), 0u);
    EXPECT_EQ(region.calls[1].load(), 1);
}

// A helper's failures are counted in the slot with the first exception; the owner's are handed
// back to the owner alone. Every chunk still finishes, so the region ends.
TEST(Region, FailuresOfHelpersAndOwnerAreKeptApart) {
    for (const bool owner : {false, true}) {
        SCOPED_TRACE(owner ? "owner" : "helper");
        parvex::RegionSlot slot;
        RecordedRegion region(6);
        region.extra = [](std::size_t i) {
            if (i == 1 || i == 4) throw std::runtime_error("item " + std::to_string(i));
        };
        const parvex::RangeBody body = region.body();
        parvex::open_region(slot, body, 6, 6);
        std::exception_ptr owner_failure;
        std::thread([&] { EXPECT_FALSE(parvex::run_chunks(slot, owner, &owner_failure)); }).join();
        EXPECT_EQ(slot.finished.load(), 6u);
        EXPECT_EQ(slot.failed.load(), owner ? 0u : 2u);
        EXPECT_EQ(static_cast<bool>(slot.first_failure), !owner);
        EXPECT_EQ(static_cast<bool>(owner_failure), owner);
        try {
            std::rethrow_exception(owner ? owner_failure : slot.first_failure);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 1");
        }
        for (std::size_t i : {0, 2, 3, 5}) EXPECT_EQ(region.calls[i].load(), 1) << i;
    }
}

TEST(RegionDepth, NestsAndRestores) {
    parvex_test::on_fresh_thread([] {
        EXPECT_EQ(parvex::region_depth(), 0u);
        {
            parvex::RegionDepthGuard outer;
            EXPECT_EQ(parvex::region_depth(), 1u);
            {
                parvex::RegionDepthGuard inner;
                EXPECT_EQ(parvex::region_depth(), 2u);
            }
            EXPECT_EQ(parvex::region_depth(), 1u);
        }
        EXPECT_EQ(parvex::region_depth(), 0u);
    });
}

}  // namespace

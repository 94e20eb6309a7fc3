// Worker threads: running, stealing, parking and waking, idle maintenance, and the two region
// waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

// A job that signals a region latch when it runs (or is dropped).
struct RegionJobPayload {
    parvex::RegionLatch* latch;
    std::atomic<std::uint64_t>* runs;
    std::atomic<std::uint64_t>* thread;  // the kernel id of the thread that ran it
};

parvex::Job region_job(parvex::RegionLatch& latch, std::atomic<std::uint64_t>& runs,
                       std::atomic<std::uint64_t>& thread) {
    parvex::Job job{};
    job.store_payload(RegionJobPayload{&latch, &runs, &thread});
    job.run = [](parvex::Job* self, std::size_t) noexcept -> std::uint8_t {
        auto p = self->load_payload<RegionJobPayload>();
        p.runs->fetch_add(1);
        p.thread->store(platform::current_thread_id());
        parvex::signal_region(*p.latch, true);
        return 1;
    };
    job.abort = [](parvex::Job* self) noexcept {
        parvex::signal_region(*self->load_payload<RegionJobPayload>().latch, false);
    };
    return job;
}

// The only worker admits jobs of a region and waits for it: it must run them itself.
TEST(RegionWait, AWorkerHelpsWhileItWaits) {
    parvex::Executor executor = make_executor(1, "pvx-help");
    parvex::Scheduler& s = executor.scheduler();
    struct Outer {
        parvex::Scheduler* scheduler;
        std::atomic<std::uint64_t> inner_runs{0};
        std::atomic<std::uint64_t> inner_thread{0};
        std::atomic<std::uint64_t> outer_thread{0};
        std::atomic<bool> done{false};
    } outer;
    outer.scheduler = &s;
    parvex::Job job{};
    job.store_payload(&outer);
    job.run = [](parvex::Job* self, std::size_t) noexcept -> std::uint8_t {
        Outer& o = *self->load_payload<Outer*>();
        o.outer_thread.store(platform::current_thread_id());
        parvex::RegionLatch latch(*o.scheduler);
        for (int i = 0; i < 5; ++i) {
            latch.remaining.fetch_add(1);
            if (!o.scheduler->admit(region_job(latch, o.inner_runs, o.inner_thread))) std::abort();
        }
        parvex::wait_for_region(latch);
        o.done.store(true);
        return 1;
    };
    job.abort = parvex::abort_nothing;
    ASSERT_TRUE(s.admit(job));
    ASSERT_TRUE(eventually([&] { return outer.done.load(); }));
    EXPECT_EQ(outer.inner_runs.load(), 5u);
    EXPECT_EQ(outer.inner_thread.load(), outer.outer_thread.load());
}

TEST(RegionWait, ANonWorkerBlockedPastItsPollsWakesOnTheLastSignal) {
    parvex::Executor executor = make_executor(1, "pvx-block");
    parvex::RegionLatch latch(executor.scheduler());
    latch.remaining.store(2);
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        parvex::signal_region(latch, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        parvex::signal_region(latch, false);
    });
    const auto start = std::chrono::steady_clock::now();
    parvex::block_on_latch(latch);
    const auto waited = std::chrono::steady_clock::now() - start;
    signaller.join();
    EXPECT_GE(waited, std::chrono::milliseconds(120));
    EXPECT_EQ(latch.remaining.load(), 0u);
    EXPECT_EQ(latch.failed.load(), 1u);
}

TEST(RegionWait, TheLastSignalBumpsTheRegionWordOnlyOnce) {
    parvex::Executor executor = make_executor(1, "pvx-word");
    parvex::RegionLatch latch(executor.scheduler());
    latch.remaining.store(3);
    const std::uint32_t before = executor.scheduler().region_word().load();
    parvex::signal_region(latch, true);
    parvex::signal_region(latch, true);
    EXPECT_EQ(executor.scheduler().region_word().load(), before);
    parvex::signal_region(latch, true);
    EXPECT_EQ(executor.scheduler().region_word().load(), before + 1);
}

// A signal beyond the region's count is a defect that cannot be survived (a job may be running
// on another thread): it ends the process with the stop's message.
TEST(RegionWaitDeathTest, ASignalTooManyEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    parvex::Scheduler s(1, 8, 16);
    parvex::RegionLatch latch(s);
    EXPECT_DEATH(parvex::signal_region(latch, true), "invariant: region latch is signalled once per admitted job");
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

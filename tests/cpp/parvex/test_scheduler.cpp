// Scheduler core without worker threads: target choice, admission, refusals, wake-ups, mailbox
// hand-off and the accounting of running a job.
#include <gtest/gtest.h>

#include <vector>

#include "parvex/scheduler.hpp"
#include "parvex/thread_state.hpp"
#include "test_jobs.hpp"

namespace {

using parvex::ExecutorError;
using parvex::Mailbox;
using parvex::Parker;
using parvex::Scheduler;
using parvex_test::JobLog;
using parvex_test::on_fresh_thread;
using parvex_test::tracked_job;

// Ring sizes of every worker.
std::vector<std::int64_t> ring_sizes(Scheduler& s) {
    std::vector<std::int64_t> sizes;
    for (std::size_t i = 0; i < s.worker_count(); ++i) {
        sizes.push_back(s.worker(i).queue.ring().size());
    }
    return sizes;
}

// Marks every worker as started (no thread behind it), so wake-ups reach its parker.
void mark_started(Scheduler& s) {
    for (std::size_t i = 0; i < s.worker_count(); ++i) s.worker(i).starting.store(0);
}

std::vector<std::uint32_t> parker_states(Scheduler& s) {
    std::vector<std::uint32_t> states;
    for (std::size_t i = 0; i < s.worker_count(); ++i) states.push_back(s.worker(i).parker.state());
    return states;
}

TEST(Admission, AQuietExecutorTargetsWorkerOneThenTheRotation) {
    Scheduler s(4, 64, 16);
    JobLog log;
    on_fresh_thread([&] {
        // Quiet: worker 1. Busy (in flight): the rotation counter, which starts at 0 -> 1, 2, 3, 0.
        for (std::uint64_t id = 0; id < 5; ++id) ASSERT_TRUE(s.admit(tracked_job(log, id)));
    });
    EXPECT_EQ(ring_sizes(s), (std::vector<std::int64_t>{1, 2, 1, 1}));
    EXPECT_EQ(parvex_test::job_id(*s.worker(1).queue.steal_one()), 0u);
    EXPECT_EQ(s.worker(1).queue.pending(), 1);
    EXPECT_EQ(s.in_flight().load(), 5);

    // A thread whose counter has moved on continues from it, even on a quiet executor only the
    // first job goes to worker 1.
    Scheduler t(4, 64, 16);
    on_fresh_thread([&] {
        for (int i = 0; i < 6; ++i) parvex::next_rotation();
        for (std::uint64_t id = 0; id < 3; ++id) ASSERT_TRUE(t.admit(tracked_job(log, id)));
    });
    EXPECT_EQ(ring_sizes(t), (std::vector<std::int64_t>{1, 1, 0, 1}));  // 1, then 7 % 4, 8 % 4
}

TEST(Admission, TargetUsesTheRotationWhenMoreThanOneJobRuns) {
    Scheduler s(4, 64, 16);
    on_fresh_thread([&] {
        s.running().store(1);
        EXPECT_EQ(s.choose_target(), 1u);  // one running job still counts as quiet
        s.running().store(2);
        EXPECT_EQ(s.choose_target(), 1u);  // rotation 1
        EXPECT_EQ(s.choose_target(), 2u);
    });
}

TEST(Admission, AFullRingRefusesAndAbortsTheJob) {
    // Ring bound 2: three jobs routed to the sleeping worker 1 (each from a fresh thread, whose
    // rotation also lands on worker 1).
    Scheduler s(4, 2, 16);
    JobLog log;
    std::vector<std::expected<void, ExecutorError>> results;
    for (std::uint64_t id = 0; id < 3; ++id) {
        on_fresh_thread([&] { results.push_back(s.admit(tracked_job(log, id))); });
    }
    EXPECT_TRUE(results[0].has_value());
    EXPECT_TRUE(results[1].has_value());
    ASSERT_FALSE(results[2].has_value());
    EXPECT_EQ(results[2].error(), ExecutorError::resource_exhausted("worker 1 scheduler admission queue is full"));
    EXPECT_EQ(parvex::display(results[2].error()), "Resource exhausted: worker 1 scheduler admission queue is full");
    EXPECT_EQ(log.aborts.load(), 1u);
    EXPECT_EQ(s.in_flight().load(), 2);
    EXPECT_EQ(s.worker(1).queue.pending(), 2);
}

TEST(Admission, AfterShutdownEveryJobIsRefusedAndAborted) {
    Scheduler s(2, 8, 16);
    JobLog log;
    ASSERT_TRUE(s.admit(tracked_job(log, 1)));
    EXPECT_TRUE(s.begin_shutdown());
    EXPECT_FALSE(s.begin_shutdown());
    auto refused = s.admit(tracked_job(log, 2));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ExecutorError::shutting_down());
    EXPECT_EQ(log.aborts.load(), 1u);
    EXPECT_EQ(s.in_flight().load(), 1);
}

TEST(Admission, DefectsStop) {
    Scheduler s(2, 8, 16);
    parvex::Job empty{};
    parvex_test::expect_stop([&] { (void)s.admit(empty); }, "invariant: job is present before admission");
    Scheduler none(0, 8, 16);
    JobLog log;
    parvex_test::expect_stop([&] { (void)none.admit(tracked_job(log, 1)); },
                             "attempt to calculate the remainder with a divisor of zero");
}

TEST(Admission, TheTargetWorkerAdmittingToItselfUsesItsMailbox) {
    Scheduler s(4, 8, 16);
    JobLog log;
    on_fresh_thread([&] {
        parvex::set_current_worker(&s, 1);
        ASSERT_TRUE(s.admit(tracked_job(log, 7)));  // quiet: target 1, the caller itself
        ASSERT_TRUE(s.admit(tracked_job(log, 8)));  // rotation 1: target 1 again, mailbox full
    });
    EXPECT_TRUE(s.worker(1).mailbox.full());
    EXPECT_EQ(s.worker(1).queue.ring().size(), 1);
    auto stolen = s.worker(1).mailbox.take_as_thief();
    ASSERT_TRUE(stolen.has_value());
    EXPECT_EQ(parvex_test::job_id(*stolen), 7u);
    EXPECT_FALSE(s.worker(1).mailbox.take_as_owner().has_value());
    EXPECT_EQ(s.worker(1).mailbox.state.load(), Mailbox::EMPTY);
}

TEST(WakeUp, TheFirstParkedWorkerTakesTheWakeUp) {
    Scheduler s(4, 8, 16);
    mark_started(s);
    s.mark_idle(2);
    s.mark_idle(3);
    JobLog log;
    on_fresh_thread([&] { ASSERT_TRUE(s.admit(tracked_job(log, 1))); });
    EXPECT_EQ(parker_states(s), (std::vector<std::uint32_t>{0, 0, Parker::NOTIFIED, 0}));
    EXPECT_FALSE(s.is_idle(2));
    EXPECT_TRUE(s.is_idle(3));
}

TEST(WakeUp, WithoutParkedWorkersTheInFlightCountDecides) {
    struct Case {
        const char* name;
        std::int64_t in_flight_before;
        std::vector<std::uint32_t> notified;  // per worker, after one admission
    };
    const std::uint32_t N = Parker::NOTIFIED;
    // A fresh thread's first busy admission targets worker 1 (rotation 1).
    const Case cases[] = {
        {"quiet: the target", 0, {0, N, 0, 0}},
        {"mid-load: the target and target + f", 2, {0, N, 0, N}},
        {"mid-load wrapping", 3, {N, N, 0, 0}},
        {"saturated: f + target", 6, {0, 0, 0, N}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scheduler s(4, 8, 16);
        mark_started(s);
        s.in_flight().store(c.in_flight_before);
        JobLog log;
        on_fresh_thread([&] { ASSERT_TRUE(s.admit(tracked_job(log, 1))); });
        EXPECT_EQ(parker_states(s), c.notified);
    }
}

TEST(WakeUp, AStartingWorkerIsNotWoken) {
    Scheduler s(2, 8, 16);
    s.mark_idle(1);
    JobLog log;
    on_fresh_thread([&] { ASSERT_TRUE(s.admit(tracked_job(log, 1))); });
    EXPECT_EQ(parker_states(s), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_FALSE(s.is_idle(1));  // the bit was still taken
}

TEST(WakeUp, TheBitmaskSpansWordsAndIgnoresBitsBeyondTheWorkers) {
    Scheduler s(65, 8, 16);
    mark_started(s);
    s.mark_idle(65);  // no such worker: never chosen
    JobLog log;
    on_fresh_thread([&] { ASSERT_TRUE(s.admit(tracked_job(log, 1))); });
    EXPECT_EQ(s.worker(1).parker.state(), Parker::NOTIFIED);  // quiet: the target
    EXPECT_TRUE(s.is_idle(65));
    s.mark_idle(64);  // the first bit of the second word
    on_fresh_thread([&] { ASSERT_TRUE(s.admit(tracked_job(log, 2))); });
    EXPECT_EQ(s.worker(64).parker.state(), Parker::NOTIFIED);
    EXPECT_FALSE(s.is_idle(64));
}

TEST(RunJob, CountsCompletionsAndFailures) {
    Scheduler s(1, 8, 16);
    JobLog log;
    parvex::Job job = tracked_job(log, 3);
    s.in_flight().store(2);
    s.run_job(0, job);
    EXPECT_EQ(log.runs.load(), 1u);
    EXPECT_EQ(job.abort, &parvex::abort_nothing);
    parvex::Job failing{};
    failing.run = [](parvex::Job*, std::size_t) noexcept -> std::uint8_t { return 0; };
    failing.abort = parvex_test::abort_tracked;
    s.run_job(0, failing);
    EXPECT_EQ(s.completed(), 1u);
    EXPECT_EQ(s.failed(), 1u);
    EXPECT_EQ(s.in_flight().load(), 0);
    EXPECT_EQ(s.running().load(), 0);
    EXPECT_EQ(log.aborts.load(), 0u);
}

}  // namespace

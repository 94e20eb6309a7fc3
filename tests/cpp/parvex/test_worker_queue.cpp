// WorkerQueue: the owner's pop order, stealing one or a batch, pending counts, shrinking.
#include <gtest/gtest.h>

#include <vector>

#include "parvex/worker_queue.hpp"
#include "test_jobs.hpp"

namespace {

using parvex::WorkerQueue;
using parvex_test::job_id;
using parvex_test::JobLog;
using parvex_test::tracked_job;

TEST(WorkerQueue, InitialCapacities) {
    WorkerQueue queue(8, 128);
    EXPECT_EQ(queue.deque(0).capacity(), 16u);
    EXPECT_EQ(queue.deque(1).capacity(), 128u);
    EXPECT_EQ(queue.deque(2).capacity(), 16u);
    EXPECT_EQ(queue.deque(3).capacity(), 16u);
    EXPECT_EQ(queue.ring().bound(), 8u);
}

TEST(WorkerQueue, OwnerPopsHighPriorityFirstAndDrainsTheRingLast) {
    JobLog log;
    WorkerQueue queue(8, 16);
    // Owner jobs in the deques (as a batch steal would leave them), others in the ring.
    queue.push_inbound(0, tracked_job(log, 100));
    queue.push_inbound(3, tracked_job(log, 101));
    queue.push_inbound(1, tracked_job(log, 102));
    EXPECT_EQ(queue.pending(), 3);
    // The ring is drained only when every deque is empty: all three move at once, then priority
    // 3, 1, 0 come out.
    EXPECT_EQ(job_id(*queue.pop()), 101u);
    EXPECT_EQ(queue.ring().size(), 0);
    queue.push_inbound(2, tracked_job(log, 103));
    EXPECT_EQ(job_id(*queue.pop()), 102u);  // the deques still hold jobs: the ring waits
    EXPECT_EQ(job_id(*queue.pop()), 100u);
    EXPECT_EQ(job_id(*queue.pop()), 103u);
    EXPECT_FALSE(queue.pop().has_value());
    EXPECT_EQ(queue.pending(), 0);
}

TEST(WorkerQueue, StealingFromARingOnlyVictimYieldsOneJobPerSteal) {
    JobLog log;
    WorkerQueue victim(8, 16);
    for (std::uint64_t id = 0; id < 3; ++id) victim.push_inbound(1, tracked_job(log, id));
    WorkerQueue thief(8, 16);
    for (std::uint64_t id = 0; id < 3; ++id) {
        auto job = victim.steal_batch_into(thief);
        ASSERT_TRUE(job.has_value());
        EXPECT_EQ(job_id(*job), id);
        EXPECT_EQ(victim.pending(), static_cast<std::int64_t>(2 - id));
        EXPECT_EQ(thief.pending(), 0);
    }
    EXPECT_FALSE(victim.steal_one().has_value());
    EXPECT_FALSE(victim.steal_batch_into(thief).has_value());
}

TEST(WorkerQueue, StealOnePrefersDequesFromTheHighestPriority) {
    JobLog log;
    WorkerQueue victim(8, 16);
    victim.push_inbound(0, tracked_job(log, 10));
    victim.push_inbound(2, tracked_job(log, 12));
    victim.push_inbound(1, tracked_job(log, 11));
    ASSERT_EQ(job_id(*victim.pop()), 12u);         // moves the ring into the deques
    victim.push_inbound(3, tracked_job(log, 13));  // stays in the ring
    EXPECT_EQ(job_id(*victim.steal_one()), 11u);
    EXPECT_EQ(job_id(*victim.steal_one()), 10u);
    EXPECT_EQ(job_id(*victim.steal_one()), 13u);
    EXPECT_EQ(victim.pending(), 0);
    EXPECT_FALSE(victim.steal_one().has_value());
}

TEST(WorkerQueue, BatchStealMovesSixteenOfForty) {
    JobLog log;
    WorkerQueue victim(64, 128);
    for (std::uint64_t id = 0; id < 40; ++id) victim.push_inbound(1, tracked_job(log, id));
    // The owner's first pop moves all 40 into its priority-1 deque and takes the newest.
    ASSERT_EQ(job_id(*victim.pop()), 39u);
    ASSERT_EQ(victim.pending(), 39);
    WorkerQueue thief(64, 128);
    auto first = victim.steal_batch_into(thief);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(job_id(*first), 0u);
    EXPECT_EQ(thief.deque(1).size(), 15);
    EXPECT_EQ(thief.pending(), 15);
    EXPECT_EQ(victim.pending(), 39 - 16);
    EXPECT_EQ(victim.deque(1).size(), 39 - 16);
    // The thief owns jobs 1 ... 15 now; its own pops take them newest first.
    for (std::uint64_t id = 15; id >= 1; --id) EXPECT_EQ(job_id(*thief.pop()), id);
    EXPECT_EQ(thief.pending(), 0);
}

TEST(WorkerQueue, APriorityAboveThreeInTheRingIsAnIndexError) {
    JobLog log;
    WorkerQueue queue(8, 16);
    queue.push_inbound(5, tracked_job(log, 1));
    parvex_test::expect_stop([&] { queue.pop(); }, "index out of bounds: the len is 4 but the index is 5");
}

TEST(WorkerQueue, ShrinkReturnsEachDequeToItsInitialCapacity) {
    JobLog log;
    WorkerQueue queue(512, 32);
    for (std::uint64_t id = 0; id < 300; ++id) {
        queue.push_inbound(id % 2 == 0 ? 1 : 3, tracked_job(log, id));
    }
    queue.pop();
    EXPECT_EQ(queue.deque(1).capacity(), 256u);
    EXPECT_EQ(queue.deque(3).capacity(), 256u);
    while (queue.pop()) {
    }
    queue.shrink();
    EXPECT_EQ(queue.deque(1).capacity(), 32u);
    EXPECT_EQ(queue.deque(3).capacity(), 16u);
    EXPECT_EQ(queue.deque(1).retired_count(), 0u);
}

}  // namespace

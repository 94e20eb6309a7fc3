// RingQueue: sizing, bound, order, wrap-around, teardown and multi-producer/consumer use.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "parvex/ring_queue.hpp"
#include "test_jobs.hpp"

namespace {

using parvex::RingQueue;
using parvex_test::job_id;
using parvex_test::JobLog;
using parvex_test::tracked_job;

TEST(Ring, SizingAndBound) {
    struct Case {
        std::uint64_t capacity;
        std::uint64_t slots;
    };
    // The bound is the capacity exactly as requested, while the slots round up to a power of two
    // with a minimum of two: 10 gives 16 slots, 17 gives 32, and 1 gives 2.
    const Case cases[] = {{10, 16}, {1, 2}, {2, 2}, {3, 4}, {16, 16}, {17, 32}, {2048, 2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        JobLog log;
        RingQueue ring(c.capacity);
        EXPECT_EQ(ring.slot_count(), c.slots);
        EXPECT_EQ(ring.bound(), c.capacity);
        for (std::uint64_t i = 0; i < c.capacity; ++i) {
            ASSERT_TRUE(ring.push(1, tracked_job(log, i)));
        }
        // The bound refuses this push, not a lack of slots: at capacity 10 the eleventh job is
        // turned away although the ring has 16 slots.
        EXPECT_FALSE(ring.push(1, tracked_job(log, c.capacity)));
        // A pop makes room for exactly one more.
        EXPECT_EQ(job_id(ring.pop()->job), 0u);
        EXPECT_TRUE(ring.push(1, tracked_job(log, c.capacity)));
        EXPECT_FALSE(ring.push(1, tracked_job(log, c.capacity + 1)));
    }
}

TEST(Ring, FirstInFirstOutAcrossManyLaps) {
    JobLog log;
    // Three jobs in four slots, so the full ring starts at a different slot as the laps go on.
    RingQueue ring(3);
    std::uint64_t next_in = 0;
    std::uint64_t next_out = 0;
    for (int lap = 0; lap < 100; ++lap) {
        // Fills until the ring refuses. A refused id is not counted, so the next lap offers it
        // again and the sequence has no gaps. The first lap pushes 3 jobs and each later lap 2,
        // matching the two pops below.
        while (ring.push(static_cast<std::uint8_t>(next_in % 4), tracked_job(log, next_in))) {
            ++next_in;
        }
        for (int k = 0; k < 2; ++k) {
            auto item = ring.pop();
            ASSERT_TRUE(item.has_value());
            EXPECT_EQ(job_id(item->job), next_out);
            EXPECT_EQ(item->priority, next_out % 4);
            ++next_out;
        }
    }
    while (auto item = ring.pop()) EXPECT_EQ(job_id(item->job), next_out++);
    // 201 jobs went in (3 + 99 * 2) and the laps took out 200, so the drain above had one left to
    // find.
    EXPECT_EQ(next_in, next_out);
    EXPECT_FALSE(ring.pop().has_value());
}

TEST(Ring, DroppingAbortsTheJobsInside) {
    JobLog log;
    {
        // The inner scope destroys the ring before the log, which the aborting jobs still write
        // to.
        RingQueue ring(8);
        for (std::uint64_t i = 0; i < 6; ++i) ring.push(1, tracked_job(log, i));
        ring.pop();
        ring.pop();
    }
    // Six went in and two were popped. The popped jobs are neither run nor aborted here, so only
    // the four left inside count.
    EXPECT_EQ(log.aborts.load(), 4u);
}

TEST(Ring, ProducersAndConsumersMoveEveryItemOnce) {
    constexpr std::uint64_t PER_PRODUCER = 20000;
    constexpr int PRODUCERS = 2;
    constexpr int CONSUMERS = 2;
    JobLog log;
    RingQueue ring(64);
    std::vector<std::atomic<std::uint8_t>> seen(PER_PRODUCER * PRODUCERS);
    std::atomic<std::uint64_t> consumed{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < PRODUCERS; ++p) {
        threads.emplace_back([&, p] {
            for (std::uint64_t i = 0; i < PER_PRODUCER; ++i) {
                // Ids are split by producer: 0 to 19999 for the first, 20000 to 39999 for the
                // second. Dividing by PER_PRODUCER gives the producer back.
                const std::uint64_t id = static_cast<std::uint64_t>(p) * PER_PRODUCER + i;
                while (!ring.push(1, tracked_job(log, id))) std::this_thread::yield();
            }
        });
    }
    for (int c = 0; c < CONSUMERS; ++c) {
        threads.emplace_back([&] {
            std::uint64_t last_of[PRODUCERS] = {};
            bool any_of[PRODUCERS] = {};
            // An empty ring does not mean the end, since a producer may still be pushing, so
            // consumers stop on the shared total instead.
            while (consumed.load() < PER_PRODUCER * PRODUCERS) {
                auto item = ring.pop();
                if (!item) {
                    std::this_thread::yield();  // two cores: let a producer run
                    continue;
                }
                const std::uint64_t id = job_id(item->job);
                seen[id].fetch_add(1);
                // Items of one producer come out in the order they went in.
                const auto p = static_cast<std::size_t>(id / PER_PRODUCER);
                // The first item of a producer has no predecessor; without this flag, id 0 would
                // fail the comparison with the initial 0.
                if (any_of[p]) {
                    EXPECT_GT(id, last_of[p]);
                }
                last_of[p] = id;
                any_of[p] = true;
                consumed.fetch_add(1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::uint64_t id = 0; id < seen.size(); ++id) ASSERT_EQ(seen[id].load(), 1u) << id;
}

}  // namespace

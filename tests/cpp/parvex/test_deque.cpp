// ChaseLevDeque: order, growth, shrink, stamps, and the owner/thief races.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "parvex/chase_lev_deque.hpp"
#include "test_jobs.hpp"

namespace {

using parvex::ChaseLevDeque;
using parvex::DequeStorage;
using parvex::StealStatus;
using parvex_test::job_id;
using parvex_test::JobLog;
using parvex_test::tracked_job;

TEST(Deque, OwnerPopsNewestThiefStealsOldest) {
    JobLog log;
    ChaseLevDeque deque(16);
    for (std::uint64_t id = 0; id < 5; ++id) deque.push(tracked_job(log, id));
    auto stolen = deque.steal();
    ASSERT_EQ(stolen.status, StealStatus::Success);
    EXPECT_EQ(job_id(stolen.job), 0u);
    EXPECT_EQ(job_id(*deque.pop()), 4u);
    EXPECT_EQ(job_id(*deque.pop()), 3u);
    EXPECT_EQ(job_id(deque.steal().job), 1u);
    EXPECT_EQ(job_id(*deque.pop()), 2u);
    EXPECT_FALSE(deque.pop().has_value());
    EXPECT_EQ(deque.steal().status, StealStatus::Empty);
    EXPECT_EQ(deque.size(), 0);
}

TEST(Deque, GrowsAtTheSixteenthPushAndKeepsOrder) {
    JobLog log;
    ChaseLevDeque deque(16);
    for (std::uint64_t id = 0; id < 15; ++id) deque.push(tracked_job(log, id));
    EXPECT_EQ(deque.capacity(), 16u);
    EXPECT_EQ(deque.retired_count(), 0u);
    deque.push(tracked_job(log, 15));
    EXPECT_EQ(deque.capacity(), 32u);
    EXPECT_EQ(deque.retired_count(), 1u);
    // Thieves see the original order from the top, the owner from the bottom.
    EXPECT_EQ(job_id(deque.steal().job), 0u);
    EXPECT_EQ(job_id(deque.steal().job), 1u);
    for (std::uint64_t id = 15; id >= 2; --id) EXPECT_EQ(job_id(*deque.pop()), id);
    EXPECT_FALSE(deque.pop().has_value());
}

// After thieves have moved top far from 0 the indices wrap the storage; growth must re-stamp the
// new storage for the current bottom so later pushes do not wait on a wrong lap.
TEST(Deque, GrowthAfterWrappingKeepsIndices) {
    JobLog log;
    ChaseLevDeque deque(16);
    for (std::uint64_t id = 0; id < 21; ++id) {
        deque.push(tracked_job(log, id));
        if (id < 10) {
            ASSERT_EQ(job_id(deque.steal().job), id);
        }
    }
    // 11 live jobs (10 ... 20) at indices 10 ... 20: wrapped around the 16 slots.
    EXPECT_EQ(deque.capacity(), 16u);
    for (std::uint64_t id = 21; id < 60; ++id) deque.push(tracked_job(log, id));
    EXPECT_EQ(deque.capacity(), 64u);
    for (std::uint64_t id = 10; id < 60; ++id) ASSERT_EQ(job_id(deque.steal().job), id);
    EXPECT_EQ(deque.steal().status, StealStatus::Empty);
}

TEST(Deque, ShrinkReturnsToTheRequestedCapacityOnlyWhenTheJobsFit) {
    JobLog log;
    ChaseLevDeque deque(16);
    for (std::uint64_t id = 0; id < 40; ++id) deque.push(tracked_job(log, id));
    EXPECT_EQ(deque.capacity(), 64u);
    EXPECT_EQ(deque.retired_count(), 2u);
    deque.shrink_to(16);  // 40 jobs do not fit 16 slots
    EXPECT_EQ(deque.capacity(), 64u);
    EXPECT_EQ(deque.retired_count(), 2u);
    for (int i = 0; i < 25; ++i) deque.pop();
    deque.shrink_to(16);  // 15 jobs: one short of full is not enough room
    EXPECT_EQ(deque.capacity(), 64u);
    deque.pop();
    deque.shrink_to(16);  // 14 jobs fit with room to spare
    EXPECT_EQ(deque.capacity(), 16u);
    EXPECT_EQ(deque.retired_count(), 0u);
    for (std::uint64_t id = 0; id < 14; ++id) EXPECT_EQ(job_id(deque.steal().job), id);
    deque.shrink_to(32);  // never grows
    EXPECT_EQ(deque.capacity(), 16u);
}

TEST(Deque, NewStorageStampsFollowBottom) {
    DequeStorage* storage = DequeStorage::create(8, 21, true);  // 21 mod 8 = 5, base 16
    std::vector<std::uint64_t> stamps;
    for (std::uint64_t j = 0; j < 8; ++j) stamps.push_back(storage->stamps[j].load());
    EXPECT_EQ(stamps, (std::vector<std::uint64_t>{24, 25, 26, 27, 28, 21, 22, 23}));
    DequeStorage::destroy(storage);
}

TEST(Deque, InvalidCapacitiesStop) {
    parvex_test::expect_stop([] { DequeStorage::create(24, 0, true); }, "assertion failed: capacity.is_power_of_two()");
    parvex_test::expect_stop([] { DequeStorage::create(std::uint64_t{1} << 56, 0, true); },
                             "invariant: deque capacity has a valid allocation layout");
}

TEST(Deque, DroppingAbortsTheJobsInside) {
    JobLog log;
    {
        ChaseLevDeque deque(16);
        for (std::uint64_t id = 0; id < 20; ++id) deque.push(tracked_job(log, id));
        deque.pop();
        deque.steal();
    }
    EXPECT_EQ(log.aborts.load(), 18u);
    EXPECT_EQ(log.runs.load(), 0u);
}

// The owner pops and a thief steals the single job at the same time: never both get it, and the
// job is never lost (when both back off it is still there for the next pop).
TEST(Deque, OwnerPopAndThiefStealRaceForTheLastJob) {
    JobLog log;
    ChaseLevDeque deque(16);
    constexpr int ROUNDS = 20000;
    std::atomic<int> round{-1};
    std::atomic<int> thief_done{-1};
    std::vector<std::uint8_t> thief_won(ROUNDS, 0);
    int both = 0;
    int neither = 0;
    int lost = 0;
    std::thread thief([&] {
        for (int r = 0; r < ROUNDS; ++r) {
            while (round.load() < r) platform::spin_pause();
            parvex::StealOutcome outcome;
            do {
                outcome = deque.steal();
            } while (outcome.status == StealStatus::Retry);
            if (outcome.status == StealStatus::Success) {
                thief_won[r] = job_id(outcome.job) == static_cast<std::uint64_t>(r) ? 1 : 2;
            }
            thief_done.store(r);
        }
    });
    for (int r = 0; r < ROUNDS; ++r) {
        deque.push(tracked_job(log, static_cast<std::uint64_t>(r)));
        round.store(r);
        auto popped = deque.pop();
        while (thief_done.load() < r) platform::spin_pause();
        EXPECT_NE(thief_won[r], 2) << "round " << r;
        if (popped) {
            EXPECT_EQ(job_id(*popped), static_cast<std::uint64_t>(r));
            if (thief_won[r] != 0) ++both;
        } else if (thief_won[r] == 0) {
            ++neither;
            auto again = deque.pop();
            if (!again || job_id(*again) != static_cast<std::uint64_t>(r)) ++lost;
        }
        if (deque.size() != 0) ++lost;
    }
    thief.join();
    EXPECT_EQ(both, 0);
    EXPECT_EQ(lost, 0);
    std::printf("rounds where both backed off: %d of %d\n", neither, ROUNDS);
}

// One owner pushing and popping through several growths while two thieves steal: every job is
// taken exactly once.
TEST(Deque, ConcurrentOwnerAndThievesTakeEveryJobOnce) {
    constexpr std::uint64_t JOBS = 60000;
    JobLog log;
    ChaseLevDeque deque(16);
    std::vector<std::atomic<std::uint8_t>> taken(JOBS);
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> count{0};
    auto take = [&](const parvex::Job& job) {
        taken[job_id(job)].fetch_add(1);
        count.fetch_add(1);
    };
    std::vector<std::thread> thieves;
    for (int t = 0; t < 2; ++t) {
        thieves.emplace_back([&] {
            while (!done.load() || deque.size() > 0) {
                auto outcome = deque.steal();
                if (outcome.status == StealStatus::Success) take(outcome.job);
            }
        });
    }
    for (std::uint64_t id = 0; id < JOBS; ++id) {
        deque.push(tracked_job(log, id));
        if (id % 3 == 0) {
            if (auto job = deque.pop()) take(*job);
        }
        if (id % 5000 == 0) deque.shrink_to(16);
    }
    while (auto job = deque.pop()) take(*job);
    done.store(true);
    for (auto& thief : thieves) thief.join();
    EXPECT_EQ(count.load(), JOBS);
    for (std::uint64_t id = 0; id < JOBS; ++id) ASSERT_EQ(taken[id].load(), 1u) << "job " << id;
}

}  // namespace

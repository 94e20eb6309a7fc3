// RegionLatch: how a parallel loop waits for the jobs it handed out.
//
// A latch lives on the stack of the loop call. Every job of the region signals it exactly once,
// as completed or not. The last signal (remaining count 1 -> 0) is made under the scheduler's
// region mutex and bumps the scheduler's region word, waking every waiter of every region; each
// waiter re-checks its own count. After that last signal the signalling thread touches only the
// scheduler, never the latch, which its owner may already have left.
//
// Two ways to wait: a worker of the scheduler keeps running jobs while it waits (it helps); any
// other thread spins briefly and then sleeps on the region word.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

namespace parvex {

class Scheduler;

// On its own lines: the loop's thread keeps writing its stack while workers update the counts.
struct alignas(128) RegionLatch {
    explicit RegionLatch(Scheduler& owner) noexcept : scheduler(&owner) {}
    RegionLatch(const RegionLatch&) = delete;
    RegionLatch& operator=(const RegionLatch&) = delete;

    Scheduler* scheduler;
    std::atomic<std::uint64_t> remaining{0};
    std::atomic<std::uint64_t> failed{0};
    // The exception of the first job body that failed, kept for the loop's stop.
    std::atomic<bool> failure_claimed{false};
    std::exception_ptr first_failure;

    std::uint64_t remaining_jobs() const noexcept { return remaining.load(); }
};

// Records `failure` as the region's first failure unless one is already recorded. Must happen
// before the signal of the failing job.
void record_region_failure(RegionLatch& latch, std::exception_ptr failure) noexcept;

// One job of the region is done (completed or not).
void signal_region(RegionLatch& latch, bool completed) noexcept;

// Waits until the region's remaining count is 0, helping when the caller is a worker of the
// latch's scheduler.
void wait_for_region(RegionLatch& latch) noexcept;

// The non-helping wait: polls, then sleeps on the scheduler's region word.
void block_on_latch(RegionLatch& latch) noexcept;

}  // namespace parvex

/*
 * Passes jobs from the inbound ring through the priority deques to the owner or a thief. Producers
 * touch only the ring, the owner drains it once its deques are empty, and thieves may take from
 * both. Moving a job from the ring to a deque leaves the pending count alone; the count changes
 * when a job enters or leaves the queue.
 */
#include "parvex/worker_queue.hpp"

#include <string>

#include "parvex/stop.hpp"
#include "platform/spin_pause.hpp"
#include "platform/thread.hpp"

namespace parvex {
namespace {

constexpr int STEAL_RETRIES_BEFORE_YIELD = 1000;

[[noreturn]] void stop_priority_index(std::size_t priority) {
    stop("index out of bounds: the len is " + std::to_string(PRIORITY_COUNT) + " but the index is " +
         std::to_string(priority));
}

}  // namespace

// initial_capacity_ is declared before deques_, so it is already set when the deques read it.
WorkerQueue::WorkerQueue(std::uint64_t ring_bound, std::uint64_t priority1_capacity)
    : ring_(ring_bound),
      initial_capacity_{DEFAULT_DEQUE_CAPACITY, priority1_capacity, DEFAULT_DEQUE_CAPACITY, DEFAULT_DEQUE_CAPACITY},
      deques_{ChaseLevDeque(initial_capacity_[0]), ChaseLevDeque(initial_capacity_[1]),
              ChaseLevDeque(initial_capacity_[2]), ChaseLevDeque(initial_capacity_[3])} {}

bool WorkerQueue::push_inbound(std::uint8_t priority, const Job& job) noexcept {
    if (!ring_.push(priority, job)) return false;
    // Counted only after the push succeeds, so a full ring leaves the count unchanged.
    pending_.fetch_add(1);
    return true;
}

std::optional<Job> WorkerQueue::pop_deques() noexcept {
    for (std::size_t p = PRIORITY_COUNT; p-- > 0;) {
        if (auto job = deques_[p].pop()) return job;
    }
    return std::nullopt;
}

std::optional<Job> WorkerQueue::pop() {
    if (pending_.load() == 0) return std::nullopt;
    auto job = pop_deques();
    // The ring is drained until it yields nothing before the second pop, so a priority 3 job that
    // arrived last still goes ahead of an earlier priority 0 job.
    if (!job) {
        while (auto item = ring_.pop()) {
            if (item->priority >= PRIORITY_COUNT) stop_priority_index(item->priority);
            deques_[item->priority].push(item->job);
        }
        job = pop_deques();
    }
    if (job) pending_.fetch_sub(1);
    return job;
}

void WorkerQueue::shrink() {
    for (std::size_t p = 0; p < PRIORITY_COUNT; ++p) deques_[p].shrink_to(initial_capacity_[p]);
}

std::optional<std::pair<std::size_t, Job>> WorkerQueue::steal_from_deques() noexcept {
    for (std::size_t p = PRIORITY_COUNT; p-- > 0;) {
        int retries = 0;
        for (;;) {
            StealOutcome outcome = deques_[p].steal();
            if (outcome.status == StealStatus::Success) return std::pair{p, outcome.job};
            if (outcome.status == StealStatus::Empty) break;
            // An outcome that is neither success nor empty is retried on the same deque, so a
            // lower priority is not taken too early; the 1000th retry in a row yields the thread.
            if (++retries < STEAL_RETRIES_BEFORE_YIELD) {
                platform::spin_pause();
            } else {
                retries = 0;
                platform::yield_now();
            }
        }
    }
    return std::nullopt;
}

std::optional<Job> WorkerQueue::steal_from_ring() noexcept {
    auto item = ring_.pop();
    if (!item || item->priority == NO_JOB_PRIORITY) return std::nullopt;
    pending_.fetch_sub(1);
    return item->job;
}

std::optional<Job> WorkerQueue::steal_one() noexcept {
    if (pending_.load() == 0) return std::nullopt;
    if (auto stolen = steal_from_deques()) {
        pending_.fetch_sub(1);
        return stolen->second;
    }
    return steal_from_ring();
}

std::optional<Job> WorkerQueue::steal_batch_into(WorkerQueue& thief) {
    if (pending_.load() == 0) return std::nullopt;
    auto stolen = steal_from_deques();
    if (!stolen) return steal_from_ring();

    const auto [priority, first] = *stolen;
    std::int64_t moved = 0;
    // The first job counts toward the batch: with STEAL_BATCH at 16, moved stops at 15.
    while (static_cast<std::size_t>(moved) + 1 < STEAL_BATCH) {
        StealOutcome outcome = deques_[priority].steal();
        if (outcome.status != StealStatus::Success) break;
        thief.deques_[priority].push(outcome.job);
        ++moved;
    }
    // With 3 jobs moved, the thief's count gains 3 and this one loses 4, the returned job
    // included. Adding first keeps the moved jobs from being absent from both counts.
    if (moved > 0) thief.pending_.fetch_add(moved);
    pending_.fetch_sub(moved + 1);
    return first;
}

}  // namespace parvex

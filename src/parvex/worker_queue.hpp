// WorkerQueue: everything queued for one worker. Four Chase-Lev deques, one per job priority (the
// worker's own jobs), and one inbound RingQueue through which other threads hand it jobs. The
// pending count tracks the jobs in the ring and the deques together, so a peer can tell at a glance
// whether stealing from this worker is worth a try.
//
// Order of taking: the owner pops its deques from the highest priority down, and only when all
// are empty drains the ring into them. Thieves steal from the deques from the highest priority
// down, then take one item from the ring.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "parvex/chase_lev_deque.hpp"
#include "parvex/job.hpp"
#include "parvex/ring_queue.hpp"

namespace parvex {

inline constexpr std::size_t PRIORITY_COUNT = 4;
// Initial capacity of the priority 0, 2 and 3 deques.
inline constexpr std::uint64_t DEFAULT_DEQUE_CAPACITY = 16;
// Most jobs one batch steal moves.
inline constexpr std::size_t STEAL_BATCH = 16;

class alignas(128) WorkerQueue {
public:
    // `ring_bound`: jobs the inbound ring may hold; `priority1_capacity`: initial capacity of the
    // priority-1 deque (a power of two).
    WorkerQueue(std::uint64_t ring_bound, std::uint64_t priority1_capacity);

    // Any thread: hands a job to this worker through its ring. False when the ring is full.
    bool push_inbound(std::uint8_t priority, const Job& job) noexcept;

    // Owner only.
    std::optional<Job> pop();
    void shrink();

    // Thief side, called on the victim.
    std::optional<Job> steal_one() noexcept;
    // As steal_one, but after a first success from a deque keeps taking from that deque while each
    // steal succeeds, up to STEAL_BATCH jobs; all but the first land in `thief`'s deque of the same
    // priority (the caller must own `thief`).
    std::optional<Job> steal_batch_into(WorkerQueue& thief);

    std::int64_t pending() const noexcept { return pending_.load(); }
    ChaseLevDeque& deque(std::size_t priority) noexcept { return deques_[priority]; }
    RingQueue& ring() noexcept { return ring_; }
    std::uint64_t initial_capacity(std::size_t priority) const noexcept { return initial_capacity_[priority]; }

private:
    std::optional<Job> pop_deques() noexcept;
    // The first job a steal from the deques yields, with the priority it came from.
    std::optional<std::pair<std::size_t, Job>> steal_from_deques() noexcept;
    std::optional<Job> steal_from_ring() noexcept;

    alignas(128) std::atomic<std::int64_t> pending_{0};
    RingQueue ring_;
    std::array<std::uint64_t, PRIORITY_COUNT> initial_capacity_;
    std::array<ChaseLevDeque, PRIORITY_COUNT> deques_;
};

}  // namespace parvex

// RingQueue: a bounded multi-producer multi-consumer queue of (priority, job) items, through which
// other threads hand jobs to a worker.
//
// Each slot carries a sequence number. Slot i starts with sequence i; a producer that won tail
// position p writes the item and publishes sequence p + 1; the consumer that won head position h
// copies the item out and hands the slot to the next lap with sequence h + slot count. The
// sequence is therefore both the slot's lock and its lap counter.
//
// The ring holds at most `bound` items (the capacity asked for), which may be fewer than its slot
// count: a ring for 10 items has 16 slots and refuses the 11th.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "parvex/job.hpp"

namespace parvex {

// The priority of a slot that carries no job.
inline constexpr std::uint8_t NO_JOB_PRIORITY = 255;

struct RingItem {
    std::uint8_t priority = NO_JOB_PRIORITY;
    Job job;
};

class RingQueue {
public:
    explicit RingQueue(std::uint64_t capacity);
    // Aborts every job still inside.
    ~RingQueue();
    RingQueue(const RingQueue&) = delete;
    RingQueue& operator=(const RingQueue&) = delete;

    // False when the ring is full; the item stays with the caller.
    bool push(std::uint8_t priority, const Job& job) noexcept;
    std::optional<RingItem> pop() noexcept;

    std::uint64_t slot_count() const noexcept { return slot_count_; }
    std::uint64_t bound() const noexcept { return bound_; }
    // Items inside (exact only while no other thread works on the ring).
    std::int64_t size() const noexcept { return tail_.load() - head_.load(); }

private:
    struct Slot {
        std::atomic<std::uint64_t> sequence;
        RingItem item;
    };

    bool full(std::int64_t tail) const noexcept;

    alignas(128) std::atomic<std::int64_t> head_{0};
    alignas(128) std::atomic<std::int64_t> tail_{0};
    alignas(128) std::uint64_t mask_ = 0;
    std::uint64_t slot_count_ = 0;
    std::uint64_t bound_ = 0;
    Slot* slots_ = nullptr;
};

}  // namespace parvex

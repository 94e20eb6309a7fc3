// ChaseLevDeque: a worker's lock-free deque of jobs. The owner pushes and pops at the bottom,
// thieves take from the top.
//
// Every slot has a stamp. A stamp holds the logical index that the slot currently serves (the
// element of that index lives there, or the slot is free to receive it), or the complement of that
// index while one thread has the slot claimed. Every read or write of a slot's job happens between
// a successful claim (compare-and-swap index -> ~index) and the release that stores the slot's next
// index, so a thread never sees a torn job and a late thief can never take a slot that has moved on
// to a later lap.
//
// Storage grows (doubling, at least 16) when a push finds the deque one short of full, and shrinks
// back only when the owner asks during idle maintenance. A resize happens only while no thief is
// inside: thieves add 2 to the gate word for the duration of an attempt, and the owner sets bit 0
// and waits for the gate to read exactly 1. Storages replaced by growth are kept until the next
// shrink or the deque's end.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "parvex/futex_mutex.hpp"
#include "parvex/job.hpp"

namespace parvex {

// Capacities above this cannot form a slot allocation.
inline constexpr std::uint64_t MAX_DEQUE_CAPACITY = (std::uint64_t{1} << 56) - 1;
// Smallest storage that growth creates.
inline constexpr std::uint64_t MIN_GROWN_CAPACITY = 16;

struct DequeStorage {
    unsigned char* slots = nullptr;  // capacity * sizeof(Job), from the own allocator
    std::atomic<std::uint64_t>* stamps = nullptr;
    std::uint64_t stamp_count = 0;
    std::uint64_t capacity = 0;
    std::uint64_t mask = 0;

    // A storage whose free slots are stamped for the indices bottom ... bottom + capacity - 1.
    // Slots that cannot be allocated stop the process when `growing` (a job being pushed has
    // nowhere to go and nobody to report to) and throw platform::AllocationFailure otherwise (a
    // deque being constructed: the executor is not created, and its user is told).
    static DequeStorage* create(std::uint64_t capacity, std::int64_t bottom, bool growing);
    static void destroy(DequeStorage* storage);

    Job* slot(std::int64_t index) const noexcept {
        const std::uint64_t position = static_cast<std::uint64_t>(index) & mask;
        return reinterpret_cast<Job*>(slots + position * sizeof(Job));
    }
    std::atomic<std::uint64_t>& stamp(std::int64_t index) const noexcept {
        return stamps[static_cast<std::uint64_t>(index) & mask];
    }
};

enum class StealStatus : std::uint8_t { Success, Empty, Retry };

struct StealOutcome {
    StealStatus status = StealStatus::Empty;
    Job job;  // meaningful only for Success
};

class alignas(128) ChaseLevDeque {
public:
    // `capacity` must be a power of two.
    explicit ChaseLevDeque(std::uint64_t capacity);
    // Aborts the jobs still inside, frees every storage.
    ~ChaseLevDeque();
    ChaseLevDeque(const ChaseLevDeque&) = delete;
    ChaseLevDeque& operator=(const ChaseLevDeque&) = delete;

    // Owner only.
    void push(const Job& job);
    std::optional<Job> pop() noexcept;
    // Replaces the storage by one of `capacity` when that is smaller and the jobs fit with room
    // to spare; frees every retired storage with it.
    void shrink_to(std::uint64_t capacity);

    // Any thread.
    StealOutcome steal() noexcept;

    // Observers (exact only while no other thread works on the deque).
    std::uint64_t capacity() const noexcept;
    std::int64_t size() const noexcept;
    std::size_t retired_count() noexcept;

private:
    // Closes the gate and waits until no thief is inside.
    void close_gate() noexcept;
    void open_gate() noexcept;
    // Moves the live jobs into a new storage of `capacity`; returns the replaced one.
    DequeStorage* replace_storage(std::uint64_t capacity, std::int64_t bottom, std::int64_t top);
    void grow(std::int64_t bottom, std::int64_t top);
    StealOutcome steal_inside_gate() noexcept;

    alignas(128) std::atomic<std::int64_t> bottom_{0};
    alignas(128) std::atomic<std::int64_t> top_{0};
    alignas(128) std::atomic<DequeStorage*> storage_{nullptr};
    FutexMutex retired_lock_;
    std::vector<DequeStorage*> retired_;
    alignas(128) std::atomic<std::uint64_t> gate_{0};
};

}  // namespace parvex

// Scheduler: the shared heart of one executor. It holds the worker records, the process-wide job
// counters, the idle-worker bitmask, the shutdown flag and the region slots of the parallel
// loops. This file owns admission (routing a job to one worker's mailbox or inbound ring), the
// wake-up that follows it, and the accounting around running a job.
//
// A job is in exactly one place at a time: a mailbox, a ring, a deque, or a running thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "parvex/error.hpp"
#include "parvex/job.hpp"
#include "parvex/parker.hpp"
#include "parvex/region.hpp"
#include "parvex/worker_queue.hpp"
#include "platform/thread.hpp"

namespace parvex {

// The priority every admitted job gets.
inline constexpr std::uint8_t ADMISSION_PRIORITY = 1;
// Regions that may be open at once; an owner that finds every slot taken runs its loop alone.
inline constexpr std::size_t REGION_SLOTS = 64;

// One job slot that a thread can hand straight to a worker. State 0 empty, 1 being written (or
// being taken by the owner), 2 full, 3 being taken by a thief.
struct alignas(128) Mailbox {
    static constexpr std::uint8_t EMPTY = 0;
    static constexpr std::uint8_t BUSY = 1;
    static constexpr std::uint8_t FULL = 2;
    static constexpr std::uint8_t STOLEN = 3;

    std::atomic<std::uint8_t> state{EMPTY};
    Job job{};

    bool full() const noexcept { return state.load() == FULL; }
    // Submitter: EMPTY -> BUSY, copy in, FULL.
    bool try_fill(const Job& incoming) noexcept;
    // Owner: FULL -> BUSY, copy out, EMPTY.
    std::optional<Job> take_as_owner() noexcept;
    // Thief: FULL -> STOLEN, copy out, EMPTY.
    std::optional<Job> take_as_thief() noexcept;
};

struct alignas(128) WorkerRecord {
    WorkerRecord(std::uint64_t ring_bound, std::uint64_t priority1_capacity) : queue(ring_bound, priority1_capacity) {}

    // Identity of the worker's thread (the kernel id it recorded at start-up) and its parker.
    std::atomic<std::uint64_t> thread_id{0};
    Parker parker;
    // Non-zero from creation until the thread has finished its start-up; wake-ups skip it.
    std::atomic<std::uint32_t> starting{1};
    WorkerQueue queue;
    Mailbox mailbox;
};

// One 64-bit word of the idle bitmask on its own line: bit k set while worker 64w + k is parked.
struct alignas(128) IdleWord {
    std::atomic<std::uint64_t> bits{0};
};

class Scheduler {
public:
    // Creates the worker records (steps of construction that cannot fail except by allocation);
    // the threads are started by the construction routine.
    Scheduler(std::size_t worker_count, std::uint64_t ring_bound, std::uint64_t priority1_capacity);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Routes `job` to a worker. On refusal (ShuttingDown, or ResourceExhausted naming the target
    // worker) the job's abort function has already run.
    std::expected<void, ExecutorError> admit(const Job& job);
    // Hands `job` to worker `target` and wakes that worker if it is parked, and no other: the
    // parallel loops choose their helpers themselves. Refusals as for admit.
    std::expected<void, ExecutorError> admit_to(std::size_t target, const Job& job);

    // The worker an admission would target now (advances the caller's rotation counter when the
    // executor is busy).
    std::size_t choose_target();

    // Runs a job on behalf of worker `worker`, with the running/in-flight/completed accounting.
    void run_job(std::size_t worker, Job& job) noexcept;

    // Wakes one parked worker after an admission to `target` (f: in-flight count before it).
    void wake_after_admission(std::size_t target, std::int64_t in_flight_before) noexcept;
    // Wakes worker `index` unless it is still starting.
    void wake_worker(std::size_t index) noexcept;
    // Wakes worker `index` only if it is parked (its idle bit set), clearing the bit.
    void wake_if_parked(std::size_t index) noexcept;

    void mark_idle(std::size_t worker) noexcept;
    void clear_idle(std::size_t worker) noexcept;
    bool is_idle(std::size_t worker) const noexcept;

    std::size_t worker_count() const noexcept { return workers_.size(); }
    WorkerRecord& worker(std::size_t index) noexcept { return *workers_[index]; }
    const WorkerRecord& worker(std::size_t index) const noexcept { return *workers_[index]; }
    bool shutting_down() const noexcept { return shutting_down_.load() != 0; }
    // Sets the flag; returns true for the first caller.
    bool begin_shutdown() noexcept { return shutting_down_.exchange(1) == 0; }

    // Whether the calling thread is this scheduler's worker `index`, started and running.
    bool is_current_worker(std::size_t index) const noexcept;

    // Counters.
    std::atomic<std::int64_t>& in_flight() noexcept { return in_flight_; }
    std::atomic<std::int64_t>& running() noexcept { return running_; }
    std::uint64_t completed() const noexcept { return completed_.load(); }
    std::uint64_t failed() const noexcept { return failed_.load(); }
    std::uint64_t inline_fallbacks() const noexcept { return inline_fallback_.load(); }
    void count_inline_fallback() noexcept { inline_fallback_.fetch_add(1); }

    // A free region slot for the calling thread to own, or null when all REGION_SLOTS are taken.
    RegionSlot* acquire_region_slot() noexcept;
    void release_region_slot(RegionSlot& slot) noexcept;
    RegionSlot& region_slot(std::size_t index) noexcept { return region_slots_[index]; }

    // Worker threads, in index order (filled by construction).
    std::vector<platform::Thread>& threads() noexcept { return threads_; }

    // The executor handle takes ownership exactly once.
    void install_lifetime_owner();

private:
    std::expected<void, ExecutorError> place(std::size_t target, const Job& job);
    std::unexpected<ExecutorError> refuse(const Job& job, ExecutorError error) noexcept;

    alignas(128) std::atomic<std::int64_t> in_flight_{0};
    alignas(128) std::atomic<std::int64_t> running_{0};
    alignas(128) std::atomic<std::uint64_t> completed_{0};
    alignas(128) std::atomic<std::uint64_t> failed_{0};
    alignas(128) std::atomic<std::uint64_t> inline_fallback_{0};
    alignas(128) std::atomic<std::uint8_t> shutting_down_{0};
    std::atomic<bool> owner_installed_{false};
    // Before the workers: helper jobs still queued when the workers are torn down name a slot.
    std::unique_ptr<RegionSlot[]> region_slots_;
    std::vector<std::unique_ptr<WorkerRecord>> workers_;
    std::unique_ptr<IdleWord[]> idle_;
    std::size_t idle_words_ = 0;
    std::vector<platform::Thread> threads_;
};

}  // namespace parvex

/*
 * Sizes a scheduler's queues, starts its worker threads and stops them again. Construction rejects
 * bad sizes before anything is allocated, then spawns workers one by one into the scheduler's
 * thread list, which shutdown later joins. Each worker body holds a plain reference to the
 * scheduler, so the scheduler must outlive the threads.
 */
#include "parvex/construction.hpp"

#include <algorithm>
#include <bit>

#include "parvex/chase_lev_deque.hpp"
#include "parvex/thread_state.hpp"
#include "parvex/worker.hpp"
#include "platform/thread.hpp"

namespace parvex {

// With 8192 jobs and 3 workers the quotient 2730 is rounded down to 2048, so the rings together
// never exceed the admission capacity.
std::uint64_t ring_bound_per_worker(std::uint64_t admission_capacity, std::size_t workers) {
    return std::bit_floor(admission_capacity / std::max<std::uint64_t>(workers, 1));
}

std::uint64_t priority1_deque_capacity(std::uint64_t requested) {
    return std::max<std::uint64_t>(std::bit_ceil(std::max<std::uint64_t>(requested, 1)), DEFAULT_DEQUE_CAPACITY);
}

namespace {

// The 2^63 test comes first because std::bit_ceil is undefined when the result does not fit. A
// request of 2^55 passes, while 2^55 + 1 rounds up to 2^56 and is refused.
bool local_capacity_supported(std::uint64_t requested) {
    if (requested <= 1) return true;
    if (requested > (std::uint64_t{1} << 63)) return false;
    return std::bit_ceil(requested) - 1 < MAX_DEQUE_CAPACITY;
}

}  // namespace

std::expected<std::unique_ptr<Scheduler>, ExecutorError> construct_scheduler(const ExecutorConfig& config,
                                                                             const SpawnThread& spawn) {
    const std::size_t n = std::max<std::size_t>(config.worker_count, 1);
    if (config.admission_capacity / n < 2) {
        return std::unexpected(ExecutorError::invalid_configuration());
    }
    const std::uint64_t requested = config.local_queue_initial_capacity;
    if (!local_capacity_supported(requested)) {
        return std::unexpected(ExecutorError::invalid_local_queue_initial_capacity(requested));
    }

    auto scheduler = std::make_unique<Scheduler>(n, ring_bound_per_worker(config.admission_capacity, n),
                                                 priority1_deque_capacity(requested));
    Scheduler& s = *scheduler;
    s.threads().reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto thread = spawn(config.thread_name + "-" + std::to_string(i), [&s, i] { worker_main(s, i); });
        if (!thread) {
            // The operating system's reason is not part of the error.
            shutdown_scheduler(s);
            // The workers already started have been joined here, so destroying the scheduler on
            // return leaves no thread with a dangling reference.
            return std::unexpected(ExecutorError::thread_pool_creation_failed());
        }
        s.threads().push_back(std::move(*thread));
    }
    for (std::size_t i = 0; i < n; ++i) {
        while (s.worker(i).starting.load() != 0) platform::yield_now();
    }
    return scheduler;
}

void shutdown_scheduler(Scheduler& scheduler) {
    if (scheduler.begin_shutdown()) {
        for (std::size_t i = 0; i < scheduler.worker_count(); ++i) scheduler.wake_worker(i);
    }

    // A worker cannot join itself, so it returns after the wake-ups.
    if (current_worker().scheduler == &scheduler) return;
    for (platform::Thread& thread : scheduler.threads()) platform::join_thread(thread);
}

}  // namespace parvex

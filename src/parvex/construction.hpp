// Building a Scheduler from an executor configuration: validate the sizes, create every worker's
// queues and record, start one thread per worker and wait until all of them run. Also the
// shutdown routine, which tears down a construction that failed half-way (and test executors).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "parvex/error.hpp"
#include "parvex/scheduler.hpp"
#include "platform/thread.hpp"

namespace parvex {

struct ExecutorConfig {
    // Base of every worker thread's name: worker i is named "<thread_name>-<i>".
    std::string thread_name = "parvex-worker";
    // Number of workers; 0 is taken as 1.
    std::size_t worker_count = 1;
    // Jobs that the inbound rings of all workers may hold together.
    std::uint64_t admission_capacity = 8192;
    // Requested initial capacity of each worker's priority-1 deque.
    std::uint64_t local_queue_initial_capacity = 128;
    // Most threads that work on one region of a parallel loop, the loop's calling thread included
    // (P). 0: the number of logical processors the constructing thread may run on.
    std::size_t region_threads = 0;
};

// Largest power of two not above admission_capacity / workers (0 when that quotient is 0).
std::uint64_t ring_bound_per_worker(std::uint64_t admission_capacity, std::size_t workers);
// max(smallest power of two >= requested, 16), for a request that construction accepts.
std::uint64_t priority1_deque_capacity(std::uint64_t requested);

// How construction starts a thread (the platform's spawn, or a stand-in in tests).
using SpawnThread = std::function<std::expected<platform::Thread, platform::ThreadError>(
    std::string_view name, std::move_only_function<void()> body)>;

// Errors: InvalidConfiguration, InvalidLocalQueueInitialCapacity, ThreadPoolCreationFailed.
std::expected<std::unique_ptr<Scheduler>, ExecutorError> construct_scheduler(
    const ExecutorConfig& config, const SpawnThread& spawn = platform::spawn_thread);

// Sets the shutting-down flag, wakes every started worker, and (unless the caller is one of the
// workers) waits for the worker threads to end. Workers first finish the jobs still in flight.
void shutdown_scheduler(Scheduler& scheduler);

}  // namespace parvex

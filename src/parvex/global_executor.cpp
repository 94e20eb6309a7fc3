#include "parvex/global_executor.hpp"

#include <algorithm>
#include <atomic>
#include <new>

#include "parvex/futex_mutex.hpp"
#include "parvex/stop.hpp"
#include "platform/affinity.hpp"
#include "platform/fork.hpp"
#include "quarne/topology.hpp"

namespace parvex {

namespace {

// Everything a freshly started process lacks until first use. Lock-free reads after creation; the
// mutex serialises the creators.
struct GlobalState {
    FutexMutex create;
    std::atomic<std::size_t> region_threads{0};  // 0: not read yet
    std::atomic<Executor*> executor{nullptr};
};

GlobalState& state() {
    // Never destroyed: workers may still run while static destructors do.
    static GlobalState* const global = new GlobalState;
    return *global;
}

// In a child made by fork() only the forking thread exists: the executor's workers are gone, and
// a loop would hand its chunks to them and wait for ever. The child forgets the executor (its
// memory is left as it is, never touched again) and makes a new one, with new workers of the same
// names, on first use. A thread that was creating one at the fork may have held `create`. P stays:
// the child inherits the affinity mask.
void forget_executor_in_child() {
    GlobalState& global = state();
    global.executor.store(nullptr, std::memory_order_relaxed);
    new (&global.create) FutexMutex;
}

Executor* create_global_executor(std::size_t region_threads) {
    const quarne::ProcessorTopology topology = quarne::discover();
    ExecutorConfig config;
    config.thread_name = "parvex-worker";
    config.worker_count = std::max<std::size_t>(topology.logical_processor_count, 1);
    config.admission_capacity = 8192;
    config.local_queue_initial_capacity = 128;
    config.region_threads = region_threads;
    auto created = Executor::create(config);
    if (!created) stop("initialize global Parvex executor: " + debug(created.error()));
    return new Executor(std::move(*created));
}

}  // namespace

std::size_t global_region_threads() {
    GlobalState& global = state();
    std::size_t threads = global.region_threads.load(std::memory_order_acquire);
    if (threads != 0) [[likely]]
        return threads;
    FutexGuard lock(global.create);
    threads = global.region_threads.load(std::memory_order_relaxed);
    if (threads == 0) {
        threads = std::max<std::size_t>(platform::affinity_processor_count(), 1);
        global.region_threads.store(threads, std::memory_order_release);
    }
    return threads;
}

Executor& global_executor() {
    GlobalState& global = state();
    if (Executor* executor = global.executor.load(std::memory_order_acquire)) [[likely]]
        return *executor;
    const std::size_t threads = global_region_threads();
    FutexGuard lock(global.create);
    Executor* executor = global.executor.load(std::memory_order_relaxed);
    if (executor == nullptr) {
        static const bool fork_handler_registered =
            platform::register_fork_handlers(nullptr, nullptr, &forget_executor_in_child);
        (void)fork_handler_registered;
        executor = create_global_executor(threads);
        global.executor.store(executor, std::memory_order_release);
    }
    return *executor;
}

Executor* parallel_executor() { return global_region_threads() > 1 ? &global_executor() : nullptr; }

}  // namespace parvex

#include "parvex/global_executor.hpp"

#include <algorithm>
#include <atomic>
#include <expected>
#include <new>

#include "parvex/futex_mutex.hpp"
#include "parvex/stop.hpp"
#include "platform/affinity.hpp"
#include "platform/fork.hpp"
#include "platform/thread.hpp"
#include "platform/virtual_memory.hpp"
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

// Room a worker needs beyond its stack: the thread's copy of the module's thread-local data and the
// C library's per-thread records. The C library allocates a dlopen'ed module's thread-local data
// on the thread's first use and ends the process when it cannot: a worker must never start into
// an address space without that room.
constexpr std::size_t WORKER_ROOM_BEYOND_STACK = std::size_t{1} << 20;

std::expected<Executor*, ExecutorError> create_global_executor(std::size_t region_threads) {
    const quarne::ProcessorTopology topology = quarne::discover();
    ExecutorConfig config;
    config.thread_name = "parvex-worker";
    config.worker_count = std::max<std::size_t>(topology.logical_processor_count, 1);
    // Under a tight address-space limit no worker is started (the loop runs on its caller and the
    // next one tries again): a limit that lets some stacks in leaves their threads no room.
    if (!platform::vm_room_for(config.worker_count * (platform::THREAD_STACK_SIZE + WORKER_ROOM_BEYOND_STACK)))
        return std::unexpected(ExecutorError::thread_pool_creation_failed());
    config.admission_capacity = 8192;
    config.local_queue_initial_capacity = 128;
    config.region_threads = region_threads;
    auto created = Executor::create(config);
    if (!created) return std::unexpected(created.error());
    return new Executor(std::move(*created));
}

// The executor, created on first use. When it cannot be created (the system refuses a worker's
// thread, as under a tight address-space limit: every thread started is joined again) the error
// is returned and creation is tried anew on the next call.
std::expected<Executor*, ExecutorError> executor_or_error() {
    GlobalState& global = state();
    if (Executor* executor = global.executor.load(std::memory_order_acquire)) [[likely]]
        return executor;
    const std::size_t threads = global_region_threads();
    FutexGuard lock(global.create);
    Executor* executor = global.executor.load(std::memory_order_relaxed);
    if (executor == nullptr) {
        static const bool fork_handler_registered =
            platform::register_fork_handlers(nullptr, nullptr, &forget_executor_in_child);
        (void)fork_handler_registered;
        auto created = create_global_executor(threads);
        if (!created) return created;
        executor = *created;
        global.executor.store(executor, std::memory_order_release);
    }
    return executor;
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
    auto executor = executor_or_error();
    if (!executor) stop("initialize global Parvex executor: " + debug(executor.error()));
    return **executor;
}

Executor* parallel_executor() {
    if (global_region_threads() <= 1) return nullptr;
    try {
        auto executor = executor_or_error();
        return executor ? *executor : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;  // no memory for the executor's queues: the loop runs on the caller
    }
}

}  // namespace parvex

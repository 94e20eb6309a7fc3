#include "parvex/executor.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>

#include "parvex/futex_mutex.hpp"
#include "parvex/loops.hpp"
#include "parvex/region.hpp"
#include "parvex/stop.hpp"
#include "parvex/thread_state.hpp"
#include "platform/clock.hpp"
#include "platform/fork.hpp"
#include "quarne/topology.hpp"

namespace parvex {
namespace {

// The payload of a loop job: one chunk of items of a region.
struct LoopPayload {
    const RangeBody* body;
    std::size_t begin;
    std::size_t end;
    RegionLatch* latch;
};

// A body failure is caught here, on whichever thread ran the chunk: it never unwinds a worker.
std::uint8_t run_loop_job(Job* job, std::size_t) noexcept {
    const auto payload = job->load_payload<LoopPayload>();
    try {
        payload.body->run(payload.body->context, payload.begin, payload.end);
    } catch (...) {
        record_region_failure(*payload.latch, std::current_exception());
        signal_region(*payload.latch, false);
        return 0;
    }
    signal_region(*payload.latch, true);
    return 1;
}

void abort_loop_job(Job* job) noexcept { signal_region(*job->load_payload<LoopPayload>().latch, false); }

Job make_loop_job(const RangeBody& body, std::size_t begin, std::size_t end, RegionLatch& latch) {
    Job job{};
    job.store_payload(LoopPayload{&body, begin, end, &latch});
    job.run = run_loop_job;
    job.abort = abort_loop_job;
    return job;
}

// Chunk k of `chunks` over n items: the first n mod chunks chunks hold one item more.
struct ChunkRange {
    std::size_t begin;
    std::size_t end;
};
ChunkRange chunk_range(std::size_t n, std::size_t chunks, std::size_t k) {
    const std::size_t q = n / chunks;
    const std::size_t r = n % chunks;
    return {k * q + std::min(k, r), (k + 1) * q + std::min(k + 1, r)};
}

// Runs items on the calling thread inside the region; a failure is kept, not thrown, because the
// region's other jobs still point at the latch on this stack.
void run_on_caller(const RangeBody& body, ChunkRange range, std::exception_ptr& failure) {
    RegionDepthGuard depth;
    try {
        body.run(body.context, range.begin, range.end);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
}

// Waits for the region however the admission phase ends, so the latch never dies under a job.
class RegionWaitGuard {
public:
    explicit RegionWaitGuard(RegionLatch& latch) : latch_(latch) {}
    ~RegionWaitGuard() {
        if (!waited_) wait_for_region(latch_);
    }
    void wait() {
        wait_for_region(latch_);
        waited_ = true;
    }

private:
    RegionLatch& latch_;
    bool waited_ = false;
};

}  // namespace

std::size_t unit_count(std::size_t total, std::size_t unit) {
    if (unit == 0) detail::stop_unit_size();
    return total / unit + (total % unit != 0 ? 1 : 0);
}

void detail::stop_unit_size() { stop("attempt to divide by zero"); }

void detail::stop_global_loop(const char* loop, const ExecutorError& error) {
    std::string message = "parvex global executor: ";
    message += loop;
    message += ": ";
    message += debug(error);
    stop(std::move(message), error.body_failure());
}

std::expected<Executor, ExecutorError> Executor::create(const ExecutorConfig& config) {
    auto scheduler = construct_scheduler(config);
    if (!scheduler) return std::unexpected(scheduler.error());
    (*scheduler)->install_lifetime_owner();
    return Executor(std::move(*scheduler), platform::monotonic_nanos());
}

Executor& Executor::operator=(Executor&& other) noexcept {
    if (this != &other) {
        if (scheduler_) shutdown();
        scheduler_ = std::move(other.scheduler_);
        created_at_nanos_ = other.created_at_nanos_;
    }
    return *this;
}

Executor::~Executor() {
    if (scheduler_) shutdown();
}

void Executor::shutdown() { shutdown_scheduler(*scheduler_); }

std::expected<void, ExecutorError> Executor::run_region(std::size_t n, const RangeBody& body) {
    Scheduler& s = *scheduler_;
    if (s.shutting_down()) return std::unexpected(ExecutorError::shutting_down());

    // Nested parallelism runs inline, so a worker never blocks waiting for other workers.
    if (current_worker().scheduler != nullptr || region_depth() >= 1) {
        body.run(body.context, 0, n);
        return {};
    }

    const std::size_t chunks = std::min(std::max<std::size_t>(s.worker_count(), 1) + 1, n);
    if (chunks == 1) {
        RegionDepthGuard depth;
        body.run(body.context, 0, n);
        return {};
    }

    RegionLatch latch(s);
    std::exception_ptr caller_failure;
    std::optional<ExecutorError> refused;
    {
        RegionWaitGuard wait(latch);
        for (std::size_t k = 1; k < chunks; ++k) {
            const ChunkRange range = chunk_range(n, chunks, k);
            latch.remaining.fetch_add(1);
            auto admitted = s.admit(make_loop_job(body, range.begin, range.end, latch));
            if (admitted) continue;
            // The refused job was aborted and counted as not completed; that was no failure.
            latch.failed.fetch_sub(1);
            const ExecutorError& error = admitted.error();
            const bool ring_full = error.kind() == ExecutorError::Kind::ResourceExhausted;
            const bool late_shutdown = error.kind() == ExecutorError::Kind::ShuttingDown && k >= 2;
            if (ring_full || late_shutdown) {
                s.count_inline_fallback();
                run_on_caller(body, range, caller_failure);
                continue;
            }
            refused = error;
            break;
        }
        if (!refused) run_on_caller(body, chunk_range(n, chunks, 0), caller_failure);
        wait.wait();
    }

    if (refused) return std::unexpected(*refused);
    if (caller_failure) {
        return std::unexpected(ExecutorError::spawn_failed(TaskError{TaskError::Kind::Panicked}, caller_failure));
    }
    if (latch.failed.load() != 0) {
        return std::unexpected(ExecutorError::spawn_failed(TaskError{TaskError::Kind::Cancelled}, latch.first_failure));
    }
    return {};
}

namespace {

// The process-wide executor: null until first use. Creators serialise on `create`; readers take
// the pointer without a lock once it is set.
struct GlobalExecutor {
    FutexMutex create;
    std::atomic<Executor*> executor{nullptr};
};

GlobalExecutor& global() {
    // Never destroyed: workers may still run while static destructors do.
    static GlobalExecutor* const state = new GlobalExecutor;
    return *state;
}

// In a child made by fork() only the forking thread exists: the executor's workers are gone, and
// a loop would hand its chunks to them and wait for ever. The child forgets the executor (its
// memory is left as it is, never touched again) and makes a new one, with new workers of the same
// names, on first use. A thread that was creating one at the fork may have held `create`.
void forget_executor_in_child() {
    GlobalExecutor& state = global();
    state.executor.store(nullptr, std::memory_order_relaxed);
    new (&state.create) FutexMutex;
}

Executor* create_global_executor() {
    const quarne::ProcessorTopology topology = quarne::discover();
    ExecutorConfig config;
    config.thread_name = "parvex-worker";
    config.worker_count = std::max<std::size_t>(topology.logical_processor_count, 1);
    config.admission_capacity = 8192;
    config.local_queue_initial_capacity = 128;
    auto created = Executor::create(config);
    if (!created) stop("initialize global Parvex executor: " + debug(created.error()));
    return new Executor(std::move(*created));
}

}  // namespace

Executor& global_executor() {
    GlobalExecutor& state = global();
    if (Executor* executor = state.executor.load(std::memory_order_acquire)) [[likely]]
        return *executor;
    FutexGuard lock(state.create);
    Executor* executor = state.executor.load(std::memory_order_relaxed);
    if (executor == nullptr) {
        static const bool fork_handler_registered =
            platform::register_fork_handlers(nullptr, nullptr, &forget_executor_in_child);
        (void)fork_handler_registered;
        executor = create_global_executor();
        state.executor.store(executor, std::memory_order_release);
    }
    return *executor;
}

}  // namespace parvex

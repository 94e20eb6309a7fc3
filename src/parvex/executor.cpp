/*
 * Runs parallel loops by cutting a range into chunks that the calling thread and queued helper
 * jobs work through together. A loop runs inline when it is nested, when the plan has no helpers
 * or when no region slot is free. Otherwise it leases a slot, opens a region there, admits
 * helpers, runs chunks itself and waits for the region to finish. The handle owns its scheduler
 * and shuts it down on destruction or when another is moved in.
 */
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
#include "platform/affinity.hpp"
#include "platform/clock.hpp"

namespace parvex {
namespace {

// A helper job names only its region slot: it helps whatever region is open there when it runs,
// and leaves at once when nothing is (its region ended before it started).
struct HelperPayload {
    RegionSlot* slot;
};

// The count covers helpers that are queued but not yet running, so it drops before any chunk is
// run. From then on a later region of the slot no longer relies on this job.
std::uint8_t run_helper_job(Job* job, std::size_t) noexcept {
    RegionSlot& slot = *job->load_payload<HelperPayload>().slot;
    slot.waiting_helpers.fetch_sub(1);
    return run_chunks(slot, false, nullptr) ? 1 : 0;
}

void abort_helper_job(Job* job) noexcept { job->load_payload<HelperPayload>().slot->waiting_helpers.fetch_sub(1); }

Job make_helper_job(RegionSlot& slot) {
    Job job{};
    job.store_payload(HelperPayload{&slot});
    job.run = run_helper_job;
    job.abort = abort_helper_job;
    return job;
}

// Holds a region slot for one loop call.
class SlotLease {
public:
    // The slot may be null when none is free, so callers must check get() before use.
    SlotLease(Scheduler& scheduler) noexcept : scheduler_(scheduler), slot_(scheduler.acquire_region_slot()) {}
    ~SlotLease() {
        if (slot_ != nullptr) scheduler_.release_region_slot(*slot_);
    }
    SlotLease(const SlotLease&) = delete;
    SlotLease& operator=(const SlotLease&) = delete;
    RegionSlot* get() const noexcept { return slot_; }

private:
    Scheduler& scheduler_;
    RegionSlot* slot_;
};

std::size_t resolved_region_threads(std::size_t configured) {
    const std::size_t threads = configured != 0 ? configured : platform::affinity_processor_count();
    return std::max<std::size_t>(threads, 1);
}

}  // namespace

// Adding the remainder test to the quotient avoids the overflow that total + unit - 1 could cause.
// For 10 items in units of 4 it gives 2 + 1 = 3.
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
    return Executor(std::move(*scheduler), resolved_region_threads(config.region_threads), platform::monotonic_nanos());
}

// The current scheduler must be shut down before it is replaced, since its workers still refer to
// it.
Executor& Executor::operator=(Executor&& other) noexcept {
    if (this != &other) {
        if (scheduler_) shutdown();
        scheduler_ = std::move(other.scheduler_);
        region_threads_ = other.region_threads_;
        created_at_nanos_ = other.created_at_nanos_;
    }
    return *this;
}

// A moved-from handle holds no scheduler and has nothing to stop.
Executor::~Executor() {
    if (scheduler_) shutdown();
}

void Executor::shutdown() { shutdown_scheduler(*scheduler_); }

Executor::RegionPlan Executor::plan_region(std::size_t count) const noexcept {
    // The cap keeps the chunk count within the 32 bits that run_shared_region narrows it to.
    const std::size_t chunk_limit = std::min<std::size_t>(region_threads_ * CHUNKS_PER_THREAD, UINT32_MAX);
    const std::size_t chunks = std::max<std::size_t>(std::min(count, chunk_limit), 1);
    // The caller takes one thread and one chunk, hence both subtractions. With 4 region threads, 8
    // workers and 3 chunks, min(3, 8, 2) gives 2 helpers.
    const std::size_t helpers = std::min({region_threads_ - 1, worker_count(), chunks - 1});
    return {chunks, helpers};
}

std::expected<void, ExecutorError> Executor::run_region(std::size_t n, const RangeBody& body) {
    Scheduler& s = *scheduler_;
    if (s.shutting_down()) return std::unexpected(ExecutorError::shutting_down());

    // Nested parallelism runs inline, so a worker never blocks waiting for other workers.
    if (current_worker().scheduler != nullptr || region_depth() >= 1) {
        // No region is opened here, so an exception from the body leaves run_region as an
        // exception and not as an ExecutorError.
        body.run(body.context, 0, n);
        return {};
    }
    const RegionPlan plan = plan_region(n);
    if (plan.helpers != 0) {
        SlotLease lease(s);
        if (lease.get() != nullptr) return run_shared_region(*lease.get(), n, body, plan);
        // Every slot is taken: that many loops at once leave no processor free anyway.
        s.count_inline_fallback();
    }
    RegionDepthGuard depth;
    body.run(body.context, 0, n);
    return {};
}

std::expected<void, ExecutorError> Executor::run_shared_region(RegionSlot& slot, std::size_t n, const RangeBody& body,
                                                               RegionPlan plan) {
    Scheduler& s = *scheduler_;
    const auto chunks = static_cast<std::uint32_t>(plan.chunks);
    // The region must be open before helpers are admitted, because a helper that finds none open
    // leaves at once.
    open_region(slot, body, n, chunks);
    // Helpers still queued from an earlier region of this slot help this one when they start.
    for (std::size_t h = slot.waiting_helpers.load(); h < plan.helpers; ++h) {
        // Counted before admission, as the job may start and subtract itself before admit_to
        // returns. With 1 helper still waiting and 3 planned, h takes 1 and 2, so two jobs are
        // added.
        slot.waiting_helpers.fetch_add(1);
        // A refused helper has been aborted (and uncounted); the caller takes its share.
        if (!s.admit_to(h, make_helper_job(slot))) s.count_inline_fallback();
    }
    std::exception_ptr caller_failure;
    {
        RegionDepthGuard depth;
        run_chunks(slot, true, &caller_failure);
    }
    // Needed even after the caller's own chunk failed: helpers may still be using the body's
    // context, which lives in the calling loop's stack frame.
    wait_for_region(slot, chunks);

    // The caller's own failure wins over one recorded in the slot and is reported as Panicked, the
    // other as Cancelled.
    if (caller_failure) {
        return std::unexpected(ExecutorError::spawn_failed(TaskError{TaskError::Kind::Panicked}, caller_failure));
    }
    if (slot.failed.load() != 0) {
        return std::unexpected(ExecutorError::spawn_failed(TaskError{TaskError::Kind::Cancelled}, slot.first_failure));
    }
    return {};
}

}  // namespace parvex

/*
 * Routes each job to one worker and keeps the counters around its run. An admission picks or is
 * given a target, raises the in-flight count, puts the job into the target's mailbox or inbound
 * ring and then may wake a worker; the run later moves the job from the in-flight to the running
 * count. A refused job is aborted here, so its caller gets back just the error. Submitters and
 * workers share the idle bitmask, where a waker that clears a bit takes on that wake-up. Region
 * slots are lent to one owner at a time through a flag.
 */
#include "parvex/scheduler.hpp"

#include <bit>
#include <string>

#include "parvex/stop.hpp"
#include "parvex/thread_state.hpp"
#include "platform/futex.hpp"

namespace parvex {

bool Mailbox::try_fill(const Job& incoming) noexcept {
    std::uint8_t expected = EMPTY;
    // The plain load turns away a full or busy mailbox without writing to its line; the exchange
    // then lets one submitter through. While the state is BUSY nobody else touches `job`, so the
    // copy cannot be torn.
    if (state.load() != EMPTY || !state.compare_exchange_strong(expected, BUSY)) return false;
    job = incoming;
    state.store(FULL, std::memory_order_release);
    return true;
}

std::optional<Job> Mailbox::take_as_owner() noexcept {
    std::uint8_t expected = FULL;
    if (state.load() != FULL || !state.compare_exchange_strong(expected, BUSY)) return std::nullopt;
    Job taken = job;
    state.store(EMPTY, std::memory_order_release);
    return taken;
}

std::optional<Job> Mailbox::take_as_thief() noexcept {
    std::uint8_t expected = FULL;
    // The owner and a thief race from the same FULL state, so one of them gets the job and the
    // other leaves with nothing.
    if (state.load() != FULL || !state.compare_exchange_strong(expected, STOLEN)) {
        return std::nullopt;
    }
    Job taken = job;
    state.store(EMPTY, std::memory_order_release);
    return taken;
}

Scheduler::Scheduler(std::size_t worker_count, std::uint64_t ring_bound, std::uint64_t priority1_capacity) {
    workers_.reserve(worker_count);
    for (std::size_t i = 0; i < worker_count; ++i) {
        workers_.push_back(std::make_unique<WorkerRecord>(ring_bound, priority1_capacity));
    }
    // Rounded up to whole words: 64 workers need 1 word, 65 need 2.
    idle_words_ = (worker_count + 63) / 64;
    idle_ = std::make_unique<IdleWord[]>(idle_words_);
    region_slots_ = std::make_unique<RegionSlot[]>(REGION_SLOTS);
}

Scheduler::~Scheduler() = default;

void Scheduler::install_lifetime_owner() {
    if (owner_installed_.exchange(true)) {
        stop("invariant: scheduler lifetime owner is installed once");
    }
}

std::size_t Scheduler::choose_target() {
    const std::size_t n = workers_.size();
    if (n == 0) stop("attempt to calculate the remainder with a divisor of zero");
    // A busy executor spreads jobs by the submitting thread's rotation; a quiet one sends the next
    // job to a fixed worker.
    if (in_flight_.load() != 0 || running_.load() > 1) return next_rotation() % n;
    // Worker 1, or worker 0 when it is the sole one (1 % 1 = 0).
    return 1 % n;
}

std::expected<void, ExecutorError> Scheduler::admit(const Job& job) {
    if (job.run == nullptr) stop("invariant: job is present before admission");
    const std::size_t target = choose_target();
    // Counted before the job is visible: a worker may take it at once, and the decrement in
    // run_job could otherwise come first and push the count below zero.
    const std::int64_t in_flight_before = in_flight_.fetch_add(1);
    if (auto placed = place(target, job); !placed) return placed;
    wake_after_admission(target, in_flight_before);
    return {};
}

std::expected<void, ExecutorError> Scheduler::admit_to(std::size_t target, const Job& job) {
    if (job.run == nullptr) stop("invariant: job is present before admission");
    in_flight_.fetch_add(1);
    if (auto placed = place(target, job); !placed) return placed;
    wake_if_parked(target);
    return {};
}

// The job has been counted in flight. Puts it into the target's mailbox (when the caller is that
// worker) or inbound ring; on refusal takes the count back and aborts the job.
std::expected<void, ExecutorError> Scheduler::place(std::size_t target, const Job& job) {
    if (shutting_down()) return refuse(job, ExecutorError::shutting_down());
    WorkerRecord& record = *workers_[target];
    const WorkerIdentity caller = current_worker();
    const bool own_mailbox = caller.scheduler == this && caller.index == target;
    // The ring is tried when the caller is not the target worker or its mailbox is taken; a job
    // that went into the mailbox must not be pushed as well.
    if (!(own_mailbox && record.mailbox.try_fill(job)) && !record.queue.push_inbound(ADMISSION_PRIORITY, job)) {
        return refuse(job, ExecutorError::resource_exhausted("worker " + std::to_string(target) +
                                                             " scheduler admission queue is full"));
    }
    return {};
}

std::unexpected<ExecutorError> Scheduler::refuse(const Job& job, ExecutorError error) noexcept {
    in_flight_.fetch_sub(1);
    // The abort function takes a mutable job, so it gets a local copy.
    Job dropped = job;
    dropped.abort(&dropped);
    return std::unexpected(std::move(error));
}

void Scheduler::wake_after_admission(std::size_t target, std::int64_t in_flight_before) noexcept {
    const std::size_t n = workers_.size();
    // The first parked worker (lowest word, lowest bit) takes the wake-up.
    for (std::size_t w = 0; w < idle_words_; ++w) {
        std::atomic<std::uint64_t>& word = idle_[w].bits;
        std::uint64_t bits = word.load();
        while (bits != 0) {
            const unsigned k = static_cast<unsigned>(std::countr_zero(bits));
            const std::size_t index = w * 64 + k;
            // Bits are visited from the lowest up, so the rest of this word is out of range too.
            if (index >= n) break;
            // A failed exchange reloads `bits`, and the search goes on with the workers still
            // parked.
            if (word.compare_exchange_weak(bits, bits & ~(std::uint64_t{1} << k))) {
                wake_worker(index);
                return;
            }
        }
    }
    // Nobody is parked: nudge the target, and in the mid-load case one more worker.
    const auto f = static_cast<std::uint64_t>(in_flight_before < 0 ? 0 : in_flight_before);
    // With 8 workers and target 3: f = 0 wakes 3, f = 2 wakes 3 and 5, f = 9 wakes (9 + 3) % 8 =
    // 4.
    if (f == 0) {
        wake_worker(target);
    } else if (f < n) {
        wake_worker(target);
        if (n >= 2) wake_worker((target + f) % n);
    } else {
        wake_worker((f + target) % n);
    }
}

void Scheduler::wake_worker(std::size_t index) noexcept {
    WorkerRecord& record = *workers_[index];
    if (record.starting.load() != 0) return;
    record.parker.unpark();
}

void Scheduler::wake_if_parked(std::size_t index) noexcept {
    std::atomic<std::uint64_t>& word = idle_[index / 64].bits;
    const std::uint64_t bit = std::uint64_t{1} << (index % 64);
    // Only the waker that clears the bit unparks: the worker sets it again after every wake-up.
    if ((word.load() & bit) != 0 && (word.fetch_and(~bit) & bit) != 0) wake_worker(index);
}

RegionSlot* Scheduler::acquire_region_slot() noexcept {
    for (std::size_t i = 0; i < REGION_SLOTS; ++i) {
        RegionSlot& slot = region_slots_[i];
        // The acquire pairs with the release in release_region_slot, so a new owner sees all that
        // the last one wrote.
        if (!slot.in_use.load(std::memory_order_relaxed) && !slot.in_use.exchange(true, std::memory_order_acquire)) {
            return &slot;
        }
    }
    return nullptr;
}

void Scheduler::release_region_slot(RegionSlot& slot) noexcept { slot.in_use.store(false, std::memory_order_release); }

void Scheduler::run_job(std::size_t worker, Job& job) noexcept {
    // Raised before the in-flight count drops, so that a reader taking in-flight first, as
    // choose_target does, cannot miss a job between the two counts.
    running_.fetch_add(1);
    in_flight_.fetch_sub(1);
    // From here the job belongs to its runner: dropping it has nothing left to release.
    job.abort = abort_nothing;
    const std::uint8_t outcome = job.run(&job, worker);
    if (outcome == 1) {
        completed_.fetch_add(1);
    } else {
        failed_.fetch_add(1);
    }
    running_.fetch_sub(1);
}

void Scheduler::mark_idle(std::size_t worker) noexcept {
    idle_[worker / 64].bits.fetch_or(std::uint64_t{1} << (worker % 64));
}

void Scheduler::clear_idle(std::size_t worker) noexcept {
    idle_[worker / 64].bits.fetch_and(~(std::uint64_t{1} << (worker % 64)));
}

bool Scheduler::is_idle(std::size_t worker) const noexcept {
    return (idle_[worker / 64].bits.load() >> (worker % 64)) & 1u;
}

bool Scheduler::is_current_worker(std::size_t index) const noexcept {
    const WorkerIdentity caller = current_worker();
    // The bounds test must precede the lookups in `workers_`, which do not check the index.
    return caller.scheduler == this && caller.index == index && index < workers_.size() &&
           workers_[index]->starting.load() == 0 && workers_[index]->thread_id.load() == platform::current_thread_id();
}

}  // namespace parvex

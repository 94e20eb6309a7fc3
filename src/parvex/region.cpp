#include "parvex/region.hpp"

#include "parvex/scheduler.hpp"
#include "parvex/stop.hpp"
#include "parvex/thread_state.hpp"
#include "platform/futex.hpp"
#include "platform/spin_pause.hpp"

namespace parvex {
namespace {

constexpr int BLOCKING_POLLS = 131072;
constexpr int HELPING_MISSES_BEFORE_SLEEP = 64;
constexpr std::uint32_t HELPING_SLEEP_MS = 1;

// Called with the region mutex held, returns with it held: sleeps until the region word moves on
// (or `timeout_ms` passes), counted as a sleeper so that the last signal of a region wakes it.
void sleep_on_region_word(Scheduler& scheduler, std::uint32_t timeout_ms) {
    const std::uint32_t seen = scheduler.region_word().load();
    scheduler.region_sleepers().fetch_add(1);
    scheduler.region_mutex().unlock();
    platform::futex_wait(scheduler.region_word(), seen, timeout_ms);
    scheduler.region_mutex().lock();
    scheduler.region_sleepers().fetch_sub(1);
}

// One job for a helping worker: its own mailbox, its own queue (taken as a thief would, from the
// top), then every other worker from a random start.
std::optional<Job> find_help(Scheduler& scheduler, std::size_t self) {
    WorkerRecord& own = scheduler.worker(self);
    if (auto job = own.mailbox.take_as_owner()) return job;
    if (auto job = own.queue.steal_one()) return job;
    const std::size_t n = scheduler.worker_count();
    const std::uint64_t r = next_random();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t victim = static_cast<std::size_t>((r + i) % n);
        if (victim == self) continue;
        WorkerRecord& other = scheduler.worker(victim);
        if (auto job = other.queue.steal_one()) return job;
        if (auto job = other.mailbox.take_as_thief()) return job;
    }
    return std::nullopt;
}

void help_until_done(Scheduler& scheduler, std::size_t self, RegionLatch& latch) {
    int misses = 0;
    while (latch.remaining_jobs() != 0) {
        if (auto job = find_help(scheduler, self)) {
            scheduler.run_job(self, *job);
            misses = 0;
            continue;
        }
        platform::spin_pause();
        if (++misses < HELPING_MISSES_BEFORE_SLEEP) continue;
        FutexMutex& mutex = scheduler.region_mutex();
        mutex.lock();
        if (latch.remaining_jobs() != 0) sleep_on_region_word(scheduler, HELPING_SLEEP_MS);
        mutex.unlock();
        misses = 0;
    }
}

}  // namespace

void record_region_failure(RegionLatch& latch, std::exception_ptr failure) noexcept {
    if (!latch.failure_claimed.exchange(true)) latch.first_failure = std::move(failure);
}

void signal_region(RegionLatch& latch, bool completed) noexcept {
    // Read everything needed from the latch before the count can reach 0.
    Scheduler& scheduler = *latch.scheduler;
    if (!completed) latch.failed.fetch_add(1);
    std::uint64_t remaining = latch.remaining.load();
    for (;;) {
        if (remaining == 0) [[unlikely]] {
            stop("invariant: region latch is signalled once per admitted job");
        }
        if (remaining == 1) {
            // The last signal meets the waiters under the mutex, so none can miss it. The count is
            // compared again under the mutex: the loop may have added a job meanwhile.
            FutexMutex& mutex = scheduler.region_mutex();
            mutex.lock();
            std::uint64_t expected = 1;
            if (latch.remaining.compare_exchange_strong(expected, 0)) {
                // The latch may be gone from here on.
                scheduler.region_word().fetch_add(1);
                if (scheduler.region_sleepers().load() != 0) {
                    platform::futex_wake_all(scheduler.region_word());
                }
                mutex.unlock();
                return;
            }
            mutex.unlock();
            remaining = expected;
            continue;
        }
        if (latch.remaining.compare_exchange_weak(remaining, remaining - 1)) return;
    }
}

void block_on_latch(RegionLatch& latch) noexcept {
    for (int poll = 0; poll < BLOCKING_POLLS; ++poll) {
        if (latch.remaining_jobs() == 0) return;
        platform::spin_pause();
    }
    Scheduler& scheduler = *latch.scheduler;
    FutexMutex& mutex = scheduler.region_mutex();
    mutex.lock();
    while (latch.remaining_jobs() != 0) sleep_on_region_word(scheduler, platform::WAIT_FOREVER);
    mutex.unlock();
}

void wait_for_region(RegionLatch& latch) noexcept {
    Scheduler& scheduler = *latch.scheduler;
    const WorkerIdentity caller = current_worker();
    if (caller.scheduler == &scheduler && scheduler.is_current_worker(caller.index) && latch.remaining_jobs() != 0) {
        help_until_done(scheduler, caller.index, latch);
        return;
    }
    block_on_latch(latch);
}

}  // namespace parvex

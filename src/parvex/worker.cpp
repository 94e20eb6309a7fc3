#include "parvex/worker.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "dorvalith/allocator.hpp"
#include "parvex/scheduler.hpp"
#include "parvex/thread_state.hpp"
#include "platform/clock.hpp"
#include "platform/spin_pause.hpp"
#include "platform/thread.hpp"

namespace parvex {
namespace {

enum class SpinResult { WorkSeen, Exit, Idle };

bool has_work(WorkerRecord& record) noexcept { return record.queue.pending() > 0 || record.mailbox.full(); }

class Worker {
public:
    Worker(Scheduler& scheduler, std::size_t index)
        : scheduler_(scheduler), index_(index), record_(scheduler.worker(index)) {}

    // Only a worker that has run a job since it last woke spins before parking: one that has not
    // (just started, or woken for a job somebody else took) has no reason to expect more, and
    // spinning would take a processor from the threads that have work.
    void run() {
        bool worked = false;
        for (;;) {
            if (auto job = find_job()) {
                scheduler_.run_job(index_, *job);
                worked = true;
                continue;
            }
            if (worked) {
                const SpinResult spun = spin();
                if (spun == SpinResult::Exit) return;
                if (spun == SpinResult::WorkSeen) continue;
            } else if (scheduler_.shutting_down() && scheduler_.in_flight().load() == 0) {
                return;
            }
            worked = false;
            maintain();
            park();
        }
    }

private:
    std::optional<Job> find_job() {
        if (auto job = record_.mailbox.take_as_owner()) return job;
        if (auto job = record_.queue.pop()) return job;
        const std::size_t n = scheduler_.worker_count();
        const std::uint64_t r = next_random();
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t victim = static_cast<std::size_t>((r + i) % n);
            if (victim == index_) continue;
            WorkerRecord& other = scheduler_.worker(victim);
            if (auto job = other.queue.steal_batch_into(record_.queue)) return job;
            if (auto job = other.mailbox.take_as_thief()) return job;
        }
        return std::nullopt;
    }

    SpinResult spin() noexcept {
        const std::size_t n = scheduler_.worker_count();
        const std::uint64_t deadline = platform::monotonic_nanos() + WORKER_SPIN_NS;
        for (std::uint64_t iteration = 1;; ++iteration) {
            platform::spin_pause();
            if (has_work(record_)) return SpinResult::WorkSeen;
            if (scheduler_.shutting_down() && scheduler_.in_flight().load() == 0) {
                return SpinResult::Exit;
            }
            if (iteration % WORKER_PEEK_INTERVAL == 0) {
                const std::uint64_t r = next_random();
                for (std::uint64_t j = 0; j < WORKER_PEEK_COUNT; ++j) {
                    const std::size_t peer = static_cast<std::size_t>((r + j) % n);
                    if (peer != index_ && has_work(scheduler_.worker(peer))) {
                        return SpinResult::WorkSeen;
                    }
                }
                if (platform::monotonic_nanos() >= deadline) return SpinResult::Idle;
            }
        }
    }

    // Returns allocator memory and oversized deque storage while there is nothing to do.
    void maintain() {
        const std::uint64_t now = platform::monotonic_nanos();
        if (!collected_once_ || now - last_collect_ >= IDLE_COLLECT_INTERVAL_NS) {
            collected_once_ = true;
            last_collect_ = now;
            dorvalith::collect_current_heap();
        }
        record_.queue.shrink();
    }

    // The idle bit is set before the in-flight count is read, and an admission counts itself in
    // flight before it scans the bits: one of the two always sees the other, so a job admitted
    // while this worker goes to sleep either keeps it awake or wakes it.
    void park() noexcept {
        scheduler_.mark_idle(index_);
        if (scheduler_.in_flight().load() == 0) {
            while (!scheduler_.shutting_down()) {
                record_.parker.park();
                // The waker cleared the bit; the worker is still idle until it leaves here.
                scheduler_.mark_idle(index_);
                if (scheduler_.in_flight().load() != 0) break;
            }
        }
        scheduler_.clear_idle(index_);
    }

    Scheduler& scheduler_;
    std::size_t index_;
    WorkerRecord& record_;
    bool collected_once_ = false;
    std::uint64_t last_collect_ = 0;
};

}  // namespace

void worker_main(Scheduler& scheduler, std::size_t index) noexcept {
    set_current_worker(&scheduler, index);
    WorkerRecord& record = scheduler.worker(index);
    record.thread_id.store(platform::current_thread_id());
    record.starting.store(0);
    try {
        Worker(scheduler, index).run();
    } catch (const std::exception& failure) {
        // Only an internal defect of the queues can get here; jobs never throw.
        std::fprintf(stderr, "parvex: fatal: %s\n", failure.what());
        std::fflush(stderr);
        std::abort();
    }
}

}  // namespace parvex

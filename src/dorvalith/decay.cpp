/*
 * Runs the decay thread as a loop of a wait, one pass and a new interval worked out from how far
 * the bytes_decommitted counter grew across that pass. g_running admits one thread at a time:
 * start_decay claims it by compare-and-swap before spawning, and the loop clears it before ending.
 * Other threads cut the wait short through g_control. Its mutex is held across a fork and released
 * by unlock_decay_after_fork in the parent and by restart_decay_in_child in the child.
 */
#include "dorvalith/decay.hpp"

#include <algorithm>
#include <atomic>
#include <string>

#include "dorvalith/config.hpp"
#include "dorvalith/fatal.hpp"
#include "dorvalith/heap.hpp"
#include "dorvalith/segment.hpp"
#include "dorvalith/spin_lock.hpp"
#include "platform/clock.hpp"
#include "platform/futex.hpp"
#include "platform/thread.hpp"

namespace dorvalith {
namespace {

std::atomic<std::uint8_t> g_running{0};
std::atomic<std::uint64_t> g_passes{0};
std::atomic<std::uint64_t> g_segments_released_by_decay[NUMA_SHARDS];

// Control block: the mutex byte guards the kick flag and the wait; the thread waits on the futex
// word, which a kick increments.
struct Control {
    std::atomic<std::uint8_t> mutex{0};
    std::atomic<std::uint8_t> kick{0};
    std::atomic<std::uint32_t> futex{0};
};
Control g_control;

// Clamps to UINT64_MAX, since a wrapped product could turn a huge interval into a tiny one.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Waits until `interval_ms` have passed since the call, or a kick.
void wait_for_next_pass(std::uint64_t interval_ms) noexcept {
    spin_lock(g_control.mutex);
    const std::uint64_t start = platform::monotonic_nanos();
    const std::uint64_t interval_ns = saturating_mul(interval_ms, 1000000u);
    while (g_control.kick.load(std::memory_order_relaxed) == 0) {
        const std::uint64_t elapsed = platform::monotonic_nanos() - start;
        if (elapsed >= interval_ns) break;
        const std::uint64_t remaining_ns = interval_ns - elapsed;
        // Rounds up, so 1,500,000 ns left waits 2 ms; rounding down would turn the last fraction
        // of a millisecond into zero timeouts and a busy loop.
        const std::uint64_t remaining_ms = remaining_ns / 1000000u + (remaining_ns % 1000000u != 0);
        const std::uint32_t timeout =
            remaining_ms >= platform::WAIT_FOREVER ? platform::WAIT_FOREVER : static_cast<std::uint32_t>(remaining_ms);
        // Read while the mutex is still held: a kick that lands between the unlock and the wait
        // changes the word, so futex_wait returns at once instead of missing it.
        const std::uint32_t seen = g_control.futex.load(std::memory_order_acquire);
        spin_unlock(g_control.mutex);
        platform::futex_wait(g_control.futex, seen, timeout);
        spin_lock(g_control.mutex);
    }
    // Kicks that arrive before this point merge into one pass; one that arrives during the pass
    // stays set and ends the next wait immediately.
    g_control.kick.store(0, std::memory_order_relaxed);
    spin_unlock(g_control.mutex);
}

void decay_loop() noexcept {
    std::uint64_t interval = purge_cadence_ms();
    for (;;) {
        wait_for_next_pass(interval);
        const std::uint64_t before = counters().bytes_decommitted.load(std::memory_order_relaxed);
        run_decay_pass();
        g_passes.fetch_add(1, std::memory_order_relaxed);
        const std::uint64_t after = counters().bytes_decommitted.load(std::memory_order_relaxed);
        std::uint64_t cadence = purge_cadence_ms();
        if (cadence == 0) {
            g_running.store(0, std::memory_order_release);
            // A start_decay that ran before the store above saw the flag taken and spawned
            // nothing, so the cadence is read again. If it is non-zero by now, this thread
            // reclaims the flag and carries on, unless a newly started thread has claimed it
            // first.
            cadence = purge_cadence_ms();
            std::uint8_t expected = 0;
            if (cadence == 0 || !g_running.compare_exchange_strong(expected, 1)) return;
        }
        interval = next_decay_interval(interval, cadence, after - before);
    }
}

// Folds the remote frees of every abandoned segment; empty ones are released, the others go back.
void decay_abandoned_segments() noexcept {
    SegmentHeader* kept = nullptr;
    while (SegmentHeader* segment = pop_abandoned_segment()) {
        std::uint64_t used = 0;
        std::uint64_t reclaimed = 0;
        for (std::size_t k = 1; k < PAGES_PER_SEGMENT; ++k) {
            // A clear bit means the page has no used blocks, so it has nothing to fold or count.
            if ((segment->in_use_bitmap & (1u << k)) == 0) continue;
            PageDescriptor* page = &segment->pages[k];
            if (has_remote_frees(page)) reclaimed += reclaim_remote_frees(segment, page);
            used += page->used;
        }
        counters().blocks_reclaimed.fetch_add(reclaimed, std::memory_order_relaxed);
        if (used > 0) {
            // Set aside rather than pushed back at once, because the outer loop would pop the same
            // segment again and never finish.
            segment->pool_link = kept;
            kept = segment;
            continue;
        }
        format_segment_header(segment, segment->raw_alloc_ptr, segment->numa_node);
        release_segment(segment);
    }
    while (kept != nullptr) {
        // Read before the push, which hands the segment back to the shared list and may relink it.
        SegmentHeader* next = kept->pool_link;
        push_abandoned_segment(kept);
        kept = next;
    }
}

}  // namespace

// With cadence 100, passes without progress go 100, 200, 400, 800, 1000 and stay there (ten times
// the cadence). Progress of up to 1 MiB returns to 100. Larger progress halves the interval, 800
// to 400, down to a quarter of the cadence, 25. The floor of 1 keeps cadences below 4 from giving
// a zero wait.
std::uint64_t next_decay_interval(std::uint64_t current, std::uint64_t cadence, std::uint64_t progress_bytes) noexcept {
    if (progress_bytes == 0) {
        return std::min({saturating_mul(current, 2), saturating_mul(cadence, 10), DECAY_INTERVAL_CAP_MS});
    }
    if (progress_bytes <= DECAY_SMALL_PROGRESS_BYTES) return cadence;
    return std::max<std::uint64_t>({cadence / 4, current / 2, 1});
}

// The result sums what release_free_pool reports per node; the huge pools are not counted in it.
std::uint64_t run_decay_pass() noexcept {
    decay_abandoned_segments();
    std::uint64_t released = 0;
    for (std::size_t node = 0; node < NUMA_SHARDS; ++node) {
        const std::size_t n = release_free_pool(node);
        g_segments_released_by_decay[node].fetch_add(n, std::memory_order_relaxed);
        released += n;
    }
    release_huge_pools();
    return released;
}

std::uint64_t decay_passes_completed() noexcept { return g_passes.load(std::memory_order_relaxed); }

bool decay_running() noexcept { return g_running.load(std::memory_order_acquire) != 0; }

void kick_decay() noexcept {
    spin_lock(g_control.mutex);
    g_control.kick.store(1, std::memory_order_relaxed);
    // Incremented before the wake, so a thread about to sleep on the old value does not sleep.
    g_control.futex.fetch_add(1, std::memory_order_release);
    platform::futex_wake_one(g_control.futex);
    spin_unlock(g_control.mutex);
}

void lock_decay_for_fork() noexcept { spin_lock(g_control.mutex); }

void unlock_decay_after_fork() noexcept { spin_unlock(g_control.mutex); }

void restart_decay_in_child() noexcept {
    // The decay thread did not survive the fork: a fresh control block, and a new thread when a
    // cadence is configured.
    g_control.kick.store(0, std::memory_order_relaxed);
    g_control.futex.store(0, std::memory_order_relaxed);
    spin_unlock(g_control.mutex);
    // The flag copied from the parent must be cleared first, or the compare-and-swap in
    // start_decay would fail and the child would get no thread.
    const bool was_running = g_running.exchange(0, std::memory_order_acq_rel) != 0;
    if (was_running && purge_cadence_ms() != 0) start_decay();
}

void start_decay() noexcept {
    if (purge_cadence_ms() == 0) {
        // Wakes the thread early so that it runs one more pass, sees the zero cadence and ends.
        kick_decay();
        return;
    }
    std::uint8_t expected = 0;
    if (!g_running.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return;
    auto thread = platform::spawn_thread("dorvalith-decay", [] { decay_loop(); });
    if (!thread) {
        const std::string message = "Failed to spawn dorvalith-decay thread: " + thread.error().debug();
        fatal(message.c_str());
    }
    platform::detach_thread(*thread);
}

}  // namespace dorvalith

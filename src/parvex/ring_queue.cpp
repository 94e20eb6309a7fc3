/*
 * Moves jobs between threads without a lock: a thread first claims a position by advancing `tail_`
 * or `head_`, then works on the slot alone until it stores the slot's next sequence. That release
 * store pairs with the acquire load in `push` and `pop`, so the item's bytes are visible to
 * whoever sees the new sequence. Destruction needs all other threads to be done with the ring.
 */
#include "parvex/ring_queue.hpp"

#include <bit>

#include "parvex/stop.hpp"
#include "platform/spin_pause.hpp"
#include "platform/thread.hpp"

namespace parvex {

RingQueue::RingQueue(std::uint64_t capacity) : bound_(capacity) {
    check(capacity <= (std::uint64_t{1} << 63), "invariant: ring capacity fits a power of two");
    // At least two slots: with one, the published sequence p + 1 would equal the next producer's
    // position and a filled slot would look free.
    slot_count_ = capacity <= 2 ? 2 : std::bit_ceil(capacity);
    mask_ = slot_count_ - 1;
    slots_ = new Slot[slot_count_];
    for (std::uint64_t i = 0; i < slot_count_; ++i) {
        slots_[i].sequence.store(i, std::memory_order_relaxed);
    }
}

RingQueue::~RingQueue() {
    const std::int64_t tail = tail_.load(std::memory_order_relaxed);
    for (std::int64_t i = head_.load(std::memory_order_relaxed); i < tail; ++i) {
        Slot& slot = slots_[static_cast<std::uint64_t>(i) & mask_];
        const bool occupied = slot.sequence.load(std::memory_order_relaxed) == static_cast<std::uint64_t>(i) + 1;
        if (occupied && slot.item.priority != NO_JOB_PRIORITY) slot.item.job.abort(&slot.item.job);
    }
    delete[] slots_;
}

// `head_` is read after `tail`, so a stale tail can give a negative difference, which counts as
// not full.
bool RingQueue::full(std::int64_t tail) const noexcept {
    const std::int64_t used = tail - head_.load();
    return static_cast<std::int64_t>(bound_) <= used && used <= static_cast<std::int64_t>(slot_count_);
}

bool RingQueue::push(std::uint8_t priority, const Job& job) noexcept {
    int pauses = 0;
    std::int64_t p = tail_.load();
    for (;;) {
        Slot& slot = slots_[static_cast<std::uint64_t>(p) & mask_];
        const auto s = static_cast<std::int64_t>(slot.sequence.load(std::memory_order_acquire));
        if (s == p) {
            if (full(p)) return false;
            if (tail_.compare_exchange_weak(p, p + 1)) {
                slot.item.priority = priority;
                slot.item.job = job;
                slot.sequence.store(static_cast<std::uint64_t>(p) + 1, std::memory_order_release);
                return true;
            }
            continue;  // p holds the current tail
        }
        // With 16 slots, position 16 finds sequence 1 in slot 0 until the consumer stores 16, even
        // though `head_` has already moved.
        if (s < p) {
            // The consumer of the previous lap has not finished with this slot.
            if (full(p)) return false;
            if (++pauses < 64) {
                platform::spin_pause();
            } else {
                pauses = 0;
                platform::yield_now();
            }
        }
        p = tail_.load();
    }
}

std::optional<RingItem> RingQueue::pop() noexcept {
    std::int64_t h = head_.load();
    for (;;) {
        Slot& slot = slots_[static_cast<std::uint64_t>(h) & mask_];
        const auto s = static_cast<std::int64_t>(slot.sequence.load(std::memory_order_acquire));
        if (s == h + 1) {
            if (head_.compare_exchange_weak(h, h + 1)) {
                RingItem item = slot.item;
                // Stored only after the copy, since a producer may overwrite the slot at once.
                // Position 3 of 16 slots stores 19, the position that uses this slot next.
                slot.sequence.store(static_cast<std::uint64_t>(h) + slot_count_, std::memory_order_release);
                return item;
            }
            continue;  // h holds the current head
        }
        // Also the result when a producer has claimed this position but not yet published it, so
        // an empty result does not prove that `size()` is 0.
        if (s < h + 1) return std::nullopt;
        h = head_.load();
    }
}

}  // namespace parvex

/*
 * Lets one owner thread push and pop jobs at the bottom of a ring buffer while other threads steal
 * from the top. Each slot carries a stamp naming the index it serves, and whoever copies a job in
 * or out while the deque is in use first claims that stamp. Thieves also count themselves into a
 * gate, which the owner closes to swap the ring for a larger or smaller one. push, pop and
 * shrink_to rely on there being a single caller at a time.
 */
#include "parvex/chase_lev_deque.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "dorvalith/allocator.hpp"
#include "dorvalith/fatal.hpp"
#include "parvex/stop.hpp"
#include "platform/allocation_failure.hpp"
#include "platform/spin_pause.hpp"
#include "platform/thread.hpp"

namespace parvex {
namespace {

// Bit 0 closes the gate and the bits above count thieves. Two thieves inside a closed gate make 5,
// and the last one out leaves 1.
constexpr std::uint64_t GATE_CLOSED = 1;
constexpr std::uint64_t GATE_THIEF = 2;
constexpr int PAUSES_BEFORE_YIELD = 64;

std::uint64_t complement(std::int64_t index) noexcept { return ~static_cast<std::uint64_t>(index); }
std::uint64_t stamp_of(std::int64_t index) noexcept { return static_cast<std::uint64_t>(index); }

// Succeeds only if the slot is unclaimed and on this lap. Index 5 turns into its complement, which
// has the top bit set and so matches no non-negative index. A stamp of 5 fits both a slot awaiting
// push 5 and one holding job 5; top and bottom tell which.
bool claim(std::atomic<std::uint64_t>& stamp, std::int64_t index) noexcept {
    std::uint64_t expected = stamp_of(index);
    return stamp.compare_exchange_strong(expected, complement(index));
}

// The release store makes the bytes copied under the claim visible to the next claimer.
void release(std::atomic<std::uint64_t>& stamp, std::int64_t next_index) noexcept {
    stamp.store(stamp_of(next_index), std::memory_order_release);
}

// Pause, and every PAUSES_BEFORE_YIELD pauses give the processor away.
void back_off(int& pauses) noexcept {
    if (++pauses < PAUSES_BEFORE_YIELD) {
        platform::spin_pause();
    } else {
        pauses = 0;
        platform::yield_now();
    }
}

std::uint64_t slot_bytes(std::uint64_t capacity, const char* message) {
    if (capacity > MAX_DEQUE_CAPACITY) stop(message);
    return capacity * sizeof(Job);
}

}  // namespace

// The capacity must be a power of two because slots are found by masking the index. `growing` only
// selects how a failed slot allocation is reported.
DequeStorage* DequeStorage::create(std::uint64_t capacity, std::int64_t bottom, bool growing) {
    if (capacity == 0 || (capacity & (capacity - 1)) != 0) {
        stop("assertion failed: capacity.is_power_of_two()");
    }
    const std::uint64_t bytes = slot_bytes(capacity, "invariant: deque capacity has a valid allocation layout");
    void* slots = dorvalith::allocate(bytes, 8);
    if (slots == nullptr) {
        if (growing) dorvalith::allocation_failure(bytes, 8);
        platform::throw_allocation_failure(bytes);
    }

    auto* storage = new DequeStorage;
    storage->slots = static_cast<unsigned char*>(slots);
    storage->stamps = new std::atomic<std::uint64_t>[capacity];
    storage->stamp_count = capacity;
    storage->capacity = capacity;
    storage->mask = capacity - 1;
    // Slot j serves the smallest index at or above `bottom` that maps to it.
    const std::uint64_t b = static_cast<std::uint64_t>(bottom);
    const std::uint64_t base = b - (b & storage->mask);
    for (std::uint64_t j = 0; j < capacity; ++j) {
        // With capacity 8 and bottom 5, slots 5 to 7 get stamps 5 to 7 and slots 0 to 4 get 8 to
        // 12.
        const std::uint64_t index = j >= (b & storage->mask) ? base + j : base + j + capacity;
        storage->stamps[j].store(index, std::memory_order_relaxed);
    }
    return storage;
}

// Does not abort jobs: a replaced ring still holds byte copies of jobs that live on in its
// successor.
void DequeStorage::destroy(DequeStorage* storage) {
    if (storage == nullptr) return;
    slot_bytes(storage->capacity, "invariant: allocated deque capacity retains a valid layout");
    dorvalith::free(storage->slots);
    delete[] storage->stamps;
    delete storage;
}

ChaseLevDeque::ChaseLevDeque(std::uint64_t capacity) {
    storage_.store(DequeStorage::create(capacity, 0, false), std::memory_order_relaxed);
}

// Takes no gate and no claims, so no other thread may still be using the deque. Jobs left between
// top and bottom are aborted, not run.
ChaseLevDeque::~ChaseLevDeque() {
    DequeStorage* storage = storage_.load(std::memory_order_relaxed);
    const std::int64_t bottom = bottom_.load(std::memory_order_relaxed);
    for (std::int64_t i = top_.load(std::memory_order_relaxed); i < bottom; ++i) {
        Job job;
        std::memcpy(&job, storage->slot(i), sizeof(Job));
        job.abort(&job);
    }
    DequeStorage::destroy(storage);
    for (DequeStorage* old : retired_) DequeStorage::destroy(old);
}

void ChaseLevDeque::close_gate() noexcept {
    gate_.fetch_or(GATE_CLOSED);
    int pauses = 0;
    while (gate_.load() != GATE_CLOSED) back_off(pauses);
}

// Clears just the closed bit. A plain store of 0 would lose the count of a thief that is backing
// out, and its later subtraction would wrap.
void ChaseLevDeque::open_gate() noexcept { gate_.fetch_and(~GATE_CLOSED); }

// Call with the gate closed. Live jobs keep their indices, so their stamps replace the next-lap
// ones set by create. The caller decides when the old ring dies.
DequeStorage* ChaseLevDeque::replace_storage(std::uint64_t capacity, std::int64_t bottom, std::int64_t top) {
    DequeStorage* old = storage_.load(std::memory_order_relaxed);
    DequeStorage* fresh = DequeStorage::create(capacity, bottom, true);
    for (std::int64_t i = top; i < bottom; ++i) {
        std::memcpy(fresh->slot(i), old->slot(i), sizeof(Job));
        fresh->stamp(i).store(stamp_of(i), std::memory_order_relaxed);
    }
    storage_.store(fresh, std::memory_order_release);
    return old;
}

void ChaseLevDeque::grow(std::int64_t bottom, std::int64_t top) {
    close_gate();
    // No thief is inside, so top cannot move until the gate opens again.
    top = top_.load();
    const std::uint64_t capacity = storage_.load(std::memory_order_relaxed)->capacity;
    const std::uint64_t grown = std::max(capacity * 2, MIN_GROWN_CAPACITY);
    DequeStorage* old = replace_storage(grown, bottom, top);
    {
        FutexGuard guard(retired_lock_);
        retired_.push_back(old);
    }
    open_gate();
}

void ChaseLevDeque::push(const Job& job) {
    const std::int64_t b = bottom_.load(std::memory_order_relaxed);
    const std::int64_t t = top_.load();
    DequeStorage* storage = storage_.load(std::memory_order_relaxed);
    // Keeps one slot spare: a ring of 8 grows when a push finds 7 jobs. A stale top can only be
    // too low, which at worst grows early.
    if (static_cast<std::uint64_t>(b - t) >= storage->capacity - 1) {
        grow(b, t);
        storage = storage_.load(std::memory_order_relaxed);
    }
    // A thief that read the previous lap of this slot may still hold it for a moment.
    std::atomic<std::uint64_t>& stamp = storage->stamp(b);
    int pauses = 0;
    while (!claim(stamp, b)) back_off(pauses);
    std::memcpy(storage->slot(b), &job, sizeof(Job));
    release(stamp, b);
    // Raised last, so a thief that sees the new bottom finds the job already written.
    bottom_.store(b + 1, std::memory_order_release);
}

std::optional<Job> ChaseLevDeque::pop() noexcept {
    // Only the owner raises bottom and top never falls, so a top at or above bottom, however
    // stale, means empty: no need to lower bottom and fence.
    if (top_.load(std::memory_order_relaxed) >= bottom_.load(std::memory_order_relaxed)) {
        return std::nullopt;
    }
    const std::int64_t b = bottom_.load(std::memory_order_relaxed) - 1;
    DequeStorage* storage = storage_.load(std::memory_order_relaxed);
    bottom_.store(b, std::memory_order_relaxed);

    // Far above top no thief can reach this element before it sees the lowered bottom; the stamp
    // claim settles the rare case where one does.
    if (b - top_.load(std::memory_order_relaxed) <= 15) {
        // Pairs with the fence in steal_inside_gate: either the owner sees the moved top or the
        // thief sees the lowered bottom.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const std::int64_t t = top_.load();
        // Thieves took the last job: with b 5 and top 6, bottom returns to 6, equal to top.
        if (b < t) {
            bottom_.store(b + 1, std::memory_order_relaxed);
            return std::nullopt;
        }
        if (b == t) {
            // The last element: thieves may race for it through top.
            std::atomic<std::uint64_t>& stamp = storage->stamp(b);
            if (!claim(stamp, b)) {
                bottom_.store(b + 1, std::memory_order_relaxed);
                return std::nullopt;
            }
            std::int64_t expected = t;
            if (!top_.compare_exchange_strong(expected, t + 1)) {
                release(stamp, b);
                bottom_.store(b + 1, std::memory_order_relaxed);
                return std::nullopt;
            }
            Job job;
            std::memcpy(&job, storage->slot(b), sizeof(Job));
            // Top has passed b, so the slot's next user is one lap on: index 5 in a ring of 8
            // hands over to 13.
            release(stamp, b + static_cast<std::int64_t>(storage->capacity));
            bottom_.store(b + 1, std::memory_order_relaxed);
            return job;
        }
    }
    std::atomic<std::uint64_t>& stamp = storage->stamp(b);
    if (!claim(stamp, b)) {
        bottom_.store(b + 1, std::memory_order_relaxed);
        return std::nullopt;
    }
    Job job;
    std::memcpy(&job, storage->slot(b), sizeof(Job));
    // Bottom stays at b, so the next push reuses this same index and the stamp must not advance.
    release(stamp, b);
    return job;
}

StealOutcome ChaseLevDeque::steal_inside_gate() noexcept {
    const std::int64_t t = top_.load();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const std::int64_t b = bottom_.load();
    if (b - t < 1) return StealOutcome{StealStatus::Empty, {}};

    DequeStorage* storage = storage_.load(std::memory_order_acquire);
    std::atomic<std::uint64_t>& stamp = storage->stamp(t);
    if (!claim(stamp, t)) return StealOutcome{StealStatus::Retry, {}};
    std::int64_t expected = t;
    // Bottom is read again because the owner may have lowered it since the first check. Top moves
    // before the copy, but the claim keeps a push on the next lap out until the release.
    if (bottom_.load() - t > 0 && top_.compare_exchange_strong(expected, t + 1)) {
        StealOutcome outcome{StealStatus::Success, {}};
        std::memcpy(&outcome.job, storage->slot(t), sizeof(Job));
        release(stamp, t + static_cast<std::int64_t>(storage->capacity));
        return outcome;
    }
    release(stamp, t);
    return StealOutcome{StealStatus::Retry, {}};
}

StealOutcome ChaseLevDeque::steal() noexcept {
    for (;;) {
        // Counting in before testing the bit leaves no gap for close_gate to miss a thief. One
        // that finds the gate closed must step out again, or the owner would wait forever.
        const std::uint64_t gate = gate_.fetch_add(GATE_THIEF);
        if ((gate & GATE_CLOSED) != 0) {
            gate_.fetch_sub(GATE_THIEF);
            platform::yield_now();
            continue;
        }
        StealOutcome outcome = steal_inside_gate();
        gate_.fetch_sub(GATE_THIEF);
        return outcome;
    }
}

void ChaseLevDeque::shrink_to(std::uint64_t capacity) {
    if (capacity >= this->capacity()) return;
    close_gate();
    const std::int64_t bottom = bottom_.load(std::memory_order_relaxed);
    const std::int64_t top = top_.load();
    const std::int64_t live = bottom - top;
    // Shrinks only if a spare slot remains after the next push: capacity 8 accepts at most 6 live
    // jobs. Otherwise the ring stays as it is.
    if (live >= 0 && static_cast<std::uint64_t>(live) + 1 < capacity) {
        DequeStorage* old = replace_storage(capacity, bottom, top);
        std::vector<DequeStorage*> retired;
        {
            FutexGuard guard(retired_lock_);
            retired.swap(retired_);
        }
        // Rings retired by earlier growth are freed here, while the gate still keeps thieves out.
        for (DequeStorage* storage : retired) DequeStorage::destroy(storage);
        DequeStorage::destroy(old);
    }
    open_gate();
}

std::uint64_t ChaseLevDeque::capacity() const noexcept { return storage_.load(std::memory_order_acquire)->capacity; }

// Two separate loads, so the result is a snapshot and can be briefly negative while pop has bottom
// lowered.
std::int64_t ChaseLevDeque::size() const noexcept { return bottom_.load() - top_.load(); }

std::size_t ChaseLevDeque::retired_count() noexcept {
    FutexGuard guard(retired_lock_);
    return retired_.size();
}

}  // namespace parvex

#include "parvex/region.hpp"

#include <algorithm>

#include "platform/clock.hpp"
#include "platform/futex.hpp"
#include "platform/spin_pause.hpp"

namespace parvex {

namespace {

// The owner reads the clock once per this many polls while it spins (a clock read costs about as
// much as a few pauses).
constexpr unsigned OWNER_POLLS_PER_CLOCK_READ = 16;

// One chunk of the region is done. The last one wakes the owner if it has gone to sleep; the
// flag is read after the count moved, and the owner sets it before it reads the count, so one of
// the two always sees the other.
void finish_chunk(RegionSlot& slot, std::uint32_t chunks) noexcept {
    if (slot.finished.fetch_add(1) + 1 != chunks) return;
    if (slot.owner_sleeping.load() != 0) platform::futex_wake_all(slot.finished);
}

void record_helper_failure(RegionSlot& slot, std::exception_ptr failure) noexcept {
    slot.failed.fetch_add(1);
    if (!slot.failure_claimed.exchange(true)) slot.first_failure = std::move(failure);
}

}  // namespace

ChunkRange chunk_range(std::size_t n, std::size_t chunks, std::size_t k) noexcept {
    const std::size_t q = n / chunks;
    const std::size_t r = n % chunks;
    return {k * q + std::min(k, r), (k + 1) * q + std::min(k + 1, r)};
}

void open_region(RegionSlot& slot, const RangeBody& body, std::size_t items, std::uint32_t chunks) noexcept {
    slot.body = &body;
    slot.items = items;
    slot.finished.store(0, std::memory_order_relaxed);
    slot.failed.store(0, std::memory_order_relaxed);
    slot.failure_claimed.store(false, std::memory_order_relaxed);
    slot.first_failure = nullptr;
    slot.claim.store(static_cast<std::uint64_t>(chunks) << 32, std::memory_order_release);
}

std::optional<ClaimedChunk> claim_chunk(RegionSlot& slot) noexcept {
    std::uint64_t word = slot.claim.load(std::memory_order_acquire);
    for (;;) {
        const auto count = static_cast<std::uint32_t>(word >> 32);
        const auto next = static_cast<std::uint32_t>(word);
        if (next >= count) return std::nullopt;
        if (slot.claim.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            return ClaimedChunk{next, count};
        }
    }
}

bool run_chunks(RegionSlot& slot, bool owner, std::exception_ptr* owner_failure) noexcept {
    bool all_completed = true;
    while (const auto claimed = claim_chunk(slot)) {
        // Stable from the claim until this chunk finishes (the region cannot end before).
        const RangeBody& body = *slot.body;
        const ChunkRange range = chunk_range(slot.items, claimed->chunks, claimed->chunk);
        try {
            body.run(body.context, range.begin, range.end);
        } catch (...) {
            all_completed = false;
            if (!owner) {
                record_helper_failure(slot, std::current_exception());
            } else if (!*owner_failure) {
                *owner_failure = std::current_exception();
            }
        }
        finish_chunk(slot, claimed->chunks);
    }
    return all_completed;
}

void wait_for_region(RegionSlot& slot, std::uint32_t chunks) noexcept {
    if (slot.finished.load(std::memory_order_acquire) == chunks) return;
    const std::uint64_t deadline = platform::monotonic_nanos() + OWNER_SPIN_NS;
    for (unsigned poll = 1;; ++poll) {
        platform::spin_pause();
        if (slot.finished.load(std::memory_order_acquire) == chunks) return;
        if (poll % OWNER_POLLS_PER_CLOCK_READ == 0 && platform::monotonic_nanos() >= deadline) break;
    }
    // A helper still runs a chunk: sleep until the last chunk's finisher wakes us.
    for (;;) {
        slot.owner_sleeping.store(1);
        const std::uint32_t seen = slot.finished.load();
        if (seen == chunks) break;
        platform::futex_wait(slot.finished, seen);
    }
    slot.owner_sleeping.store(0);
}

}  // namespace parvex

// A parallel region: the items of one loop call, cut into chunks that the calling thread (the
// region's owner) and the workers it woke claim one at a time, whoever is free first.
//
// The shared state of a region lives in a RegionSlot that belongs to the scheduler and outlives
// every region, never on the owner's stack. A helper job names only its slot: when it runs it
// helps whatever region is open there, and when nothing is open it leaves at once. So a helper
// that reaches its worker late (the owner has already run every chunk itself) costs the owner
// nothing, and the owner never waits for a helper that has not started, only for chunks that
// helpers are running.
//
// What must stay true:
// - A chunk is claimed exactly once (one compare-and-swap on the claim word), and only a thread
//   that claimed a chunk reads the region's body and item count, after the claim. The owner
//   writes them before it publishes the claim word with release ordering.
// - The owner reopens or releases its slot only after every chunk of its region has finished, so
//   a claimer never sees the body of a region that ended under it.
// - After its last touch of `finished`, a helper reads only atomics of the slot (the sleeping
//   flag and the futex word), which may already belong to the next region: at worst that region's
//   owner sees a spurious wake-up and checks its count again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>

namespace parvex {

// A loop body over a range of items, type-erased. `run` calls the user's body once per item of
// [begin, end) in increasing order; it may throw.
struct RangeBody {
    const void* context = nullptr;
    void (*run)(const void* context, std::size_t begin, std::size_t end) = nullptr;
};

// Chunk k of `chunks` over n items: the first n mod chunks chunks hold one item more.
struct ChunkRange {
    std::size_t begin;
    std::size_t end;
};
ChunkRange chunk_range(std::size_t n, std::size_t chunks, std::size_t k) noexcept;

// How long an owner that has run out of chunks to claim spins on its region before it sleeps.
// Long enough to cover the rest of a chunk a helper is running (regions are cut into chunks of
// tens of microseconds), far shorter than the worker wake-up it would cost to sleep.
inline constexpr std::uint64_t OWNER_SPIN_NS = 50000;

struct alignas(128) RegionSlot {
    // The chunk count (upper 32 bits) and the next unclaimed chunk (lower 32 bits); nothing is
    // open while next >= count.
    std::atomic<std::uint64_t> claim{0};
    // Set while an owner holds the slot.
    std::atomic<bool> in_use{false};
    // Helper jobs admitted for this slot that have not started yet: they will help the next
    // region opened here, so an owner does not admit more than it wants in all.
    std::atomic<std::uint32_t> waiting_helpers{0};
    // The open region; written by the owner before it publishes `claim`.
    const RangeBody* body = nullptr;
    std::size_t items = 0;

    // Touched once per chunk by every participant: on a line of its own.
    alignas(128) std::atomic<std::uint32_t> finished{0};
    // Set while the owner sleeps on `finished`.
    std::atomic<std::uint32_t> owner_sleeping{0};
    // Chunks whose body failed on a helper, and the first such failure.
    std::atomic<std::uint32_t> failed{0};
    std::atomic<bool> failure_claimed{false};
    std::exception_ptr first_failure;
};

// Owner: opens a region of `items` items in `chunks` chunks (1 <= chunks <= items, chunks below
// 2^32) on a slot it holds.
void open_region(RegionSlot& slot, const RangeBody& body, std::size_t items, std::uint32_t chunks) noexcept;

// A chunk claimed from the open region, with the region's chunk count.
struct ClaimedChunk {
    std::uint32_t chunk;
    std::uint32_t chunks;
};
// Claims the next chunk of the open region; nothing when none is left.
std::optional<ClaimedChunk> claim_chunk(RegionSlot& slot) noexcept;

// Runs chunks until none is left to claim. On a helper (`owner` false) a failing body is recorded
// in the slot; on the owner the first failure is kept in `owner_failure`. Returns false when a
// chunk failed.
bool run_chunks(RegionSlot& slot, bool owner, std::exception_ptr* owner_failure) noexcept;

// Owner: waits until every chunk of its region has finished, spinning at most OWNER_SPIN_NS
// before it sleeps on the slot.
void wait_for_region(RegionSlot& slot, std::uint32_t chunks) noexcept;

}  // namespace parvex

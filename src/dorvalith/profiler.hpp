// Sampling heap profiler and leak detector.
//
// The profiler records a random sample of allocations, on average one per sample interval of
// allocated bytes (exponentially distributed distances, so the expected number of samples depends
// on the bytes allocated and not on how they are split into blocks). The leak detector records
// every allocation. A record holds the block address, its requested size and the interned call
// stack that allocated it; the record goes when the block is freed, so the live records describe
// the sampled (or all) blocks still allocated. Nothing exports them; tests and debuggers read them.
//
// With both recorders off, allocation and free test one byte. The recorders' own memory comes
// from the process heap; a per-thread reentrancy flag keeps the recorder from recording itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace dorvalith {

// Bits 26-31: interner shard; bits 0-25: entry index inside the shard.
using StackId = std::uint32_t;

extern std::atomic<bool> g_recording_active;
inline bool recording_active() noexcept { return g_recording_active.load(std::memory_order_relaxed); }

void enable_profiler(std::uint64_t sample_interval) noexcept;
void enable_leak_detector() noexcept;
bool profiler_enabled() noexcept;

// Fork (fork.cpp): no thread works in the recorders' tables across the fork, so the child's
// tables are whole and their locks free.
void lock_recorders_for_fork() noexcept;
void unlock_recorders_after_fork(bool in_child) noexcept;
bool leak_detector_enabled() noexcept;
std::uint64_t profiler_sample_interval() noexcept;

// Called after a successful allocation while recording is active.
void record_allocation(void* p, std::size_t size) noexcept;
// Called before a block is released while recording is active.
void record_free(void* p, std::size_t usable_size) noexcept;

// The per-thread sampling state and the decision for one allocation of `size` bytes: true when
// it is recorded. `wall_clock_nanos` seeds a zero random state.
struct SamplerState {
    std::int64_t remaining = 0;  // bytes until the next sample
    std::uint64_t random = 0;    // xorshift state; 0 means not yet seeded
};
bool sample_decision(SamplerState& state, std::uint64_t size, std::uint64_t interval,
                     std::int64_t (*wall_clock_nanos)()) noexcept;
// The seed for a wall-clock reading in nanoseconds since 1970 (100 ns resolution).
std::uint64_t sampler_seed(std::int64_t wall_clock_nanos) noexcept;

// --- Introspection ---------------------------------------------------------------------------
struct LiveRecord {
    std::size_t size;
    StackId stack;
};
std::optional<LiveRecord> find_live_record(const void* p) noexcept;
std::size_t live_record_count() noexcept;
// 0 for an id that names no live entry.
std::uint64_t stack_reference_count(StackId id) noexcept;
// Frames of an interned stack (at most 32); 0 for an id that names no live entry.
std::size_t stack_frames(StackId id, std::uintptr_t* out, std::size_t capacity) noexcept;

}  // namespace dorvalith

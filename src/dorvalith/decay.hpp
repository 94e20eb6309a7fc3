// Background decay: one thread, "dorvalith-decay", that periodically gives retained memory back
// to the kernel. A pass folds the remote frees of abandoned segments and releases those that have
// become empty, then empties the free-segment pools and the huge pools. The period adapts: it
// backs off while passes achieve nothing and shortens when a pass returns much memory.
#pragma once

#include <cstdint>

namespace dorvalith {

inline constexpr std::uint64_t DECAY_INTERVAL_CAP_MS = 5000;
inline constexpr std::uint64_t DECAY_SMALL_PROGRESS_BYTES = 0x100000;

// Starts the decay thread unless it runs already (called by the configuration step for a
// non-zero cadence). With a cadence of 0 it kicks the running thread instead.
void start_decay() noexcept;
// Makes a waiting decay thread run a pass at once.
void kick_decay() noexcept;
bool decay_running() noexcept;

// Fork (fork.cpp): the control lock is held across the fork; in the child the decay thread,
// which did not survive, is started again if it was running.
void lock_decay_for_fork() noexcept;
void unlock_decay_after_fork() noexcept;
void restart_decay_in_child() noexcept;

// The interval after a pass that returned `progress_bytes`, from interval `current` and cadence
// `cadence` (milliseconds).
std::uint64_t next_decay_interval(std::uint64_t current, std::uint64_t cadence, std::uint64_t progress_bytes) noexcept;

// One pass; what the thread runs each period. Returns the number of segments it released.
std::uint64_t run_decay_pass() noexcept;
// Number of passes the decay thread has completed.
std::uint64_t decay_passes_completed() noexcept;

}  // namespace dorvalith

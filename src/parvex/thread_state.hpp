// Per-thread state of the executor: whether the calling thread is a worker (and of which
// scheduler, at which index), its admission rotation counter, its random state for choosing
// victims, and the indexed-region nesting depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace parvex {

class Scheduler;

struct WorkerIdentity {
    const Scheduler* scheduler = nullptr;
    std::size_t index = 0;
};

// Set once at the start of a worker thread.
void set_current_worker(const Scheduler* scheduler, std::size_t index) noexcept;
// The worker identity of the calling thread; scheduler is null on threads that are not workers.
WorkerIdentity current_worker() noexcept;

// Increments the calling thread's rotation counter (starting at 0) and returns the new value.
std::uint64_t next_rotation() noexcept;

// xorshift (13, 7, 17) over the calling thread's random state, seeded from a thread-local address.
std::uint64_t next_random() noexcept;

// The indexed-region nesting depth: absent counts as 0.
std::size_t region_depth() noexcept;

// Raises the calling thread's nesting depth for its lifetime and restores the previous value
// (absent included) at its end.
class RegionDepthGuard {
public:
    RegionDepthGuard();
    ~RegionDepthGuard();
    RegionDepthGuard(const RegionDepthGuard&) = delete;
    RegionDepthGuard& operator=(const RegionDepthGuard&) = delete;

private:
    std::optional<std::size_t> previous_;
};

}  // namespace parvex

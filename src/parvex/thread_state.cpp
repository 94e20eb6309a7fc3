/*
 * Keeps the executor's per-thread values in thread_local variables, so each function reads and
 * writes the calling thread's own copy without locks.
 */
#include "parvex/thread_state.hpp"

#include <limits>

#include "parvex/stop.hpp"

namespace parvex {
namespace {

thread_local WorkerIdentity tl_worker;
thread_local std::uint64_t tl_rotation = 0;
thread_local std::uint64_t tl_random = 0;
thread_local unsigned char tl_seed_byte = 0;
thread_local std::optional<std::size_t> tl_region_depth;

}  // namespace

void set_current_worker(const Scheduler* scheduler, std::size_t index) noexcept {
    tl_worker = WorkerIdentity{scheduler, index};
}

WorkerIdentity current_worker() noexcept { return tl_worker; }

std::uint64_t next_rotation() noexcept { return ++tl_rotation; }

std::uint64_t next_random() noexcept {
    std::uint64_t x = tl_random;
    // Zero would map to itself forever, so the first call starts from a thread-local address,
    // which is nonzero.
    if (x == 0) x = reinterpret_cast<std::uintptr_t>(&tl_seed_byte);
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    tl_random = x;
    return x;
}

std::size_t region_depth() noexcept { return tl_region_depth.value_or(0); }

RegionDepthGuard::RegionDepthGuard() : previous_(tl_region_depth) {
    const std::size_t depth = previous_.value_or(0);
    // Checked before the addition, so a stop leaves the depth unchanged; no destructor runs for a
    // guard whose constructor throws.
    if (depth == std::numeric_limits<std::size_t>::max()) {
        stop("invariant: indexed-region nesting depth fits usize");
    }
    tl_region_depth = depth + 1;
}

// Nested guards must end in reverse order, innermost first.
RegionDepthGuard::~RegionDepthGuard() { tl_region_depth = previous_; }

}  // namespace parvex

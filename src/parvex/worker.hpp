// The body of every worker thread: take its own work, steal from others, spin briefly, do idle
// maintenance, and park until an admission wakes it.
#pragma once

#include <cstddef>

namespace parvex {

class Scheduler;

// Spin iterations without work before idle maintenance and parking.
inline constexpr int WORKER_SPIN_LIMIT = 8192;
// Every this many spin iterations a worker peeks at WORKER_PEEK_COUNT random peers.
inline constexpr int WORKER_PEEK_INTERVAL = 32;
inline constexpr int WORKER_PEEK_COUNT = 8;
// Least time between two collections of a worker's allocator heap.
inline constexpr unsigned long long IDLE_COLLECT_INTERVAL_NS = 500000000ull;

// Runs worker `index` of `scheduler` until shutdown is requested and no job is in flight.
void worker_main(Scheduler& scheduler, std::size_t index) noexcept;

}  // namespace parvex

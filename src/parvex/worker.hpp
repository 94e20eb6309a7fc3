// The body of every worker thread: take its own work, steal from others, spin briefly, do idle
// maintenance, and park until an admission wakes it.
#pragma once

#include <cstddef>

namespace parvex {

class Scheduler;

// How long a worker without work spins before idle maintenance and parking. Waking a parked
// worker takes the caller a system call and the worker tens to hundreds of microseconds on a
// virtual machine's idle processor, so a worker that has just run a job stays ready for the next
// loop of a caller that does a little other work in between. Measured on the development machine:
// OpenMP's workers spin 3 to 4 ms there before they sleep.
inline constexpr unsigned long long WORKER_SPIN_NS = 3000000ull;
// Every this many spin iterations a worker peeks at WORKER_PEEK_COUNT random peers and reads the
// clock.
inline constexpr int WORKER_PEEK_INTERVAL = 32;
inline constexpr int WORKER_PEEK_COUNT = 8;
// Least time between two collections of a worker's allocator heap.
inline constexpr unsigned long long IDLE_COLLECT_INTERVAL_NS = 500000000ull;

// Runs worker `index` of `scheduler` until shutdown is requested and no job is in flight.
void worker_main(Scheduler& scheduler, std::size_t index) noexcept;

}  // namespace parvex

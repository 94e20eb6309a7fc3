// The process-wide executor behind the parallel loops of the array operations.
//
// All process-wide state of the executor is created here, on first use, and nowhere else: the
// number P of threads one region may use (the logical processors of the process's affinity mask
// when it is first needed) and the executor itself (one worker per logical processor of the
// topology). Both then live until the process ends.
#pragma once

#include <cstddef>

#include "parvex/executor.hpp"

namespace parvex {

// P for the process-wide executor: the logical processors the calling thread may run on when this
// is first asked (at least 1), fixed from then on.
std::size_t global_region_threads();

// The process-wide executor, created by a one-time initialiser that concurrent first users wait
// for. A failure to create it raises the stop "initialize global Parvex executor: <debug of the
// error>". A child made by fork() has none of the parent's workers: there the executor counts as
// absent and is created anew (with workers of the same names) on first use.
Executor& global_executor();

// The process-wide executor when regions can use more than one thread; null when P is 1 (a
// process pinned to one processor runs its loops on the calling thread and never starts workers)
// and while the executor cannot be created (the system refuses a worker's thread or the memory of
// its queues, as under a tight address-space limit): the loops then run on the calling thread, with the same results, and the
// next loop tries again.
Executor* parallel_executor();

}  // namespace parvex

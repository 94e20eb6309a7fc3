// Which logical processors the calling thread may run on: its CPU affinity mask, as `taskset`,
// container CPU sets and pinned worker pools restrict it. Threads inherit the mask of the thread
// that creates them, so at start-up it is the process's mask.
#pragma once

#include <cstddef>

namespace platform {

// The number of logical processors in the calling thread's affinity mask; 0 when the kernel does
// not answer.
std::size_t affinity_processor_count() noexcept;

}  // namespace platform

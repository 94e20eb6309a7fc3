// sched_getaffinity(2) over a CPU set that grows until the kernel's mask fits in it (machines with
// more than 1024 processor numbers need a larger set than cpu_set_t).
#include "platform/affinity.hpp"

#include <errno.h>
#include <sched.h>

namespace platform {

namespace {

// Past this many processor numbers the kernel would have answered: a refusal there is no size
// problem.
constexpr std::size_t MAX_PROCESSOR_NUMBERS = 1u << 20;

}  // namespace

std::size_t affinity_processor_count() noexcept {
    for (std::size_t processors = 1024; processors <= MAX_PROCESSOR_NUMBERS; processors *= 2) {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (set == nullptr) return 0;
        const std::size_t bytes = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(bytes, set);
        const int status = sched_getaffinity(0, bytes, set);
        const int error = errno;
        const std::size_t count = status == 0 ? static_cast<std::size_t>(CPU_COUNT_S(bytes, set)) : 0;
        CPU_FREE(set);
        if (status == 0) return count;
        // EINVAL: the kernel's mask is larger than the set; anything else will not get better.
        if (error != EINVAL) return 0;
    }
    return 0;
}

}  // namespace platform

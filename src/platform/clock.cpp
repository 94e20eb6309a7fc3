// clock_gettime: CLOCK_MONOTONIC and CLOCK_REALTIME. Both are served by the vDSO, without a
// system call.
#include "platform/clock.hpp"

#include <ctime>

namespace platform {

std::uint64_t monotonic_nanos() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t monotonic_millis() noexcept { return monotonic_nanos() / 1000000u; }

std::int64_t wall_clock_nanos() noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + static_cast<std::int64_t>(now.tv_nsec);
}

}  // namespace platform

// Time sources: a monotonic high-resolution counter for timeouts and intervals, and the wall
// clock for seeding.
#pragma once

#include <cstdint>

namespace platform {

// Nanoseconds on the monotonic clock (unaffected by wall-clock changes; the origin is arbitrary
// but fixed for the life of the process).
std::uint64_t monotonic_nanos() noexcept;
// Whole milliseconds on the same clock.
std::uint64_t monotonic_millis() noexcept;

// Nanoseconds since 1970-01-01 00:00:00 UTC on the wall clock; negative before 1970.
std::int64_t wall_clock_nanos() noexcept;

}  // namespace platform

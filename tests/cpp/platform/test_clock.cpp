/*
 * Checks the monotonic clock against a known sleep and the wall clock against std::chrono, with
 * tolerances instead of exact values.
 */
#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(Clock, MonotonicAdvancesWithSleep) {
    std::uint64_t a = platform::monotonic_nanos();
    std::uint64_t am = platform::monotonic_millis();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::uint64_t b = platform::monotonic_nanos();
    EXPECT_GE(b - a, 19'000'000u);
    // The readings are unsigned, so a clock that ran backwards would wrap to a huge difference and
    // fail this bound.
    EXPECT_LT(b - a, 5'000'000'000u);
    EXPECT_GE(platform::monotonic_millis() - am, 19u);
}

TEST(Clock, WallClockMatchesTheSystemClock) {
    auto system =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::int64_t ours = platform::wall_clock_nanos();
    EXPECT_LT(std::abs(ours - system), 1'000'000'000);
    EXPECT_GT(ours, std::int64_t{1'600'000'000} * 1'000'000'000);  // after September 2020
}

}  // namespace

/*
 * Exercises futex waits and wakes on 32-bit words and on single bytes. The first tests need no
 * second thread and check the result: true when the value already differs, false when the timeout
 * runs out. The others park real threads, store a new value, wake them and join. Waiters loop on
 * the value, so an early return from a wait does no harm.
 */
#include "platform/futex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/clock.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Futex, WaitReturnsAtOnceWhenTheWordDiffers) {
    std::atomic<std::uint32_t> word{5};
    std::uint64_t start = platform::monotonic_nanos();
    EXPECT_TRUE(platform::futex_wait(word, 4, platform::WAIT_FOREVER));
    EXPECT_LT(platform::monotonic_nanos() - start, 500'000'000u);
}

TEST(Futex, WaitTimesOutAfterTheTimeout) {
    std::atomic<std::uint32_t> word{0};
    std::uint64_t start = platform::monotonic_nanos();
    EXPECT_FALSE(platform::futex_wait(word, 0, 30));
    // The timeout is in milliseconds: 30 must last at least 29,000,000 ns, which leaves 1 ms of
    // slack.
    EXPECT_GE(platform::monotonic_nanos() - start, 29'000'000u);
}

TEST(Futex, ByteWaitTimesOutAndSeesItsOwnByteOnly) {
    // The alignment puts all four bytes in one aligned 32-bit word, the unit a kernel futex
    // compares.
    alignas(4) std::atomic<std::int8_t> bytes[4] = {};
    bytes[2].store(-1);
    EXPECT_TRUE(platform::futex_wait(bytes[2], 0, 1000));  // differs: immediate
    EXPECT_FALSE(platform::futex_wait(bytes[2], -1, 20));  // equal: waits out the timeout
    // Byte 1 is still 0 although byte 2 of the same word holds -1, so this wait must time out and
    // not report a difference.
    EXPECT_FALSE(platform::futex_wait(bytes[1], 0, 20));
}

// A waiter blocked with no timeout is released by wake_one / wake_all after the store.
TEST(Futex, WakeOneAndWakeAllReleaseBlockedWaiters) {
    for (bool all : {false, true}) {
        std::atomic<std::uint32_t> word{0};
        std::atomic<int> done{0};
        constexpr int waiters = 3;
        std::thread threads[waiters];
        for (auto& t : threads) {
            t = std::thread([&] {
                while (word.load() == 0) platform::futex_wait(word, 0);
                done.fetch_add(1);
            });
        }
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(done.load(), 0);
        // The store has to precede the wake: a waiter that wakes and still reads 0 goes back to
        // waiting, with no timeout to free it.
        word.store(1);
        if (all) {
            platform::futex_wake_all(word);
        } else {
            // One call per waiter, since a single wake_one need not release all three.
            for (int i = 0; i < waiters; ++i) platform::futex_wake_one(word);
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(done.load(), waiters);
    }
}

// Parkers of neighbouring bytes share one kernel word: a wake of one byte must still reach the
// waiter of that byte even while the neighbour is also parked.
TEST(Futex, ByteWakeReachesItsWaiterBesideAParkedNeighbour) {
    alignas(4) std::atomic<std::int8_t> parkers[4] = {};
    parkers[0].store(-1);
    parkers[1].store(-1);
    std::atomic<bool> released[2] = {false, false};
    auto park = [&](int i) {
        while (parkers[i].load() == -1) platform::futex_wait(parkers[i], std::int8_t{-1});
        released[i].store(true);
    };
    std::thread a(park, 0), b(park, 1);
    std::this_thread::sleep_for(20ms);
    parkers[1].store(1);
    platform::futex_wake_one(parkers[1]);
    b.join();
    EXPECT_TRUE(released[1].load());
    // Byte 0 still holds -1, so its thread has to park again even if the wake for byte 1 disturbed
    // it.
    EXPECT_FALSE(released[0].load());
    parkers[0].store(1);
    platform::futex_wake_one(parkers[0]);
    a.join();
    EXPECT_TRUE(released[0].load());
}

TEST(Futex, UnsignedByteWaitAndWake) {
    alignas(4) std::atomic<std::uint8_t> flag{0};
    std::thread t([&] {
        while (flag.load() == 0) platform::futex_wait(flag, std::uint8_t{0});
    });
    std::this_thread::sleep_for(10ms);
    flag.store(1);
    platform::futex_wake_all(flag);
    t.join();
    EXPECT_EQ(flag.load(), 1);
}

}  // namespace

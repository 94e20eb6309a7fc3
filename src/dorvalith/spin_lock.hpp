// The byte spin lock of the shared pools. Critical sections are a handful of pointer moves, so a
// waiter spins with a processor pause and yields its time slice after every 64 pauses.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/spin_pause.hpp"
#include "platform/thread.hpp"

namespace dorvalith {

inline void spin_lock(std::atomic<std::uint8_t>& lock) noexcept {
    std::uint8_t expected = 0;
    if (lock.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
    unsigned pauses = 0;
    for (;;) {
        while (lock.load(std::memory_order_relaxed) != 0) {
            platform::spin_pause();
            if (++pauses == 64) {
                platform::yield_now();
                pauses = 0;
            }
        }
        expected = 0;
        if (lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
    }
}

// At most `attempts` tries, with a pause between them.
inline bool try_spin_lock(std::atomic<std::uint8_t>& lock, unsigned attempts) noexcept {
    for (unsigned i = 0; i < attempts; ++i) {
        std::uint8_t expected = 0;
        if (lock.load(std::memory_order_relaxed) == 0 &&
            lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
            return true;
        }
        platform::spin_pause();
    }
    return false;
}

inline void spin_unlock(std::atomic<std::uint8_t>& lock) noexcept { lock.store(0, std::memory_order_release); }

}  // namespace dorvalith

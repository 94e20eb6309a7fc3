#include "parvex/futex_mutex.hpp"

#include "platform/futex.hpp"
#include "platform/spin_pause.hpp"

namespace parvex {

void FutexMutex::lock_contended() noexcept {
    // A short spin first: the lock is held for a few instructions at a time.
    for (int spin = 0; spin < 100; ++spin) {
        std::uint32_t expected = 0;
        if (state_.load(std::memory_order_relaxed) == 0 && state_.compare_exchange_strong(expected, 1)) {
            return;
        }
        platform::spin_pause();
    }
    // Marking the lock contended (2) before sleeping makes the holder's unlock wake us. Taking it
    // with state 2 is conservative: an unlock may then wake a thread that finds no one waiting.
    while (state_.exchange(2) != 0) platform::futex_wait(state_, 2);
}

void FutexMutex::wake_one() noexcept { platform::futex_wake_one(state_); }

}  // namespace parvex

#include "parvex/parker.hpp"

#include "platform/futex.hpp"

namespace parvex {

void Parker::park() noexcept {
    // NOTIFIED -> EMPTY consumes a pending notification; EMPTY -> PARKED announces the sleep.
    if (state_.fetch_sub(1) == NOTIFIED) return;
    for (;;) {
        platform::futex_wait(state_, PARKED);
        std::uint32_t expected = NOTIFIED;
        if (state_.compare_exchange_strong(expected, EMPTY)) return;
        // Spurious wake-up: still PARKED.
    }
}

void Parker::unpark() noexcept {
    // A notification already waiting covers this one; reading it keeps the line shared.
    if (state_.load() == NOTIFIED) return;
    if (state_.exchange(NOTIFIED) == PARKED) platform::futex_wake_one(state_);
}

}  // namespace parvex

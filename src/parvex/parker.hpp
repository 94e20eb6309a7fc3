// The thread parker of a worker: a futex word with the states empty (0), notified (1) and parked
// (-1). A notification that arrives before the park is not lost: park then returns at once and
// consumes it.
#pragma once

#include <atomic>
#include <cstdint>

namespace parvex {

class Parker {
public:
    static constexpr std::uint32_t EMPTY = 0;
    static constexpr std::uint32_t NOTIFIED = 1;
    static constexpr std::uint32_t PARKED = 0xFFFFFFFFu;  // -1

    // Owner thread only: sleeps until notified (consuming the notification).
    void park() noexcept;
    // Any thread: leaves a notification, waking the owner if it is parked.
    void unpark() noexcept;

    std::uint32_t state() const noexcept { return state_.load(); }

private:
    std::atomic<std::uint32_t> state_{EMPTY};
};

}  // namespace parvex

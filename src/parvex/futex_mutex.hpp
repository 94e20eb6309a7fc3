// A small mutex on a futex word: 0 unlocked, 1 locked, 2 locked with waiters. Unlocking a
// contended lock wakes one waiter. Used where the executor needs a lock that a waiter can sleep
// on next to its own futex words (the deque's retired storages).
#pragma once

#include <atomic>
#include <cstdint>

namespace parvex {

class FutexMutex {
public:
    void lock() noexcept {
        std::uint32_t expected = 0;
        if (!state_.compare_exchange_strong(expected, 1)) [[unlikely]]
            lock_contended();
    }
    void unlock() noexcept {
        if (state_.exchange(0) == 2) [[unlikely]]
            wake_one();
    }

private:
    void lock_contended() noexcept;
    void wake_one() noexcept;

    std::atomic<std::uint32_t> state_{0};
};

// Scoped lock.
class FutexGuard {
public:
    explicit FutexGuard(FutexMutex& mutex) noexcept : mutex_(mutex) { mutex_.lock(); }
    ~FutexGuard() { mutex_.unlock(); }
    FutexGuard(const FutexGuard&) = delete;
    FutexGuard& operator=(const FutexGuard&) = delete;

private:
    FutexMutex& mutex_;
};

}  // namespace parvex

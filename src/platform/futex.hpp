// Wait-on-address for the blocking waits of the executor and the allocator's decay thread.
//
// A waiter sleeps while a word still holds the value it expects; a waker changes the word first
// and then wakes. Every wait may return spuriously (a signal, a change of a neighbouring byte, a
// wake meant for another waiter of the same word), so callers re-check their condition in a loop.
// Words must be process-private memory; the waits use the kernel's private futex queues.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// A timeout of this many milliseconds (or any wait given it) never expires.
inline constexpr std::uint32_t WAIT_FOREVER = 0xFFFFFFFFu;

// Blocks while `word` holds `expected`, for at most `timeout_ms` milliseconds (WAIT_FOREVER: no
// limit). Returns false only when the timeout expired; true when woken, when the word did not hold
// `expected` on entry, or on a spurious return.
bool futex_wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                std::uint32_t timeout_ms = WAIT_FOREVER) noexcept;
// Wakes one waiter of `word` (if any).
void futex_wake_one(const std::atomic<std::uint32_t>& word) noexcept;
// Wakes every waiter of `word`.
void futex_wake_all(const std::atomic<std::uint32_t>& word) noexcept;

// Byte-sized parkers (for example a thread parker with states 0, 1 and -1). The kernel only waits
// on aligned 32-bit words, so a byte waits on the word that contains it: the wait returns when any
// byte of that word changes, and waking a byte wakes every waiter of the containing word, so that
// a wake can never be taken by the waiter of a neighbouring byte. Same return values as above.
bool futex_wait(const std::atomic<std::int8_t>& byte, std::int8_t expected,
                std::uint32_t timeout_ms = WAIT_FOREVER) noexcept;
bool futex_wait(const std::atomic<std::uint8_t>& byte, std::uint8_t expected,
                std::uint32_t timeout_ms = WAIT_FOREVER) noexcept;
void futex_wake_one(const std::atomic<std::int8_t>& byte) noexcept;
void futex_wake_one(const std::atomic<std::uint8_t>& byte) noexcept;
void futex_wake_all(const std::atomic<std::int8_t>& byte) noexcept;
void futex_wake_all(const std::atomic<std::uint8_t>& byte) noexcept;

}  // namespace platform

// Linux futexes (FUTEX_WAIT / FUTEX_WAKE on private 32-bit words).
#include "platform/futex.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace platform {
namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == 4 && sizeof(std::atomic<std::uint8_t>) == 1);

// FUTEX_WAIT takes a relative CLOCK_MONOTONIC timeout; null means no limit.
bool wait_on_word(const void* address, std::uint32_t expected, std::uint32_t timeout_ms) noexcept {
    timespec relative{};
    timespec* timeout = nullptr;
    if (timeout_ms != WAIT_FOREVER) {
        relative.tv_sec = static_cast<time_t>(timeout_ms / 1000u);
        relative.tv_nsec = static_cast<long>(timeout_ms % 1000u) * 1000000L;
        timeout = &relative;
    }
    long rc = syscall(SYS_futex, address, FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
    return !(rc == -1 && errno == ETIMEDOUT);
}

void wake_word(const void* address, int count) noexcept {
    syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// The aligned 32-bit word that holds the byte at `address`. It lies in the same page as the byte,
// so reading it cannot fault; the kernel compares the whole word.
const std::uint32_t* containing_word(const void* address) noexcept {
    return reinterpret_cast<const std::uint32_t*>(reinterpret_cast<std::uintptr_t>(address) & ~std::uintptr_t{3});
}

// Reads the containing word as a whole, neighbouring bytes included: deliberately outside the
// byte's object, which the sanitizers are told not to check here.
__attribute__((no_sanitize("address", "thread"))) bool wait_on_byte(const void* address, std::uint8_t expected,
                                                                    std::uint32_t timeout_ms) noexcept {
    const std::uint32_t* word = containing_word(address);
    std::uint32_t current = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    unsigned shift = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address) & 3u) * 8u;
    if (static_cast<std::uint8_t>(current >> shift) != expected) return true;
    return wait_on_word(word, current, timeout_ms);
}

}  // namespace

bool futex_wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected, std::uint32_t timeout_ms) noexcept {
    return wait_on_word(&word, expected, timeout_ms);
}
void futex_wake_one(const std::atomic<std::uint32_t>& word) noexcept { wake_word(&word, 1); }
void futex_wake_all(const std::atomic<std::uint32_t>& word) noexcept { wake_word(&word, INT_MAX); }

bool futex_wait(const std::atomic<std::int8_t>& byte, std::int8_t expected, std::uint32_t timeout_ms) noexcept {
    return wait_on_byte(&byte, static_cast<std::uint8_t>(expected), timeout_ms);
}
bool futex_wait(const std::atomic<std::uint8_t>& byte, std::uint8_t expected, std::uint32_t timeout_ms) noexcept {
    return wait_on_byte(&byte, expected, timeout_ms);
}
void futex_wake_one(const std::atomic<std::int8_t>& byte) noexcept { wake_word(containing_word(&byte), INT_MAX); }
void futex_wake_one(const std::atomic<std::uint8_t>& byte) noexcept { wake_word(containing_word(&byte), INT_MAX); }
void futex_wake_all(const std::atomic<std::int8_t>& byte) noexcept { wake_word(containing_word(&byte), INT_MAX); }
void futex_wake_all(const std::atomic<std::uint8_t>& byte) noexcept { wake_word(containing_word(&byte), INT_MAX); }

}  // namespace platform

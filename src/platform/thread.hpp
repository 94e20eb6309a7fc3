// Threads of the runtime: creation with a name and the standard 2 MiB stack, join, yield, and the
// identity of the calling thread.
//
// The kernel keeps only 15 bytes of a thread's name (what debuggers and `ps` show); the full name
// given to `spawn_thread` is kept in our own per-thread record and returned by
// `current_thread_name`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The stack every runtime thread gets (reserved and committed up front on Linux).
inline constexpr std::size_t THREAD_STACK_SIZE = 0x200000;
// Longest name the kernel keeps for a thread (without the terminator).
inline constexpr std::size_t KERNEL_THREAD_NAME_MAX = 15;

// Why a thread could not be created: the operating-system error number.
struct ThreadError {
    int code = 0;
    // Debug rendering, for example `Os { code: 11, message: "Resource temporarily unavailable" }`.
    std::string debug() const;
};

// A started thread. Exactly one of `join_thread` or `detach_thread` must be called on it.
struct Thread {
    unsigned long native = 0;  // pthread_t
    bool joinable = false;
    std::string name;
};

// Starts `body` on a new thread named `name` with a THREAD_STACK_SIZE stack. The kernel name is
// the first 15 bytes of `name`; the full name is visible through `current_thread_name` inside.
std::expected<Thread, ThreadError> spawn_thread(std::string_view name, std::move_only_function<void()> body);
// Waits for the thread to end. Returns false when the handle was not joinable.
bool join_thread(Thread& thread) noexcept;
// Lets the thread run on without a join; its resources are freed when it ends.
void detach_thread(Thread& thread) noexcept;

// Gives up the rest of the calling thread's time slice.
void yield_now() noexcept;

// The kernel's id of the calling thread (never 0). Ids are reused after a thread ends.
std::uint64_t current_thread_id() noexcept;

// The full name the calling thread was started with by `spawn_thread`; empty for other threads.
std::string_view current_thread_name() noexcept;

}  // namespace platform

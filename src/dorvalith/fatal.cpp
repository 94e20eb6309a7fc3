/*
 * Ends the process through an abort, with or without a message first.
 */
#include "dorvalith/fatal.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/stop.hpp"

namespace dorvalith {

void fatal(const char* message) noexcept { platform::abort_with_message(message); }

void fatal_corruption() noexcept { std::abort(); }

void allocation_failure(std::size_t size, std::size_t /*align*/) noexcept {
    // A stack buffer keeps the message itself out of the allocator that just failed.
    char message[96];
    std::snprintf(message, sizeof message, "memory allocation of %zu bytes failed", size);
    fatal(message);
}

}  // namespace dorvalith

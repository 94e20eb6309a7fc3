// Environment variables read into a fixed 32-byte buffer, with the contract of the allocator's
// configuration: a value counts only when it and its terminator fit the buffer.
#pragma once

#include <cstddef>

namespace platform {

inline constexpr std::size_t ENV_BUFFER_SIZE = 32;

// Reads variable `name`. Returns 0 when it is absent or empty; the value's length n when
// n < ENV_BUFFER_SIZE, with the value and a terminator copied into `buffer`; otherwise the size a
// buffer would need (n + 1 > ENV_BUFFER_SIZE) with nothing copied. The bytes are returned as the
// environment holds them (no decoding).
std::size_t read_env(const char* name, char (&buffer)[ENV_BUFFER_SIZE]) noexcept;

}  // namespace platform

// getenv into a bounded buffer.
#include "platform/env.hpp"

#include <cstdlib>
#include <cstring>

namespace platform {

std::size_t read_env(const char* name, char (&buffer)[ENV_BUFFER_SIZE]) noexcept {
    const char* value = std::getenv(name);
    if (value == nullptr) return 0;
    std::size_t length = std::strlen(value);
    if (length == 0) return 0;
    // The terminator needs a byte too: 31 characters fit the 32-byte buffer, while 32 characters
    // return 33 and leave the buffer untouched.
    if (length + 1 > ENV_BUFFER_SIZE) return length + 1;
    std::memcpy(buffer, value, length + 1);
    return length;
}

}  // namespace platform

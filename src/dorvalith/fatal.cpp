#include "dorvalith/fatal.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dorvalith {
namespace {

// write(2) directly: no buffering and no allocation on the way out.
void write_line(const char* text) noexcept {
    std::size_t length = std::strlen(text);
    while (length > 0) {
        ssize_t written = ::write(2, text, length);
        if (written <= 0) break;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
    (void)!::write(2, "\n", 1);
}

}  // namespace

void fatal(const char* message) noexcept {
    write_line(message);
    std::abort();
}

void fatal_corruption() noexcept { std::abort(); }

void allocation_failure(std::size_t size, std::size_t /*align*/) noexcept {
    char message[96];
    std::snprintf(message, sizeof message, "memory allocation of %zu bytes failed", size);
    fatal(message);
}

}  // namespace dorvalith

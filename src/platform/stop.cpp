/*
 * Writes last words straight to descriptor 2 before aborting, and renders text with escapes for
 * use inside messages. The prefix, the message and the closing line feed go through write_all one
 * after another, while quote_debug stands apart and builds its result in a string.
 */
#include "platform/stop.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

void write_all(std::string_view text) noexcept {
    const char* p = text.data();
    std::size_t length = text.size();
    while (length > 0) {
        const ssize_t written = ::write(2, p, length);
        // A write may accept only part of the text, so the loop advances by what was taken; an
        // error or a zero ends it.
        if (written <= 0) break;
        p += written;
        length -= static_cast<std::size_t>(written);
    }
}

}  // namespace

void abort_with_message(std::string_view message, std::string_view prefix) noexcept {
    write_all(prefix);
    write_all(message);
    write_all("\n");
    std::abort();
}

std::string quote_debug(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    char escaped[16];
                    std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace platform

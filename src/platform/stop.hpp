// The stops every layer shares: the base of the internal-defect stops, the process stop, and the
// debug quoting of texts inside stop messages.
//
// An internal-defect stop unwinds to the Python boundary, which turns it into the module's
// internal-error exception; each layer derives its own stop type from `DefectStop` (the array
// library's `InternalStop`, the executor's `ExecutorStop`, the topology's `TopologyStop`) so that a
// stop says where it was raised. A process stop is for conditions the process cannot go on from
// (a corrupted allocator structure): it writes one line to standard error and aborts.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace platform {

class DefectStop : public std::exception {
public:
    explicit DefectStop(std::string message, std::exception_ptr cause = nullptr)
        : message_(std::move(message)), cause_(std::move(cause)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    // The exception this stop stands for, if any (a failed loop body behind an executor stop).
    const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    std::string message_;
    std::exception_ptr cause_;
};

// Writes `prefix`, `message` and a line feed to standard error with write(2) (no buffering, no
// allocation on the way out), then aborts.
[[noreturn]] void abort_with_message(std::string_view message, std::string_view prefix = {}) noexcept;

// `text` in debug form: in double quotes, with quotes, backslashes and control characters escaped
// (\n, \r, \t, and \u{X} for the others).
std::string quote_debug(std::string_view text);

}  // namespace platform

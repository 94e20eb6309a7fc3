// The executor's internal-defect stop.
//
// The executor sits below the array library and cannot use its stop type, so it has its own:
// `ExecutorStop`, a std::exception whose what() is the exact stop message ("invariant: ...", or a
// loop's "parvex global executor: for_each_index_with: SpawnFailed(Panicked)"). The Python
// boundary turns it into the module's internal-error exception like every other stop.
//
// When a loop stops because its body failed, the stop carries the body's own exception as its
// cause, so the original failure is not lost behind the loop's message.
#pragma once

#include <exception>
#include <string>

namespace parvex {

class ExecutorStop : public std::exception {
public:
    explicit ExecutorStop(std::string message, std::exception_ptr cause = nullptr)
        : message_(std::move(message)), cause_(std::move(cause)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    // The exception of the failed loop body, if the stop stands for one.
    const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    std::string message_;
    std::exception_ptr cause_;
};

// Out of line so that the checks on the hot paths stay short.
[[noreturn]] void stop(std::string message, std::exception_ptr cause = nullptr);

// Shorthand for "this must hold, or it is a defect".
inline void check(bool condition, const char* message) {
    if (!condition) [[unlikely]]
        stop(message);
}

}  // namespace parvex

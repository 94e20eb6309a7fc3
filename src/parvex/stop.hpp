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

#include "platform/stop.hpp"

namespace parvex {

// cause(): the exception of the failed loop body, if the stop stands for one.
class ExecutorStop : public platform::DefectStop {
public:
    using DefectStop::DefectStop;
};

// Out of line so that the checks on the hot paths stay short.
[[noreturn]] void stop(std::string message, std::exception_ptr cause = nullptr);

// Shorthand for "this must hold, or it is a defect".
inline void check(bool condition, const char* message) {
    if (!condition) [[unlikely]]
        stop(message);
}

}  // namespace parvex

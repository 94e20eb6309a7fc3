// Internal-defect stops: the one mechanism for conditions that only a defect inside ruva can cause.
//
// A stop unwinds as an `InternalStop` carrying its message; the Python boundary turns it into the
// module's `InternalError` (a BaseException subclass). Nothing below the boundary catches it.
// Storage that cannot be allocated is not a defect: it throws platform::AllocationFailure
// (buffer.hpp), which the boundary raises as MemoryError.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/stop.hpp"

namespace ruva {

class InternalStop : public platform::DefectStop {
public:
    using DefectStop::DefectStop;
};

// Raises an internal-defect stop. Kept out of line so callers' hot paths stay short.
[[noreturn]] void stop(std::string message);

// A length precondition of a slice kernel: "TEXT (left: A, right: B)".
[[noreturn]] void stop_length_mismatch(std::string_view text, std::size_t left, std::size_t right);

// A raw position read outside its storage: "index out of bounds: the len is L but the index is P".
[[noreturn]] void stop_out_of_bounds(std::size_t len, std::ptrdiff_t position);

// Shorthand for "this must hold, or it is a defect".
inline void check(bool condition, const char* message) {
    if (!condition) [[unlikely]]
        stop(message);
}

}  // namespace ruva

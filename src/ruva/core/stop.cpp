/*
 * Turns defect details into message text and throws it as InternalStop, so control never returns
 * to the failed computation.
 */
#include "ruva/core/stop.hpp"

namespace ruva {

void stop(std::string message) { throw InternalStop(std::move(message)); }

void stop_length_mismatch(std::string_view text, std::size_t left, std::size_t right) {
    std::string message(text);
    message += " (left: " + std::to_string(left) + ", right: " + std::to_string(right) + ")";
    throw InternalStop(std::move(message));
}

// Signed position keeps underruns readable: -1 with len 6 prints "index is -1", not a huge
// unsigned number.
void stop_out_of_bounds(std::size_t len, std::ptrdiff_t position) {
    throw InternalStop("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
                       std::to_string(position));
}

}  // namespace ruva

// What the contiguous slice kernels of every form report, and when their elementwise outputs
// bypass the caches. The kernels themselves are reached through the dispatch table (kernels.hpp).
//
// Lengths are checked before anything is read or written; on an error nothing is written.
#pragma once

#include <cstddef>
#include <expected>

namespace sabrik {

enum class VectorOpError : int {
    LengthMismatch = 0,  // the two inputs (for axpy: x and out) differ in length
    OutputTooShort = 3,  // the output is shorter than the inputs
};

using VectorOpStatus = std::expected<void, VectorOpError>;

// Elementwise outputs of at least this many elements (2^21) are written with non-temporal stores
// by the vector forms.
inline constexpr std::size_t STREAM_THRESHOLD = 2097152;

}  // namespace sabrik

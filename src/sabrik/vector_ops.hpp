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

// Whether `count` slices of n elements, ldb apart from the start of b, lie inside b's `b_len`
// (the refusal of `dots`).
constexpr bool dots_fit(std::size_t n, std::size_t b_len, std::size_t ldb, std::size_t count) noexcept {
    if (count == 0) return true;
    if (b_len < n) return false;
    return count == 1 || ldb == 0 || count - 1 <= (b_len - n) / ldb;
}

// Whether the w rows of n columns of u, ldu apart (ldu ≥ n), lie inside u's `u_len`, and the
// coefficients of rows 1..w−1 (row k reads c[k·ldc, k·ldc + k)) inside c's `c_len` (the refusal
// of `forward_sums`).
constexpr bool forward_sums_fit(std::size_t c_len, std::size_t ldc, std::size_t u_len, std::size_t ldu, std::size_t w,
                                std::size_t n) noexcept {
    if (w <= 1 || n == 0) return true;
    const std::size_t last = w - 1;
    const bool u_fits = ldu >= n && u_len >= n && (u_len - n) / ldu >= last;
    const bool c_fits = c_len >= last && (ldc == 0 || (c_len - last) / ldc >= last);
    return u_fits && c_fits;
}

// Whether `count` rows of `width` elements, `stride` apart from the start of rows, lie inside its
// `rows_len` (the refusal of `subtract_scaled_rows`).
constexpr bool subtract_rows_fit(std::size_t rows_len, std::size_t stride, std::size_t count,
                                 std::size_t width) noexcept {
    if (count == 0 || width == 0) return true;
    if (rows_len < width) return false;
    return count == 1 || (stride != 0 && count - 1 <= (rows_len - width) / stride);
}

}  // namespace sabrik

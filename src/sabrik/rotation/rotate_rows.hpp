// Plane rotations of matrix rows, float64: `rotate_rows` applies a sequence of rotations
// (p, q, c, s), in order, to the rows of a row-major matrix:
//
//   row_p ← c·row_p + s·row_q,   row_q ← c·row_q − s·row_p
//
// each product and each sum rounded on its own (no fused operations), so every form gives the
// same bits as the plain loop. Every column evolves independently, so the forms work strip by
// strip of columns, each strip staying in registers and the first-level cache for the whole
// sequence; a row that the next rotation touches again stays in registers between the two (the
// chains of the bidiagonal QR iteration rotate rows (i, i+1), (i+1, i+2), …).
//
// `rotate_rows_wide` gives the same bits in strips of twice the columns where the width allows,
// which spreads each rotation's own work (its loads, broadcasts and chain decisions) over more
// columns; the SVD's rotation flushes use it for factors below 256 rows.
//
// Three forms, each in its own translation unit with its own flags: 512-bit (AVX-512F), 256-bit
// (AVX2 with FMA; no fused operation is used) and portable; callers reach them through the
// dispatch table (kernels.hpp, `ElementKernels<double>::rotate_rows` and `rotate_rows_wide`).
//
// Sizes are checked before anything is read or written (rotate_rows_fit): a refused call changes
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

namespace sabrik {

struct RowRotation {
    std::uint32_t p;
    std::uint32_t q;
    double c;
    double s;
};

enum class RotateError : int { SizesRefused = 1 };
using RotateStatus = std::expected<void, RotateError>;

// Whether the call may touch `data`: width ≤ stride; rows > 0 with (rows−1)·stride + width not
// overflowing and within data; every rotation names two different rows below `rows`.
inline bool rotate_rows_fit(std::span<const RowRotation> seq, std::size_t data_len, std::size_t rows,
                            std::size_t stride, std::size_t width) noexcept {
    if (width > stride) return false;
    if (rows == 0) return seq.empty();
    std::size_t last = 0, end = 0;
    if (__builtin_mul_overflow(rows - 1, stride, &last) || __builtin_add_overflow(last, width, &end)) return false;
    if (end > data_len) return false;
    for (const RowRotation& r : seq)
        if (r.p >= rows || r.q >= rows || r.p == r.q) return false;
    return true;
}

}  // namespace sabrik

// GEMV kernels, float64: `gemv` (y += A·x) and `gemv_transpose` (y += Aᵀ·x) over a row-major
// matrix A of `rows` × `cols` entries whose row i starts at a[i·stride]. Both accumulate into y;
// a caller that wants a plain product clears y first. They are the inner loops of the values-only
// bidiagonal reduction, which multiplies a Householder vector with the remaining matrix in both
// directions.
//
// Three forms, each in its own translation unit compiled with its own flags: 512-bit (AVX-512F,
// W = 8 lanes), 256-bit (AVX2 with FMA, W = 4) and portable; callers reach them through the
// dispatch table (kernels.hpp, `ElementKernels<double>::gemv` and `gemv_transpose`).
//
// Orders that are part of the contract:
//   gemv, vector forms:  per row one W-lane accumulator from +0.0; lane l takes fma(a[i, j], x[j])
//                        for the columns j ≡ l (mod W) in ascending j; the last cols mod W columns
//                        are one zero-filled masked vector fused into the same lanes; the lanes are
//                        summed by halving (upper half into lower half) and y[i] = sum + y[i].
//   gemv, portable:      per row an even and an odd running fma sum from +0.0 (columns 0, 2, 4, …
//                        and 1, 3, 5, …; an odd last column goes to the even sum);
//                        y[i] = (even + odd) + y[i].
//   gemv_transpose:      y[j] = fma(x[i], a[i, j], y[j]) for i = 0, 1, …, rows−1 in every form, so
//                        all three forms give the same bits.
//
// Sizes are checked before anything is read or written (gemv_sizes_fit); a refused call changes
// nothing. rows = 0 or cols = 0 leaves y unchanged.
#pragma once

#include <cstddef>
#include <expected>
#include <span>

namespace sabrik {

enum class GemvError : int { SizesRefused = 1 };
using GemvStatus = std::expected<void, GemvError>;

// Whether a call may touch a, x and y: stride ≥ cols; when rows > 0, (rows−1)·stride + cols does
// not overflow and fits in a; x covers the summed index (cols for gemv, rows for the transpose)
// and y the produced one (rows for gemv, cols for the transpose).
inline bool gemv_sizes_fit(std::size_t a_len, std::size_t x_len, std::size_t y_len, std::size_t rows, std::size_t cols,
                           std::size_t stride, bool transpose) noexcept {
    if (stride < cols) return false;
    if (rows > 0) {
        std::size_t last_row = 0, end = 0;
        if (__builtin_mul_overflow(rows - 1, stride, &last_row)) return false;
        if (__builtin_add_overflow(last_row, cols, &end) || end > a_len) return false;
    }
    const std::size_t x_need = transpose ? rows : cols;
    const std::size_t y_need = transpose ? cols : rows;
    return x_len >= x_need && y_len >= y_need;
}

// The two passes of a step of the values-only bidiagonal reduction over the columns t < cols of a
// column-major block (column t at a[t·stride], `len` entries each), one call each instead of
// kernel calls per column:
//   `values_left`: column t becomes col[i] = fma(w[t], z[i], col[i]) for i < len (the left
//       rank-one update; skipped when w is empty), then y[i] = fma(x[t], col[1 + i], y[i]) for
//       i < len − 1 (the right product, gemv_transpose's arithmetic; skipped when x is empty), so
//       each y entry takes the columns in ascending t.
//   `values_right`: column t becomes col[i] = fma(x[t], u[i], col[i]) for i < len (the right
//       rank-one update), then, when z is not empty, y[t] = (the form's `gemv` row product of the
//       new column with z) + y[t].
// Every entry gets exactly the operations of the rank-one and GEMV kernels it stands for, in their
// order, so the bits are theirs.
//
// Sizes are checked before anything is touched (values_left_fits, values_right_fits); a refused
// call changes nothing.
// The vectors must not overlap the block.
inline bool values_block_fits(std::size_t a_len, std::size_t cols, std::size_t len, std::size_t stride) noexcept {
    if (stride < len) return false;
    if (cols == 0) return true;
    std::size_t last = 0, end = 0;
    if (__builtin_mul_overflow(cols - 1, stride, &last) || __builtin_add_overflow(last, len, &end)) return false;
    return end <= a_len;
}

// Left pass: w empty or ≥ cols entries, and then z ≥ len; x empty or ≥ cols, and then y ≥ len − 1.
inline bool values_left_fits(std::size_t a_len, std::size_t cols, std::size_t len, std::size_t stride,
                             std::size_t w_len, std::size_t z_len, std::size_t x_len, std::size_t y_len) noexcept {
    if (!values_block_fits(a_len, cols, len, stride)) return false;
    if (w_len != 0 && (w_len < cols || z_len < len)) return false;
    if (x_len != 0 && (x_len < cols || (len > 0 && y_len < len - 1))) return false;
    return true;
}

// Right pass: x ≥ cols and u ≥ len; z empty or ≥ len, and then y ≥ cols.
inline bool values_right_fits(std::size_t a_len, std::size_t cols, std::size_t len, std::size_t stride,
                              std::size_t x_len, std::size_t u_len, std::size_t z_len, std::size_t y_len) noexcept {
    if (!values_block_fits(a_len, cols, len, stride)) return false;
    if (x_len < cols || u_len < len) return false;
    if (z_len != 0 && (z_len < len || y_len < cols)) return false;
    return true;
}

// The first pass of a reflector's generator over a vector r of `cols` entries: the largest
// magnitude, from +0.0 as by largest = std::max(largest, |r_t|) (a NaN is passed over; the
// maximum is the same in any order), and σ = Σ_{t ≥ 1} r_t², each square rounded, added one by
// one in index order from +0.0.
struct GeneratorSums {
    double largest;
    double sigma;
};

// `values_product_next`: the right product of a step over columns that already carry its left
// update, then the next column from it: p_i = Σ_t fma(x[t], col_t[1 + i], ·) over t ascending from
// +0.0 (gemv_transpose's arithmetic, as values_left without w), y[i] = scale·p_i, then column 0
// becomes col_0[1 + i] = fma(x[0], y[i], col_0[1 + i]) (its right update: an axpy of y), for
// i < len − 1; `sums` receives the generator's first pass over (col_0[1], …, col_0[len − 1]).
// Row 0 is not touched. Sizes: x ≥ cols, y ≥ len − 1 (values_product_next_fits); cols = 0 or
// len < 2 changes nothing and gives sums of +0.0.
inline bool values_product_next_fits(std::size_t a_len, std::size_t cols, std::size_t len, std::size_t stride,
                                     std::size_t x_len, std::size_t y_len) noexcept {
    if (!values_block_fits(a_len, cols, len, stride)) return false;
    return x_len >= cols && (len == 0 || y_len >= len - 1);
}

// `values_right_left`: the right pass of a step and the left update of the next step in one pass
// over each column, whose entries stay in registers between the two when they fit: column t
// becomes col[i] = fma(x[t], u[i], col[i]) for i < len (values_right's update); then
// w_t = scale·(p_t + 0.0) with p_t the form's `gemv` row product of the new column with z (the
// product into a zeroed y, then scaled); then col[i] = fma(w_t, z[i], col[i]) for i < len (the
// rank-one kernel's left update with w as its w). With z[0] = 1, row 0 becomes the plain sum
// w_t + col[0]. The new row 0 goes to r[t] as well, and `sums` receives the generator's first pass
// over r. Sizes: x and r ≥ cols, u and z ≥ len (values_right_left_fits); cols = 0 or len = 0
// changes nothing and gives sums of +0.0.
inline bool values_right_left_fits(std::size_t a_len, std::size_t cols, std::size_t len, std::size_t stride,
                                   std::size_t x_len, std::size_t u_len, std::size_t z_len,
                                   std::size_t r_len) noexcept {
    if (!values_block_fits(a_len, cols, len, stride)) return false;
    return x_len >= cols && r_len >= cols && u_len >= len && z_len >= len;
}

}  // namespace sabrik

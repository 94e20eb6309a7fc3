// LU factorization with partial (row) pivoting: P·A = L·U for a square matrix A, and the solve,
// inverse and determinant built on it.
//
// Result: `factors` (n×n row-major) holds U on and above the diagonal and the multipliers of L
// strictly below it (L has an implicit unit diagonal); `perm[i]` is the index in A of the row that
// ends at position i, so (P·A)[i] = A[perm[i]]; `sign` (+1 or −1) is the parity of the row
// exchanges. Every diagonal entry of U is non-zero (an exactly zero pivot column is an error) and
// every multiplier has magnitude at most 1 (the pivot is the largest candidate of its column).
//
// Two methods compute the factors: column by column (lu/eliminate.hpp), and in panels of
// LU_PANEL columns whose trailing update is one accumulating matrix product (lu/decompose.cpp).
// Which one runs depends only on the order n, never on the machine, so a given n gives the same
// bits wherever the instruction set is the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ruva/core/array.hpp"
#include "ruva/linalg/row_split.hpp"

namespace ruva::linalg {

struct Lu {
    Array<double, 2> factors;
    Array<std::uint64_t, 1> perm;
    std::int8_t sign;
};

enum class LuMethod { Unblocked, Blocked };

// Panel width of the blocked method.
inline constexpr std::size_t LU_PANEL = 64;

// The smallest order factorized in panels: where the blocked method became faster than the
// column-by-column one on the reference machine (see docs/linear-algebra.md). A fixed order rather
// than a cache size, so that the choice, and with it every result bit, is the same on every host.
inline constexpr std::size_t LU_BLOCKED_MIN_ORDER = 192;

constexpr LuMethod lu_method_for(std::size_t n) noexcept {
    return n >= LU_BLOCKED_MIN_ORDER ? LuMethod::Blocked : LuMethod::Unblocked;
}

// Checks, in order: square shape (ShapeMismatch {lhs: [r, c], rhs: [r, r]}), no NaN/infinity in
// any entry (before any elimination), then a non-zero pivot in every column.
Result<Lu> lu_decompose(const ArrayView<double, 2>& a);
// The same with the method given (tests force each method at any order with it).
Result<Lu> lu_decompose_with(const ArrayView<double, 2>& a, LuMethod method);

// x ← the solution of L·U·x = x, where x already holds P·b: forward substitution with the unit L,
// then back substitution with U, each entry from one dot product over the finished entries.
void lu_solve_in_place(const Lu& lu, std::span<double> x);

// The n-vector x with A·x = b. Factorization errors come first; then b's length must be n
// (ShapeMismatch {lhs: [len b], rhs: [n]}).
Result<Array<double, 1>> lu_solve(const ArrayView<double, 2>& a, const ArrayView<double, 1>& b);

// A⁻¹, column i being the solve for the i-th unit vector; blocks of 64 columns are split over
// `split` (the same bits on any thread count). A singular matrix is an error.
Result<Array<double, 2>> lu_inverse(const ArrayView<double, 2>& a, const RowSplit& split = RowSplit::global());

// det A = sign·U[0, 0]·U[1, 1]·…·U[n−1, n−1], multiplied in ascending order starting from ±1.0; 1.0
// for n = 0. A singular matrix (an exactly zero pivot column) has determinant 0.0; the other
// factorization errors are returned.
Result<double> lu_determinant(const ArrayView<double, 2>& a);

}  // namespace ruva::linalg

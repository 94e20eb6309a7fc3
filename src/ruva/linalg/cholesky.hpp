// Cholesky factorization A = L·Lᵀ of a symmetric positive-definite matrix, and the solve and
// inverse built on it.
//
// Result: L, n×n row-major, lower triangular with exact zeros above the diagonal and a strictly
// positive diagonal. The factorization is the unblocked row-by-row form (each entry of row i is
// finished before the next one) and reads only the lower triangle of A: whatever lies above the
// diagonal is ignored, symmetry is never checked.
#pragma once

#include <span>

#include "ruva/core/array.hpp"
#include "ruva/linalg/row_split.hpp"
#include "ruva/linalg/work_matrix.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {

// Checks, in order: square shape, no NaN/infinity in any of the n² entries (including the ignored
// upper triangle), then a positive pivot at every row. Large columns are split over `split`'s
// executor; the bits do not depend on it.
Result<Array<double, 2>> cholesky_decompose(const ArrayView<double, 2>& a, const RowSplit& split = RowSplit::global());

// x ← the solution of L·Lᵀ·x = x: forward substitution with dot products over the finished
// prefix, then back substitution with Lᵀ subtracting x[k]·L[k, i] for k ascending.
void cholesky_solve_in_place(const Array<double, 2>& factor, std::span<double> x);

// The n-vector x with A·x = b. Factorization errors come first; then b's length must be n
// (ShapeMismatch {lhs: [len b], rhs: [n]}).
Result<Array<double, 1>> cholesky_solve(const ArrayView<double, 2>& a, const ArrayView<double, 1>& b,
                                        const RowSplit& split = RowSplit::global());

// A⁻¹, column i being the solution for the i-th unit vector (not symmetrised afterwards).
Result<Array<double, 2>> cholesky_inv(const ArrayView<double, 2>& a, const RowSplit& split = RowSplit::global());

// The inverse from the n×n row-major factor l with the kernel table given (tests run it with every
// instruction-set form of the dot product): column c is `cholesky_solve_in_place` of e_c, bit for
// bit, computed with `kernels`. Strips of columns are split over `split`.
WorkMatrix inverse_from_factor(const double* l, std::size_t n, const sabrik::ElementKernels<double>& kernels,
                               const RowSplit& split = {});

}  // namespace ruva::linalg

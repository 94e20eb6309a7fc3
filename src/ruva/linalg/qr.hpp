// Householder QR factorization A = Q·R of an m×n matrix with m ≥ n.
//
// Result: Q (m×m, orthogonal, Q = H₀·H₁·…·H_{n−1}) and R (m×n, upper triangular, rows n.. zero).
// Column k's reflector maps W[k..m−1, k] onto β·e₁ with β = −√s for a positive diagonal entry and
// +√s otherwise (a zero diagonal entry gives +√s). Matrices of fewer than 192 columns are one
// panel; from 192 columns on the columns go in panels of 32, each panel's reflectors reaching the
// columns to its right at once as a block reflector through the matrix product.
//
// A column that is exactly zero from the diagonal down is an error (the factorization has no
// pivoting to move it away). Each column is multiplied by the power of two that brings its largest
// magnitude near 1 before its reflector is built, and a matrix whose largest entry is close to the
// overflow threshold or to the subnormal range is first multiplied by a power of two as a whole
// (R is multiplied back). Both scalings are exact and change no bit of a computation that neither
// over- nor underflows without them; they keep every computation from doing so.
#pragma once

#include "ruva/core/array.hpp"
#include "ruva/linalg/row_split.hpp"

namespace ruva::linalg {

struct Qr {
    Array<double, 2> q;
    Array<double, 2> r;
};

// Checks, in order: m ≥ n (ShapeMismatch {lhs: [m, n], rhs: [n, n]}), no NaN/infinity. Q's
// accumulation shares its independent columns among the threads of `split` from a measured order;
// the bits do not depend on it.
Result<Qr> qr(const ArrayView<double, 2>& a, const RowSplit& split = RowSplit::global());

}  // namespace ruva::linalg

// Householder QR with column pivoting: A·P = Q·R for an m×n matrix of any shape.
//
// Result: Q (m×m, orthogonal, Q = H₀·H₁·…·H_{r−1}), R (m×n, zeros strictly below the diagonal),
// perm (n indices: column k of A·P is column perm[k] of A) and the numerical rank r ≤ min(m, n).
// Step k brings forward the remaining column of largest norm (the first among equals), using
// norms downdated from step to step and recomputed from the data once cancellation has eaten half
// their digits (remaining/reference ≤ 2^(−26.5)). The pivot column's norm is always recomputed
// before the rank test: the factorization stops at the first step whose column norm is at most
// 1e-12 times the largest initial column norm, leaving the remaining block of R unreduced. Rank
// deficiency is therefore never an error.
//
// Cost: about 4·m·n·r − 2·(m + n)·r² + 4·r³/3 flops for R and 4·m²·r − 2·m·r² for Q, one step at a
// time: the next pivot depends on the norms updated by the whole current step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ruva/core/array.hpp"
#include "ruva/linalg/row_split.hpp"

namespace ruva::linalg {

struct ColPivQr {
    Array<double, 2> q;
    Array<double, 2> r;
    Array<std::uint64_t, 1> perm;
    std::size_t rank;
};

// The factorization of `a` as it stands. Fails only for a NaN or an infinity in `a`. Q's rows are
// shared among the threads of `split` from a measured order; the bits do not depend on it.
Result<ColPivQr> col_piv_qr_decompose(const ArrayView<double, 2>& a, const RowSplit& split = RowSplit::global());

// The factorization behind the Python function: `a` is first multiplied by the power of two 2^(−γ)
// that brings its largest magnitude into the window where no column's sum of squares over- or
// underflows, and R is multiplied back by 2^γ. Checks, in order: no NaN/infinity; the window exists
// for m rows (the two Overflow refusals of the scaling gate); R fits after the scaling back
// (Overflow "R entry exceeds the scalar range").
Result<ColPivQr> col_piv_qr(const ArrayView<double, 2>& a, const RowSplit& split = RowSplit::global());

}  // namespace ruva::linalg

// Hessenberg reduction: A = Q·H·Qᵀ for a square real A, by Householder reflections.
//
// Result: `q` (n×n, orthogonal) and `h` (n×n, upper Hessenberg: every entry below the first
// subdiagonal is exactly 0.0). Reflector p (p = 0..n−3) maps column p of the current matrix below
// the subdiagonal onto its subdiagonal entry; it is applied from the left to rows p+1..n−1 and from
// the right to every row of H and of Q, so Q = H₀·H₁·…·H_{n−3}. Cost: about 10/3·n³ flops for H and
// 2·n³ for Q. The Schur form and the general eigenvalues start from the same steps on their own
// working copy (without Q on the eigenvalue road).
#pragma once

#include "ruva/core/array.hpp"
#include "ruva/linalg/work_matrix.hpp"

namespace ruva::linalg {

struct HessenbergFactors {
    Array<double, 2> q;
    Array<double, 2> h;
};

// Checks, in order: square shape (ShapeMismatch {lhs: [r, c], rhs: [r, r]}); no NaN or infinity
// (StorageError "Hessenberg input contains a non-finite value").
Result<HessenbergFactors> hessenberg_reduce(const ArrayView<double, 2>& a);

// The reason text of the non-finite refusal, shared by the Schur and eigenvalue roads. Callers rely
// on it word for word.
inline constexpr const char* HESSENBERG_NON_FINITE = "Hessenberg input contains a non-finite value";

// Reduces the square working copy h in place; when q is given (the n×n identity on entry) it
// accumulates the reflectors as Q ← Q·H_p. Entries below the first subdiagonal end as exact zeros.
void reduce_to_hessenberg(WorkMatrix& h, WorkMatrix* q);

// The plain order of the same steps (a left application of the whole block, then the right
// applications row by row), kept as the reference the fast order is proven against.
void reduce_to_hessenberg_reference(WorkMatrix& h, WorkMatrix* q);

}  // namespace ruva::linalg

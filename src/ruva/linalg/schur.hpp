// Real Schur form A = Q·T·Qᵀ and the eigenvalues of a general real square matrix.
//
// Result of `real_schur`: `q` (n×n, orthogonal) and `t` (n×n, quasi-upper-triangular: zero below the
// first subdiagonal; a nonzero T[j, j−1] only at the lower left of a standardised 2×2 block, never
// in two consecutive rows). Result of `eigenvalues_general`: the n eigenvalues in the order of the
// diagonal blocks from the top, a complex pair as (a + iω, a − iω), no sorting.
//
// Both roads ask the square scaling gate for a power of two 2^(−γ) first, run the Hessenberg
// reduction and the Francis iteration (schur/francis.hpp) on the scaled matrix and multiply what
// scales with A (T, the eigenvalues; never Q) back by 2^γ. Cost: about 10·n³ flops for the Schur
// form with Q, a few n³ for the eigenvalues alone.
#pragma once

#include <complex>

#include "ruva/core/array.hpp"
#include "ruva/linalg/schur/francis.hpp"

namespace ruva::linalg {

struct SchurFactors {
    Array<double, 2> q;
    Array<double, 2> t;
};

// Checks, in order: square shape (ShapeMismatch {lhs: [r, c], rhs: [r, r]}); the gate's refusal
// (Overflow); no NaN or infinity (StorageError "Hessenberg input contains a non-finite value").
// The iteration limit is a ConvergenceError; a rescaled entry or eigenvalue beyond the range an
// Overflow.
Result<SchurFactors> real_schur(const ArrayView<double, 2>& a);
Result<Array<std::complex<double>, 1>> eigenvalues_general(const ArrayView<double, 2>& a);

// The same with the iteration's controls (tests force the iteration limit or the plain chase).
Result<SchurFactors> real_schur_with(const ArrayView<double, 2>& a, const schur::FrancisControls& controls);
Result<Array<std::complex<double>, 1>> eigenvalues_general_with(const ArrayView<double, 2>& a,
                                                                const schur::FrancisControls& controls);

}  // namespace ruva::linalg

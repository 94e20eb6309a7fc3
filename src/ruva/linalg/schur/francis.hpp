// The Francis double-shift QR iteration on an upper Hessenberg matrix, in the small-bulge form.
//
// Starting with i = n−1, each step looks for a negligible subdiagonal entry in the active block
// [l, i] (find_small_subdiagonal). One converged eigenvalue at the bottom (l = i) or a converged
// 2×2 block (l = i−1) deflates and i moves up; otherwise one double-shift step chases a bulge from
// the starting row m down to i. The shifts are the eigenvalues of the trailing 2×2 block, replaced
// by exceptional shifts at every 10th step without deflation.
//
// Cost: one step costs about 20·(i−m)·n flops on the Schur road (the whole matrix and Qᵀ) and
// 6·(i−m)² on the eigenvalue road (the active block); typically fewer than two steps per
// eigenvalue. Stopping rule: the block deflates completely (i reaches 0). A block that has not
// deflated after itmax = 30·max(10, n) steps since the last deflation is a ConvergenceError
// carrying the smallest relative subdiagonal, never a partial result.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "ruva/core/error.hpp"
#include "ruva/linalg/schur/bulge.hpp"
#include "ruva/linalg/work_matrix.hpp"

namespace ruva::linalg::schur {

// From this order on the chase defers the far-from-diagonal work (bulge.hpp); below it the plain
// order is faster (measured: the deferred order pays for its panel moves from about n = 100 on).
inline constexpr std::size_t DEFERRED_CHASE_MIN_ORDER = 112;

struct FrancisControls {
    std::optional<std::size_t> iteration_limit;  // replaces 30·max(10, n) (tests force the limit)
    std::optional<bool> deferred_chase;          // replaces the choice by order (tests compare both)
};

// The absolute floor below which a subdiagonal entry is negligible whatever its neighbours:
// max(safmin, min(2ʰ·safmin·2⁵², 2⁻⁵²)·2^(e−h)) with e the binary exponent of max|H[i, j]| and
// h = ⌈log₂ n⌉; safmin when the matrix is zero or not finite.
double deflation_floor(const WorkMatrix& h) noexcept;

// Whether H[k, k−1] may be set to zero: below the floor, or small against its neighbourhood — by the
// plain relative test when `simple`, else by the Ahues–Tisseur test, which also weighs the
// neighbouring off-diagonal entry and the gap between the two diagonal entries.
bool is_negligible_subdiagonal(const WorkMatrix& h, std::size_t k, double smlnum, bool simple) noexcept;

// The two shifts σ₁ = rt1r + i·rt1i and σ₂ = rt2r + i·rt2i of a double-shift step.
struct Shifts {
    double rt1r, rt1i, rt2r, rt2i;
};

struct StartingRow {
    std::size_t m;
    std::array<double, 3> v;  // first column of (H − σ₁)(H − σ₂) at rows m..m+2, scaled
};

// The lowest row m ≥ l (l ≤ i−2) at which the double-shift bulge of the active block [l, i] may
// start: walking up from i−2, the first m whose bulge vector would change H[m, m−1] by no more than
// rounding. Rows that the chain kernel `screen_start_rows` proves to fail the test are passed over
// without forming their vector; the result is that of find_starting_row_reference, which forms and
// tests every row, in every form of the kernels.
StartingRow find_starting_row(const WorkMatrix& h, std::size_t l, std::size_t i, const Shifts& s, double eps,
                              const sabrik::ChainKernels& kernels) noexcept;
StartingRow find_starting_row_reference(const WorkMatrix& h, std::size_t l, std::size_t i, const Shifts& s,
                                        double eps) noexcept;

// Runs the iteration on h (upper Hessenberg, n ≥ 3) until it is quasi-triangular: on the Schur road
// over the whole matrix and the transposed Schur vectors qt, on the eigenvalue road (qt null) over
// the active block only.
Status francis_iteration(WorkMatrix& h, WorkMatrix* qt, Road road, const FrancisControls& controls);

}  // namespace ruva::linalg::schur

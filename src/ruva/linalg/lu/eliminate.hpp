// The elimination steps of LU with partial pivoting, and the working state they share.
//
// Step (j, end) finishes column j: it picks the pivot row, exchanges it into place, stores the
// multipliers m = W[i, j] / W[j, j] of column j below the diagonal and updates columns j+1..end−1 of
// every row i below: W[i, t] ← fma(−m, W[j, t], W[i, t]) (one rounding per entry). The
// column-by-column method runs every step with end = n; the blocked method runs them with end at
// the edge of its panel and updates the columns beyond with a matrix product.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ruva/core/array.hpp"
#include "ruva/linalg/work_matrix.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg::lu {

// Columns whose steps are evaluated together (see eliminate.cpp).
inline constexpr std::size_t STEP_GROUP = 8;

// The factors in progress, the row permutation so far, the parity of its exchanges, and the
// scratch of the step kernels (one allocation per factorization).
struct LuWork {
    WorkMatrix w;
    Buffer<std::uint64_t> perm;
    std::int8_t sign = 1;
    Buffer<double> scratch;
    const sabrik::MatrixKernels<double>& matrix;  // the rank-1 and panel updates of this processor

    explicit LuWork(WorkMatrix working_copy);

    std::size_t order() const noexcept { return w.rows(); }
    // −m of the current column, one per row below the pivot.
    double* negated() noexcept { return scratch.data(); }
    // −m of a group of columns, column-major (rows × STEP_GROUP).
    double* panel() noexcept { return scratch.data() + order(); }
    // The pivot rows of a group, STEP_GROUP rows of the columns beyond it.
    double* pivots() noexcept { return scratch.data() + order() * (1 + STEP_GROUP); }
};

// The pivot row of column j: the first row p ≥ j whose |W[p, j]| is the largest. Only a strictly
// larger magnitude replaces the current best (which starts at the diagonal), so among equal
// magnitudes the upper row wins and a tie with the diagonal makes no exchange. A NaN is never
// replaced once it is the best, and never replaces.
std::size_t find_pivot_row(const WorkMatrix& w, std::size_t j) noexcept;

// Steps (j, end) for j = first..last−1 (end ≥ last), one after the other. The first failing step
// ends the run with its error: StorageError "LU pivot column j is exactly zero: matrix is
// singular" when the best magnitude of column j is exactly zero (a NaN best is not).
Status eliminate_columns(LuWork& lu, std::size_t first, std::size_t last, std::size_t end);

}  // namespace ruva::linalg::lu

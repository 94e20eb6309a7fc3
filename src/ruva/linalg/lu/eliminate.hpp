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
// Entries a transposed panel's row may be padded by (one cache line of doubles).
inline constexpr std::size_t PANEL_PAD = 8;

// The factors in progress, the row permutation so far, the parity of its exchanges, and the
// scratch of the step kernels (one allocation per factorization, for panels of at most
// `panel_width` columns; none for the orders the step kernel factorizes in one call).
struct LuWork {
    WorkMatrix w;
    Buffer<std::uint64_t> perm;
    std::int8_t sign = 1;
    std::size_t panel_width;
    Buffer<double> scratch;
    const sabrik::MatrixKernels<double>& matrix;  // the rank-1 updates and products of this processor
    sabrik::MatrixKernels<double>::Product& product;

    LuWork(WorkMatrix working_copy, std::size_t width);

    std::size_t order() const noexcept { return w.rows(); }
    // The panel's columns as contiguous rows (panel_width rows of at most lead() entries).
    double* columns() noexcept { return scratch.data(); }
    // −m of the columns of a group, one row of at most lead() entries per column (indexed by panel
    // row, the panel's stride apart).
    double* negated() noexcept { return scratch.data() + lead() * panel_width; }
    // The finished pivot rows of a group in the columns beyond it (panel_width × STEP_GROUP).
    double* pivots() noexcept { return scratch.data() + lead() * (panel_width + STEP_GROUP); }
    // The longest row of the panel copy: the order and the padding of a stride.
    std::size_t lead() const noexcept { return order() + PANEL_PAD; }

    // The row-major schedule's scratch: −m of the current column, one per row below the pivot; −m of
    // a group of columns, column-major (rows × STEP_GROUP); the pivot rows of a group, STEP_GROUP
    // rows of the columns beyond it.
    double* row_negated() noexcept { return scratch.data(); }
    double* row_panel() noexcept { return scratch.data() + order(); }
    double* row_pivots() noexcept { return scratch.data() + order() * (1 + STEP_GROUP); }
};

// The pivot row of column j of W: the first row p ≥ j whose |W[p, j]| is the largest, by the rule of
// find_pivot_offset.
std::size_t find_pivot_row(const WorkMatrix& w, std::size_t j) noexcept;

// The same steps on W in place, whole rows at a time: steps (j, end) for j = first..last−1 (end ≥
// last), the updates of step j reaching columns j+1..end−1; the same errors. The column-by-column
// method runs this way: on a transposed copy of the whole matrix its exchanges touched a cache line
// per column and it ran slower at every order below LU_BLOCKED_MIN_ORDER (n = 64: 9.5 us in place,
// 12.6 us transposed; n = 191: 148 us and 326 us).
Status eliminate_columns(LuWork& lu, std::size_t first, std::size_t last, std::size_t end);

// The pivot offset of a column held contiguously from its diagonal entry (col[0..len), len ≥ 1):
// the first p whose |col[p]| is the largest. Only a strictly larger magnitude replaces the current
// best (which starts at the diagonal), so among equal magnitudes the upper row wins and a tie with
// the diagonal makes no exchange. A NaN is never replaced once it is the best, and never replaces.
std::size_t find_pivot_offset(const double* col, std::size_t len) noexcept;

// Steps j = f..e−1 of columns [f, e) on a transposed copy of them, one after the other, their
// updates confined to those columns (the panels of the blocked method). The first failing step ends the run
// with its error: StorageError "LU pivot column j is exactly zero: matrix is singular" when the
// best magnitude of column j is exactly zero (a NaN best is not).
Status eliminate_panel(LuWork& lu, std::size_t f, std::size_t e);

}  // namespace ruva::linalg::lu

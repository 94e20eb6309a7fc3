// The elimination steps, evaluated a group of columns at a time.
//
// Entry W[i, t] receives, for each step j < min(i, t+1), the update fma(−m_ij, W[j, t], ·) in
// ascending j, and nothing else; the value W[j, t] it reads is the pivot row's entry after its own
// updates of steps < j. Any schedule that keeps those chains reproduces the step-by-step result bit
// for bit. So the steps of STEP_GROUP consecutive columns first update only the group's own columns
// (all the pivot search needs), and the columns beyond the group then receive the group's updates
// together: each pivot row of the group is finished in turn, and the rows below take all of the
// group's steps through one panel update, in step order per entry, while they are in the cache.
// Row exchanges move whole rows, with their pending updates and the multipliers that will apply
// them.
#include "ruva/linalg/lu/eliminate.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <utility>

#include "ruva/linalg/checked_input.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg::lu {

namespace {

// Callers match this text word for word (det maps it to 0.0 by its word "singular").
[[gnu::cold]] std::unexpected<ArrayError> zero_pivot_column(std::size_t j) {
    return storage_error("LU pivot column " + std::to_string(j) + " is exactly zero: matrix is singular");
}

// Step (j, end): pivot, exchange, multipliers, and the update of columns j+1..end−1 below the
// pivot as one rank-1 update: out += (−m) ⊗ W[j, j+1..end), each entry one fused multiply-add.
Status eliminate_step(LuWork& lu, std::size_t j, std::size_t end) {
    WorkMatrix& w = lu.w;
    const std::size_t n = w.rows();
    const std::size_t p = find_pivot_row(w, j);
    if (w(p, j) == 0.0) return zero_pivot_column(j);
    if (p != j) {
        swap_rows(w, j, p);
        std::swap(lu.perm[j], lu.perm[p]);
        lu.sign = static_cast<std::int8_t>(-lu.sign);
    }
    const std::size_t rows = n - j - 1;
    if (rows == 0) return {};
    const double pivot = w(j, j);
    double* neg = lu.negated();
    double* below = w.row(j + 1) + j;
    for (std::size_t i = 0; i < rows; ++i) {
        const double m = below[i * n] / pivot;
        below[i * n] = m;
        neg[i] = -m;
    }
    const std::size_t len = end - j - 1;
    if (len != 0)
        lu.matrix
            .gemm_rank1_update({neg, rows}, {w.row(j) + j + 1, len}, {below + 1, (rows - 1) * n + len}, n, rows, len)
            .value();
    return {};
}

// Columns [g1, end) of rows g0+1..n−1 take the updates of steps g0..g1−1 (see the file comment).
void apply_group(LuWork& lu, std::size_t g0, std::size_t g1, std::size_t end) {
    WorkMatrix& w = lu.w;
    const std::size_t n = w.rows();
    const std::size_t g = g1 - g0;
    const std::size_t cols = end - g1;
    double* pivots = lu.pivots();  // g × cols, the finished pivot rows of the group
    double* neg = lu.negated();
    std::copy_n(w.row(g0) + g1, cols, pivots);
    for (std::size_t k = g0 + 1; k < g1; ++k) {
        const std::size_t kc = k - g0;
        double* row = w.row(k);
        for (std::size_t c = 0; c < kc; ++c) neg[c] = -row[g0 + c];
        lu.matrix.gemm_panel_update({neg, kc}, {pivots, kc * cols}, {row + g1, cols}, cols, 1, kc, cols).value();
        std::copy_n(row + g1, cols, pivots + kc * cols);
    }
    const std::size_t rows = n - g1;
    if (rows == 0) return;
    double* panel = lu.panel();
    for (std::size_t i = 0; i < rows; ++i) {
        const double* row = w.row(g1 + i) + g0;
        for (std::size_t c = 0; c < g; ++c) panel[c * rows + i] = -row[c];
    }
    lu.matrix
        .gemm_panel_update({panel, rows * g}, {pivots, g * cols}, {w.row(g1) + g1, (rows - 1) * n + cols}, n, rows, g,
                           cols)
        .value();
}

}  // namespace

LuWork::LuWork(WorkMatrix working_copy)
    : w(std::move(working_copy)),
      perm(identity_permutation(w.rows())),
      scratch(Buffer<double>::uninitialized(w.rows() * (1 + 2 * STEP_GROUP))),
      matrix(sabrik::kernels().f64.matrix) {}

// The scan "replace when strictly larger" ends on the first row holding the largest non-NaN
// magnitude, unless the diagonal holds it (or is NaN, which nothing replaces). So the largest
// magnitude below the diagonal is found first over four independent lanes (a NaN never wins a
// comparison), and its first row only when it beats the diagonal.
std::size_t find_pivot_row(const WorkMatrix& w, std::size_t j) noexcept {
    const std::size_t n = w.rows();
    const double* col = w.data() + j;
    const double diagonal = std::fabs(col[j * n]);
    double lanes[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t i = j + 1;
    for (; i + 4 <= n; i += 4)
        for (std::size_t l = 0; l < 4; ++l) {
            const double m = std::fabs(col[(i + l) * n]);
            lanes[l] = m > lanes[l] ? m : lanes[l];
        }
    for (; i < n; ++i) {
        const double m = std::fabs(col[i * n]);
        lanes[0] = m > lanes[0] ? m : lanes[0];
    }
    const double low = lanes[1] > lanes[0] ? lanes[1] : lanes[0];
    const double high = lanes[3] > lanes[2] ? lanes[3] : lanes[2];
    const double best = high > low ? high : low;
    if (!(diagonal < best)) return j;
    std::size_t p = j + 1;
    while (std::fabs(col[p * n]) != best) ++p;
    return p;
}

Status eliminate_columns(LuWork& lu, std::size_t first, std::size_t last, std::size_t end) {
    for (std::size_t g0 = first; g0 < last; g0 += STEP_GROUP) {
        const std::size_t g1 = std::min(g0 + STEP_GROUP, last);
        for (std::size_t j = g0; j < g1; ++j) RUVA_TRY(eliminate_step(lu, j, g1));
        if (g1 < end) apply_group(lu, g0, g1, end);
    }
    return {};
}

}  // namespace ruva::linalg::lu

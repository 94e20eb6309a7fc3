// The elimination steps, evaluated a group of columns at a time: on a transposed copy of a panel
// (the blocked method) or on W in place (the column-by-column method).
//
// Entry W[i, t] receives, for each step j < min(i, t+1), the update fma(−m_ij, W[j, t], ·) in
// ascending j, and nothing else; the value W[j, t] it reads is the pivot row's entry after its own
// updates of steps < j. Any schedule that keeps those chains reproduces the step-by-step result bit
// for bit. So the steps of STEP_GROUP consecutive columns first update only the group's own columns
// (all the pivot search needs), and the columns beyond the group then receive the group's updates
// together: each pivot row of the group is finished in turn, and the rows below take all of the
// group's steps through one matrix product, in step order per entry, while they are in the cache.
//
// A panel's columns are worked on as the rows of a transposed copy (one column contiguous), so
// the pivot search, the quotients and the updates of a step run down contiguous memory instead of
// one entry per row of W. A product x·y of the kernels is the same exact product as y·x, so the
// operands of each fused multiply-add may trade places. Row exchanges move whole rows: the panel's
// part in the copy, the rest in W, with their pending updates and the multipliers that will apply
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

// The scan "replace when strictly larger" over col[0], col[stride], ... (len ≥ 1 entries) ends on
// the first entry holding the largest non-NaN magnitude, unless entry 0 (the diagonal) holds it or
// is NaN, which nothing replaces. So the largest magnitude after entry 0 is found first over Lanes
// independent lanes (a NaN never wins a comparison, and the largest of the others does not depend
// on how they are grouped), and its first position only when it beats entry 0.
template <std::size_t Lanes>
std::size_t largest_first_offset(const double* col, std::size_t stride, std::size_t len) noexcept {
    const double diagonal = std::fabs(col[0]);
    double lanes[Lanes] = {};
    std::size_t i = 1;
    for (; i + Lanes <= len; i += Lanes)
        for (std::size_t l = 0; l < Lanes; ++l) {
            const double m = std::fabs(col[(i + l) * stride]);
            lanes[l] = m > lanes[l] ? m : lanes[l];
        }
    for (; i < len; ++i) {
        const double m = std::fabs(col[i * stride]);
        lanes[0] = m > lanes[0] ? m : lanes[0];
    }
    double best = 0.0;
    for (double lane : lanes) best = lane > best ? lane : best;
    if (!(diagonal < best)) return 0;
    std::size_t p = 1;
    while (std::fabs(col[p * stride]) != best) ++p;
    return p;
}

// The panel of columns [f, e) and rows [f, n) of W, transposed: entry (r, t) of the panel (W[f + r,
// f + t]) at cols[t·stride + r]. The stride is the height, padded by one cache line when the height
// is a multiple of 64 entries: columns 512·k bytes apart alias in the first-level cache, and at
// n = 256 (heights 256, 192, 128, 64) the panel steps ran at 19 GFLOPS against 52 at n = 264.
struct Panel {
    std::size_t f, e, height, stride;
    double* cols;
    double* at(std::size_t t) const noexcept { return cols + t * stride; }
};

std::size_t panel_stride(std::size_t height) noexcept { return height % 64 == 0 ? height + PANEL_PAD : height; }

void load_panel(const WorkMatrix& w, const Panel& p) {
    const std::size_t width = p.e - p.f;
    for (std::size_t r = 0; r < p.height; ++r) {
        const double* row = w.row(p.f + r) + p.f;
        for (std::size_t t = 0; t < width; ++t) p.cols[t * p.stride + r] = row[t];
    }
}

void store_panel(WorkMatrix& w, const Panel& p) {
    const std::size_t width = p.e - p.f;
    for (std::size_t r = 0; r < p.height; ++r) {
        double* row = w.row(p.f + r) + p.f;
        for (std::size_t t = 0; t < width; ++t) row[t] = p.cols[t * p.stride + r];
    }
}

// Local rows a and b exchanged: in the panel's copy, in the negated multipliers of the group's
// finished steps (`negated` rows, `steps` of them) and in W outside the panel.
void exchange_rows(WorkMatrix& w, const Panel& p, double* negated, std::size_t steps, std::size_t a,
                   std::size_t b) noexcept {
    const std::size_t width = p.e - p.f;
    for (std::size_t t = 0; t < width; ++t) std::swap(p.cols[t * p.stride + a], p.cols[t * p.stride + b]);
    for (std::size_t c = 0; c < steps; ++c) std::swap(negated[c * p.stride + a], negated[c * p.stride + b]);
    double* ra = w.row(p.f + a);
    double* rb = w.row(p.f + b);
    for (std::size_t c = 0; c < p.f; ++c) std::swap(ra[c], rb[c]);
    for (std::size_t c = p.e; c < w.cols(); ++c) std::swap(ra[c], rb[c]);
}

// Step j (local) of the panel within its group [g0, g1): pivot, exchange, multipliers (and their
// negations, row j − g0 of the group's), and the update of the group's columns j+1..g1−1 below the
// pivot, each entry one fused multiply-add.
Status eliminate_step(LuWork& lu, const Panel& p, std::size_t j, std::size_t g0, std::size_t g1) {
    double* col = p.at(j);
    const std::size_t r = j + find_pivot_offset(col + j, p.height - j);
    if (col[r] == 0.0) return zero_pivot_column(p.f + j);
    if (r != j) {
        exchange_rows(lu.w, p, lu.negated(), j - g0, j, r);
        std::swap(lu.perm[p.f + j], lu.perm[p.f + r]);
        lu.sign = static_cast<std::int8_t>(-lu.sign);
    }
    const std::size_t rows = p.height - j - 1;
    if (rows == 0) return {};
    const double pivot = col[j];
    double* neg = lu.negated() + (j - g0) * p.stride;
    for (std::size_t i = j + 1; i < p.height; ++i) {
        const double m = col[i] / pivot;
        col[i] = m;
        neg[i] = -m;
    }
    const std::size_t len = g1 - j - 1;
    if (len == 0) return {};
    double u[STEP_GROUP];  // the pivot row in the group's later columns
    for (std::size_t t = 0; t < len; ++t) u[t] = p.at(j + 1 + t)[j];
    lu.matrix
        .gemm_rank1_update({u, len}, {neg + j + 1, rows}, {p.at(j + 1) + j + 1, (len - 1) * p.stride + rows}, p.stride,
                           len, rows)
        .value();
    return {};
}

// Columns [g1, width) of rows g0+1.. take the updates of steps g0..g1−1 (see the file comment).
void apply_group(LuWork& lu, const Panel& p, std::size_t g0, std::size_t g1) {
    const std::size_t width = p.e - p.f;
    const std::size_t g = g1 - g0;
    const std::size_t cols = width - g1;
    const std::size_t h = p.height, s = p.stride;
    double* pivots = lu.pivots();  // cols × STEP_GROUP: entry (t, c) is W[g0 + c, g1 + t], finished
    const double* neg = lu.negated();
    double* const out = p.at(g1);
    for (std::size_t t = 0; t < cols; ++t) pivots[t * STEP_GROUP] = out[t * s + g0];
    for (std::size_t k = g0 + 1; k < g1; ++k) {
        const std::size_t kc = k - g0;
        lu.product(pivots, STEP_GROUP, neg + k, s, out + k, s, cols, 1, kc, false);
        for (std::size_t t = 0; t < cols; ++t) pivots[t * STEP_GROUP + kc] = out[t * s + k];
    }
    if (g1 < h) lu.product(pivots, STEP_GROUP, neg + g1, s, out + g1, s, cols, h - g1, g, false);
}

// ---- the row-major schedule (whole rows of W; the column-by-column method) ----

// Step (j, end): pivot, exchange, multipliers, and the update of columns j+1..end−1 below the
// pivot as one rank-1 update: out += (−m) ⊗ W[j, j+1..end), each entry one fused multiply-add.
Status eliminate_row_step(LuWork& lu, std::size_t j, std::size_t end) {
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
    double* neg = lu.row_negated();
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
void apply_row_group(LuWork& lu, std::size_t g0, std::size_t g1, std::size_t end) {
    WorkMatrix& w = lu.w;
    const std::size_t n = w.rows();
    const std::size_t g = g1 - g0;
    const std::size_t cols = end - g1;
    double* pivots = lu.row_pivots();  // g × cols, the finished pivot rows of the group
    double* neg = lu.row_negated();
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
    double* panel = lu.row_panel();
    for (std::size_t i = 0; i < rows; ++i) {
        const double* row = w.row(g1 + i) + g0;
        for (std::size_t c = 0; c < g; ++c) panel[c * rows + i] = -row[c];
    }
    lu.matrix
        .gemm_panel_update({panel, rows * g}, {pivots, g * cols}, {w.row(g1) + g1, (rows - 1) * n + cols}, n, rows, g,
                           cols)
        .value();
}

// Orders whose whole factorization is one call of the step kernel `lu_steps`: the same operations
// per entry in the same order as the grouped schedule, without a kernel call per step (n = 16:
// about 14,000 instructions per factorization in the grouped schedule, most of them call and
// bookkeeping overhead). The grouped schedule wins from about n = 36, where its wider products pay
// (det, one processor: n = 33 2.56 us by the kernel, 2.81 us grouped; 40: 3.97 and 3.66 us). The
// bound stays at 32: built with 33, det at n = 64 measured about 7% slower (10.4 us against 9.4 us,
// the grouped schedule's own code unchanged), so the gain at 33 did not pay.
constexpr std::size_t SMALL_STEPS_MAX_ORDER = 32;

}  // namespace

std::size_t find_pivot_row(const WorkMatrix& w, std::size_t j) noexcept {
    const std::size_t n = w.rows();
    return j + largest_first_offset<4>(w.data() + j * n + j, n, n - j);
}

LuWork::LuWork(WorkMatrix working_copy, std::size_t width)
    : w(std::move(working_copy)),
      perm(identity_permutation(w.rows())),
      panel_width(width),
      // The step kernel of the small orders needs no scratch.
      scratch(width == 0 && w.rows() <= SMALL_STEPS_MAX_ORDER
                  ? Buffer<double>()
                  : Buffer<double>::uninitialized(std::max((w.rows() + PANEL_PAD) * (width + STEP_GROUP) + width * STEP_GROUP,
                                                           w.rows() * (1 + 2 * STEP_GROUP)))),
      matrix(sabrik::kernels().f64.matrix),
      product(*matrix.product) {}

std::size_t find_pivot_offset(const double* col, std::size_t len) noexcept {
    return largest_first_offset<8>(col, 1, len);
}

Status eliminate_panel(LuWork& lu, std::size_t f, std::size_t e) {
    const std::size_t n = lu.order();
    const Panel p{f, e, n - f, panel_stride(n - f), lu.columns()};
    load_panel(lu.w, p);
    const std::size_t width = e - f;
    Status status;
    for (std::size_t g0 = 0; g0 < width && status; g0 += STEP_GROUP) {
        const std::size_t g1 = std::min(g0 + STEP_GROUP, width);
        for (std::size_t j = g0; j < g1 && status; ++j) status = eliminate_step(lu, p, j, g0, g1);
        if (status && g1 < width) apply_group(lu, p, g0, g1);
    }
    if (status) store_panel(lu.w, p);
    return status;
}

Status eliminate_columns(LuWork& lu, std::size_t first, std::size_t last, std::size_t end) {
    const std::size_t n = lu.order();
    if (first == 0 && last == n && end == n && n <= SMALL_STEPS_MAX_ORDER) {
        std::size_t exchanges = 0;
        const std::size_t failed = sabrik::kernels().f64.lu_steps(lu.w.data(), n, lu.perm.data(), &exchanges);
        if (exchanges % 2 != 0) lu.sign = static_cast<std::int8_t>(-lu.sign);
        if (failed != n) return zero_pivot_column(failed);
        return {};
    }
    for (std::size_t g0 = first; g0 < last; g0 += STEP_GROUP) {
        const std::size_t g1 = std::min(g0 + STEP_GROUP, last);
        for (std::size_t j = g0; j < g1; ++j) RUVA_TRY(eliminate_row_step(lu, j, g1));
        if (g1 < end) apply_row_group(lu, g0, g1, end);
    }
    return {};
}

}  // namespace ruva::linalg::lu

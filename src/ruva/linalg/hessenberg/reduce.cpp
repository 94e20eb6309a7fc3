// The Householder reduction to upper Hessenberg form, A = Q·H·Qᵀ.
//
// Step p builds the reflector of x = H[p+1..n−1, p] and applies it from the left to rows p+1..n−1
// over columns p..n−1 (w = vᵀ·block by row axpys into a zeroed vector, w ← τ·w, then one axpy per
// row), and from the right to every row of H and of Q over columns p+1..n−1 (t = dot(row, v), then
// row += −(t·τ)·v). The fast order below performs exactly these operations on every entry, in the
// same sequence, so both orders give the same bits (reduce_to_hessenberg_reference keeps the plain
// one for the tests):
//   - the sums w are taken in one pass down the block, its columns in registers (sabrik's
//     `reflect_fused_pair`, sums only, from +0.0 by fused steps as the axpys would);
//   - the right application of a row reads only that row, and the left update of a row needs only
//     w and the row itself; so a few rows at a time take their left update and, in the same pass,
//     their dot products (`reflect_right_pair`), then their right update while they are still in
//     the first-level cache;
//   - rows 0..p take only the right application of step p, and nothing reads them any more; Q is
//     never read. Both take their right applications at the end, row by row in step order
//     (apply_householder_right_sequence: one pass per step, rows and steps in cache-sized blocks).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "ruva/core/buffer.hpp"
#include "ruva/linalg/checked_input.hpp"
#include "ruva/linalg/hessenberg.hpp"
#include "ruva/linalg/householder.hpp"
#include "ruva/linalg/householder_sequence.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {

namespace {

// Rows of the active block updated together: their left update and dot products in one pass,
// their right update right after (a few rows of up to 8 KiB stay in the first-level cache).
constexpr std::size_t BLOCK_ROW_GROUP = 4;

// Up to this order the whole matrix stays in the first-level cache, so the rows of the active block
// go to the kernels all at once (two calls per step instead of two per group: each row takes the
// same operations in the same order whichever rows share a call).
constexpr std::size_t WHOLE_BLOCK_MAX_ORDER = 64;

// x = H[p+1..n−1, p], gathered into the inline buffer when it fits.
std::span<double> gather_below_subdiagonal(const WorkMatrix& h, std::size_t p, GatherBuffer& gather) {
    const std::size_t n = h.rows();
    std::span<double> x = gather.take(n - p - 1);
    for (std::size_t i = p + 1; i < n; ++i) x[i - p - 1] = h(i, p);
    return x;
}

void clear_below_subdiagonal(WorkMatrix& h) noexcept {
    const std::size_t n = h.rows();
    for (std::size_t j = 2; j < n; ++j) {
        double* row = h.row(j);
        for (std::size_t k = 0; k + 1 < j; ++k) row[k] = 0.0;
    }
}

}  // namespace

void reduce_to_hessenberg(WorkMatrix& h, WorkMatrix* q) {
    const std::size_t n = h.rows();
    if (n < 3) return;
    const sabrik::ElementKernels<double>& kernels = sabrik::kernels().f64;
    // Every step's v, kept for the deferred right applications: step p's (n − p − 1 entries) at
    // (n − 1)·p − p·(p − 1)/2; a step without a reflector keeps an empty v.
    Buffer<double> packed = Buffer<double>::uninitialized(n * (n - 1) / 2);
    std::vector<HouseholderReflector> steps(n - 2, HouseholderReflector{{}, 0.0, 0.0});
    const bool whole_block = n <= WHOLE_BLOCK_MAX_ORDER;
    const std::size_t group = whole_block ? n : BLOCK_ROW_GROUP;
    // w, −v, then the dot products and the coefficients of one group of rows
    std::vector<double> scratch(2 * n + 2 * group);
    double* const w = scratch.data();
    double* const minus_v = w + n;
    double* const dots = minus_v + n;
    double* const alpha = dots + group;
    GatherBuffer gather;
    for (std::size_t p = 0; p + 2 < n; ++p) {
        const auto r = make_householder(gather_below_subdiagonal(h, p, gather));
        if (!r) continue;
        const std::size_t len = n - p - 1;
        double* v = packed.data() + (n - 1) * p - p * (p - 1) / 2;
        std::copy(r->v.begin(), r->v.end(), v);
        steps[p] = HouseholderReflector{{v, len}, r->tau, r->beta};
        double* block = h.row(p + 1) + p + 1;  // rows p+1..n−1, columns p+1..n−1

        // w = τ·(vᵀ·H[p+1..n−1, p..n−1]): column p here, the others in one pass down the block.
        w[0] = kernels.fused_column_sum(v, h.row(p + 1) + p, n, len);
        kernels.reflect_fused_pair(nullptr, nullptr, v, w + 1, block, n, len, len);
        for (std::size_t j = 0; j <= len; ++j) w[j] = r->tau * w[j];

        // A few rows at a time: the left update (columns p..n−1) and the dot products of the right
        // application from the updated entries in one pass, then the right update while the rows
        // are still in the first-level cache.
        for (std::size_t i = 0; i < len; ++i) minus_v[i] = -v[i];
        for (std::size_t i0 = 0; i0 < len; i0 += group) {
            const std::size_t g = std::min(group, len - i0);
            double* rows = block + i0 * n;
            kernels.reflect_right_pair(w, minus_v + i0, v, len, rows, n, g, dots);
            for (std::size_t k = 0; k < g; ++k) alpha[k] = -(dots[k] * r->tau);
            kernels.reflect_right_pair(v, alpha, nullptr, len - 1, rows + 1, n, g, dots);
        }
    }
    // Row k takes the right applications of steps k.. alone (nothing reads it any more); Q those
    // of every step.
    const RowBlocking blocking = default_row_blocking(n);
    apply_householder_right_sequence(h, 0, n - 2, steps, 1, RowStart::Staggered, blocking, kernels);
    if (q != nullptr) apply_householder_right_sequence(*q, 0, n, steps, 1, RowStart::AllSteps, blocking, kernels);
    clear_below_subdiagonal(h);
}

void reduce_to_hessenberg_reference(WorkMatrix& h, WorkMatrix* q) {
    const std::size_t n = h.rows();
    GatherBuffer gather;
    std::vector<double> scratch;
    for (std::size_t p = 0; p + 2 < n; ++p) {
        const auto r = make_householder(gather_below_subdiagonal(h, p, gather));
        if (!r) continue;
        apply_householder_left(*r, h, p + 1, p, n, scratch);
        apply_householder_right(*r, h, 0, n, p + 1);
        if (q != nullptr) apply_householder_right(*r, *q, 0, n, p + 1);
    }
    clear_below_subdiagonal(h);
}

Result<HessenbergFactors> hessenberg_reduce(const ArrayView<double, 2>& a) {
    RUVA_TRY_ASSIGN(CheckedMatrix checked, checked_square(a, HESSENBERG_NON_FINITE));
    WorkMatrix h = std::move(checked.w);
    WorkMatrix q = WorkMatrix::identity(h.rows());
    reduce_to_hessenberg(h, &q);
    return HessenbergFactors{std::move(q).into_array("Q shape matches storage"),
                             std::move(h).into_array("H shape matches storage")};
}

}  // namespace ruva::linalg

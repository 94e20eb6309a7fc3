// The column-pivoting QR step by step: choose the pivot from the downdated norms, test the rank
// with the pivot's fresh norm, exchange the columns, reflect the pivot column onto the diagonal,
// apply the reflector to the trailing block, downdate the norms. Q is accumulated at the end.
//
// Applying a reflector from the left takes two passes over the trailing block (its sums vᵀ·W, then
// the update). Step k's update is split: its pivot row at once (the downdate needs it), the rows
// below in the same pass that takes step k+1's sums. Everything step k+1 reads before that pass
// (the pivot's fresh norm, its column, recomputed norms) is the updated entry computed on the fly
// with the same fused step, so every entry sees exactly the arithmetic of the separate passes.
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "ruva/linalg/checked_input.hpp"
#include "ruva/linalg/col_piv_qr.hpp"
#include "ruva/linalg/col_piv_qr/column_norms.hpp"
#include "ruva/linalg/col_piv_qr/decompose.hpp"
#include "ruva/linalg/householder.hpp"
#include "ruva/linalg/householder_sequence.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg::col_piv_steps {

namespace {

// Q = H₀·H₁·…·H_{r−1}: the identity times each reflector from the right in step order
// (Q := Q·H_k on columns k..m−1, the arithmetic of apply_householder_right), in row blocks and
// reflector groups that stay in cache. Every row takes all the steps on its own, so from
// Q_SPLIT_MIN_ORDER rows the rows are shared among the threads of `split`.
WorkMatrix accumulate_q(std::span<const HouseholderReflector> steps, std::size_t m, QBlocking blocking,
                        const RowSplit& split, const sabrik::ElementKernels<double>& kernels) {
    // Q in rows padded where they would lie a multiple of 4 KiB apart (a row group takes its rows
    // together), copied out into the result.
    WorkMatrix q = WorkMatrix::identity(m, page_aliasing_stride(m));
    std::size_t work_per_row = 0;
    for (const HouseholderReflector& h : steps) work_per_row += 2 * h.v.size();
    const RowSplit& rows_split = m >= Q_SPLIT_MIN_ORDER ? split : RowSplit{};
    rows_split.run(0, m, work_per_row, [&](std::size_t r0, std::size_t r1) {
        apply_householder_right_sequence(q.data(), q.stride(), r0, r1, steps, 0, RowStart::AllSteps, blocking, kernels);
    });
    return q;
}

}  // namespace

ColPivQr factor_pivoted(WorkMatrix w, QBlocking q_blocking, const RowSplit& split) {
    const std::size_t m = w.rows(), n = w.cols(), kmax = std::min(m, n);
    // The steps walk down W's columns: rows a multiple of 4 KiB apart are padded.
    const std::size_t ld = page_aliasing_stride(n);
    if (ld != n) w = WorkMatrix::padded_copy(w, ld);
    Buffer<std::uint64_t> perm = identity_permutation(n);
    GatherBuffer sq_store, ref_store;
    const ColumnNorms norms{sq_store.take(n), ref_store.take(n)};
    compute_column_norms(w, norms);
    double largest = 0.0;
    for (double s : norms.sq) largest = std::max(largest, s);
    const double tol = std::sqrt(largest) * 1e-12;

    // Reflector k's v (m − k values) follows those of the earlier steps.
    Buffer<double> packed = Buffer<double>::uninitialized(kmax * m - kmax * (kmax - 1) / 2);
    std::vector<HouseholderReflector> steps;
    steps.reserve(kmax);
    const sabrik::ElementKernels<double>& kernels = sabrik::kernels().f64;
    // The sums (times τ) of the pending reflector and of the next one, indexed by column.
    GatherBuffer sums_store[2];
    double* sums[2] = {sums_store[0].take(n).data(), sums_store[1].take(n).data()};
    std::optional<PendingReflector> pending;
    std::size_t k = 0;
    for (std::size_t offset = 0; k < kmax; offset += m - k, ++k) {
        const PendingReflector* p = pending ? &*pending : nullptr;
        const std::size_t l = pivot_column(norms.sq, k);
        if (tol >= fresh_column_norm(w, l, k, p)) break;
        if (l != k) {
            swap_columns(w, k, l);
            std::swap(perm[k], perm[l]);
            std::swap(norms.sq[k], norms.sq[l]);
            std::swap(norms.ref[k], norms.ref[l]);
            if (p) std::swap(sums[0][k], sums[0][l]);
        }
        const std::span<double> x = packed.span().subspan(offset, m - k);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = p ? p->value_after(w, k + i, k) : w(k + i, k);
        const auto h = make_householder(x);
        // One pass over W[k.., k..]: the pending reflector reaches these rows, and the sums of this
        // step's reflector (w = vᵀ·W from +0.0) are taken from the updated rows.
        kernels.reflect_fused_pair(p ? p->v.data() + (k - p->row) : nullptr, sums[0] + k, h ? h->v.data() : nullptr,
                                   sums[1] + k, w.row(k) + k, ld, m - k, n - k);
        if (h) {
            for (std::size_t j = k; j < n; ++j) sums[1][j] = h->tau * sums[1][j];
            // This step's pivot row at once (the downdate needs it); the rows below wait for the
            // next pass. Column k below the diagonal never receives it: it is cleared at the end.
            kernels.reflect_fused_pair(h->v.data(), sums[1] + k, nullptr, nullptr, w.row(k) + k, ld, 1, n - k);
            steps.push_back(*h);
            std::swap(sums[0], sums[1]);
            pending = PendingReflector{h->v, sums[0], k};
        } else {
            steps.push_back({{}, 0.0, 0.0});  // the column is reduced already
            pending.reset();
        }
        downdate_column_norms(w, k, norms, pending ? &*pending : nullptr);
    }
    // The last reflector reaches the rows below its pivot row (after a rank stop these hold the
    // unreduced block; otherwise only entries below the diagonal, or none, are left).
    if (pending)
        kernels.reflect_fused_pair(pending->v.data() + (k - pending->row), sums[0] + k, nullptr, nullptr, w.row(k) + k,
                                   ld, m - k, n - k);

    const std::size_t rank = steps.size();
    zero_below_diagonal(w);
    WorkMatrix q = accumulate_q(steps, m, q_blocking, split, kernels);
    return ColPivQr{std::move(q).into_array("Q shape matches storage"),
                    std::move(w).into_array("R shape matches storage"), vector_result(std::move(perm)), rank};
}

}  // namespace ruva::linalg::col_piv_steps

// The Householder reduction to upper Hessenberg form, A = Q·H·Qᵀ.
//
// Step p builds the reflector of x = H[p+1..n−1, p] and applies it from the left to rows p+1..n−1
// over columns p..n−1 (w = vᵀ·block by row axpys into a zeroed vector, w ← τ·w, then one axpy per
// row), and from the right to every row of H and of Q over columns p+1..n−1 (t = dot(row, v), then
// row += −(t·τ)·v). The right application of a row reads only that row, and the left update of a
// row needs only w and the row itself; so once w is known each row of the block takes its left
// update and its right application back to back while it is still in the first-level cache. Every
// entry sees the same operations in the same order as the plain sequence, so both orders give the
// same bits (reduce_to_hessenberg_reference keeps the plain one for the tests).
#include <cstddef>
#include <vector>

#include "ruva/linalg/checked_input.hpp"
#include "ruva/linalg/hessenberg.hpp"
#include "ruva/linalg/householder.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {

namespace {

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
    const sabrik::ElementKernels<double>& kernels = sabrik::kernels().f64;
    // row[0..len) ← row·(I − τ·v·vᵀ): t = dot(row, v), row += −(t·τ)·v.
    const auto reflect_row = [&kernels](const HouseholderReflector& r, double* row) {
        const std::size_t len = r.v.size();
        const double t = kernels.dot({row, len}, r.v).value();
        kernels.axpy(-(t * r.tau), r.v, {row, len}).value();
    };
    GatherBuffer gather;
    std::vector<double> w;
    for (std::size_t p = 0; p + 2 < n; ++p) {
        const auto r = make_householder(gather_below_subdiagonal(h, p, gather));
        if (!r) continue;
        const std::size_t len = r->v.size();  // n − p − 1
        const std::size_t width = n - p;

        // w = τ·(vᵀ·H[p+1..n−1, p..n−1]), from the rows as they are before any update.
        w.assign(width, 0.0);
        for (std::size_t i = 0; i < len; ++i) kernels.axpy(r->v[i], {h.row(p + 1 + i) + p, width}, w).value();
        for (double& x : w) x = r->tau * x;

        // Rows 0..p take the right application only; rows p+1..n−1 their left update first.
        for (std::size_t k = 0; k <= p; ++k) reflect_row(*r, h.row(k) + p + 1);
        for (std::size_t i = 0; i < len; ++i) {
            double* row = h.row(p + 1 + i);
            kernels.axpy(-r->v[i], w, {row + p, width}).value();
            reflect_row(*r, row + p + 1);
        }
        if (q != nullptr)
            for (std::size_t k = 0; k < n; ++k) reflect_row(*r, q->row(k) + p + 1);
    }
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

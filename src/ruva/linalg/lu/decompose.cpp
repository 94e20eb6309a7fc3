// The LU driver: the checked working copy, the choice of method, and the blocked method.
//
// Blocked method, for each panel of columns [f, e), e = min(f + LU_PANEL, n):
//   1. steps (j, e) for j in [f, e): pivoting exchanges whole rows, the updates stay in the panel;
//   2. U12 (rows [f, e), columns [e, n)): W[k, t] −= Σ_{l=f}^{k−1} W[k, l]·W[l, t], the sum formed
//      from +0.0 in ascending l with a rounding per product and per addition, then subtracted once;
//   3. A22 (rows and columns [e, n)) += (−L21)·U12 by route_matmul in accumulate mode, with −L21 and
//      U12 copied into row-major buffers.
// The trailing block is a strided view of the factors; route_matmul accumulates into it in place
// with the same per-entry order it would use for a contiguous copy of it (see route_matmul), so no
// copy of A22 is made.
#include <algorithm>

#include "ruva/linalg/checked_input.hpp"
#include "ruva/linalg/lu.hpp"
#include "ruva/linalg/lu/factorize.hpp"
#include "ruva/ops/matmul.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {

namespace {

using lu::LuWork;

ArrayView<double, 2> row_major_view(const double* data, std::size_t rows, std::size_t cols) {
    return {data, rows * cols, Layout<2>{{rows, cols}, {static_cast<std::ptrdiff_t>(cols), 1}, 0}};
}

Status factorize_blocked(LuWork& lu) {
    const sabrik::ElementKernels<double>& kernels = sabrik::kernels().f64;
    WorkMatrix& w = lu.w;
    const std::size_t n = w.rows();
    Buffer<double> neg_l21 = Buffer<double>::uninitialized(n * LU_PANEL);
    Buffer<double> u12 = Buffer<double>::uninitialized(n * LU_PANEL);
    for (std::size_t f = 0; f < n; f += LU_PANEL) {
        const std::size_t e = std::min(f + LU_PANEL, n);
        RUVA_TRY(lu::eliminate_panel(lu, f, e));
        if (e == n) break;
        const std::size_t width = e - f;
        const std::size_t rest = n - e;
        const std::size_t below_f = n * n - f * n;  // entries from row f on
        kernels.forward_sums({w.row(f) + f, below_f - f}, n, {w.row(f) + e, below_f - e}, n, width, rest).value();
        for (std::size_t i = 0; i < rest; ++i) {
            const double* row = w.row(e + i) + f;
            for (std::size_t c = 0; c < width; ++c) neg_l21[i * width + c] = -row[c];
        }
        for (std::size_t c = 0; c < width; ++c) std::copy_n(w.row(f + c) + e, rest, u12.data() + c * rest);
        const ArrayViewMut<double, 2> a22{
            w.data(), n * n, Layout<2>{{rest, rest}, {static_cast<std::ptrdiff_t>(n), 1}, e * n + e}, false};
        RUVA_TRY(route_matmul<double>(row_major_view(neg_l21.data(), rest, width),
                                      row_major_view(u12.data(), width, rest), a22, true));
    }
    return {};
}

}  // namespace

namespace lu {

Result<LuWork> factorize(const ArrayView<double, 2>& a, LuMethod method) {
    // The checks of checked_square, in its order; the factorization needs no largest magnitude, so
    // the working copy takes only the finiteness check (a bit test per entry in the form's vectors).
    RUVA_TRY_ASSIGN(const std::size_t n, square_order(a));
    WorkMatrix w = WorkMatrix::copy_of(a);
    if (!sabrik::kernels().f64.all_finite(w.data(), n * n))
        return storage_error("LU input contains a non-finite value");
    LuWork lu(std::move(w), method == LuMethod::Blocked ? std::min(LU_PANEL, n) : 0);
    if (method == LuMethod::Blocked)
        RUVA_TRY(factorize_blocked(lu));
    else
        RUVA_TRY(eliminate_columns(lu, 0, n, n));
    return lu;
}

}  // namespace lu

Result<Lu> lu_decompose_with(const ArrayView<double, 2>& a, LuMethod method) {
    RUVA_TRY_ASSIGN(lu::LuWork lu, lu::factorize(a, method));
    return Lu{std::move(lu.w).into_array("square factor storage"), vector_result(std::move(lu.perm)), lu.sign};
}

Result<Lu> lu_decompose(const ArrayView<double, 2>& a) { return lu_decompose_with(a, lu_method_for(a.dim(0))); }

}  // namespace ruva::linalg

/*
 * Computes entrywise combinations and products of dense matrices, each into a newly allocated
 * matrix that starts uninitialized and so must be written in full before it is returned. Sums and
 * differences share one loop over flat storage, and products go either straight to a kernel or
 * through the routed multiply. Mismatched shapes are handed to `check` as broken invariants, not
 * returned as errors.
 */
#include "ruva/linalg/matrix_function/dense.hpp"

#include <algorithm>

#include "ruva/ops/matmul.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg::matrix_function {

namespace {

// Products with fewer rows run on the calling thread through the product kernel itself; larger
// ones go through route_matmul, which splits them over the executor. Both compute every entry as
// the same chain of fused multiply-adds from +0.0, so the split changes no bit.
constexpr std::size_t ROUTED_PRODUCT_ORDER = 64;

template <class Op>
WorkMatrix entrywise(const WorkMatrix& a, const WorkMatrix& b, Op op) {
    check(a.rows() == b.rows() && a.cols() == b.cols(), "invariant: entrywise operands share one shape");
    WorkMatrix out = WorkMatrix::uninitialized(a.rows(), a.cols());
    const double* x = a.data();
    const double* y = b.data();
    double* z = out.data();
    // One flat index pairs the entries only if all three matrices are stored without row padding.
    const std::size_t len = a.rows() * a.cols();
    for (std::size_t k = 0; k < len; ++k) z[k] = op(x[k], y[k]);
    return out;
}

// Borrows the storage of m, which must outlive the view. A 3×4 matrix gets strides {4, 1}, so
// entry (2, 1) is element 9.
ArrayView<double, 2> view_of(const WorkMatrix& m) {
    return {m.data(), m.rows() * m.cols(),
            Layout<2>{{m.rows(), m.cols()}, {static_cast<std::ptrdiff_t>(m.cols()), 1}, 0}};
}

}  // namespace

WorkMatrix dense_scaled(const ArrayView<double, 2>& a, double x) {
    const std::size_t rows = a.dim(0), cols = a.dim(1);
    WorkMatrix out = WorkMatrix::uninitialized(rows, cols);
    // Read through `at`, since the caller's view may have other strides than the dense output.
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) out(i, j) = a.at(i, j) * x;
    return out;
}

WorkMatrix dense_sum(const WorkMatrix& a, const WorkMatrix& b) {
    return entrywise(a, b, [](double x, double y) { return x + y; });
}

WorkMatrix dense_difference(const WorkMatrix& a, const WorkMatrix& b) {
    return entrywise(a, b, [](double x, double y) { return x - y; });
}

WorkMatrix dense_scaled_sum(std::size_t n, double identity_coefficient, std::initializer_list<ScaledMatrix> terms) {
    for (const ScaledMatrix& t : terms)
        check(t.m->rows() == n && t.m->cols() == n, "invariant: scaled terms are square of one order");
    WorkMatrix out = WorkMatrix::uninitialized(n, n);
    // c·I has c on the diagonal and c·0 elsewhere.
    const double on = identity_coefficient * 1.0, off = identity_coefficient * 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double* row = out.row(i);
        for (std::size_t j = 0; j < n; ++j) row[j] = i == j ? on : off;
        // Terms are added in list order, and reordering them can change the rounding. With c = 1
        // and one term 0.5·M, a row 0 of [2, 4] in M gives [1, 0], then [2, 2].
        for (const ScaledMatrix& t : terms) {
            const double* m = t.m->row(i);
            for (std::size_t j = 0; j < n; ++j) row[j] = row[j] + t.c * m[j];
        }
    }
    return out;
}

WorkMatrix dense_product(const WorkMatrix& a, const WorkMatrix& b) {
    check(a.cols() == b.rows(), "invariant: product operands agree in their inner extent");
    const std::size_t m = a.rows(), k = a.cols(), n = b.cols();
    WorkMatrix out = WorkMatrix::uninitialized(m, n);
    // Only the row count of a decides: 63 rows stay here, 64 are routed. An inner extent of zero
    // is routed at any size.
    if (m < ROUTED_PRODUCT_ORDER && k != 0) {
        sabrik::kernels().f64.matrix.product(a.data(), k, b.data(), n, out.data(), n, m, n, k, true);
        return out;
    }
    // Writes through this view land in `out`, which is returned below.
    const ArrayViewMut<double, 2> out_view{out.data(), m * n, Layout<2>{{m, n}, {static_cast<std::ptrdiff_t>(n), 1}, 0},
                                           false};
    expect(route_matmul<double>(view_of(a), view_of(b), out_view, false),
           "invariant: the product of two square matrices of one order is valid");
    return out;
}

}  // namespace ruva::linalg::matrix_function

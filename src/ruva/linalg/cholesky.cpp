#include "ruva/linalg/cholesky.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "ruva/core/transform.hpp"
#include "ruva/linalg/checked_input.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {

namespace {

[[gnu::cold]] std::unexpected<ArrayError> non_positive_pivot(std::size_t i) {
    return storage_error("Cholesky pivot " + std::to_string(i) + " is non-positive: matrix is not positive-definite");
}

// Entry (i, j), j < i, of L: (A[i, j] − L[i, 0..j)·L[j, 0..j)) / L[j, j]. The diagonal entry is the
// square root of A[i, i] − L[i, 0..i)·L[i, 0..i).
//
// Each entry depends only on the finished prefixes of rows i and j, so the order in which entries
// are evaluated does not change a single bit as long as those prefixes are finished first. The
// factorization is the row-by-row form, entry by entry; it is evaluated column by column (all
// entries of column j once the diagonal of row j is known), which makes the dot products of one
// column independent of each other instead of one long chain through a row: the `dots` kernel
// forms several of them against one load of row j's prefix (each bit-identical to `dot`), and
// large columns are split by rows over the executor. Pivots are still checked in ascending order,
// so the first non-positive pivot is the one the row order meets.
Status factor_columns(WorkMatrix& f, const RowSplit& split) {
    const sabrik::ElementKernels<double>& kernels = sabrik::kernels().f64;
    const std::size_t n = f.rows();
    Buffer<double> products = Buffer<double>::uninitialized(n);  // L[i, 0..j)·L[j, 0..j) for the rows below j
    double* const base = f.data();
    for (std::size_t j = 0; j < n; ++j) {
        double* row_j = f.row(j);
        const double s = row_j[j] - kernels.dot({row_j, j}, {row_j, j}).value();
        // A NaN difference is not a detected failure; it propagates into the factor.
        if (s <= 0.0) return non_positive_pivot(j);
        row_j[j] = std::sqrt(s);
        const double d = row_j[j];
        split.run(j + 1, n, j, [&](std::size_t first, std::size_t last) {
            const std::size_t count = last - first;
            kernels.dots({row_j, j}, {base + first * n, (count - 1) * n + j}, n, {products.data() + first, count})
                .value();
            for (std::size_t i = first; i < last; ++i) base[i * n + j] = (base[i * n + j] - products[i]) / d;
        });
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) f(i, j) = 0.0;
    return {};
}

// L·y = b for one right-hand side held in y.
void forward_substitute(const sabrik::ElementKernels<double>& kernels, const double* l, std::size_t n, double* y) {
    for (std::size_t i = 0; i < n; ++i) {
        const double* row = l + i * n;
        y[i] = (y[i] - kernels.dot({row, i}, {y, i}).value()) / row[i];
    }
}

}  // namespace

Result<Array<double, 2>> cholesky_decompose(const ArrayView<double, 2>& a, const RowSplit& split) {
    RUVA_TRY_ASSIGN(CheckedMatrix in, checked_square(a, "Cholesky input contains a non-finite value"));
    RUVA_TRY(factor_columns(in.w, split));
    return std::move(in.w).into_array("square factor storage");
}

void cholesky_solve_in_place(const Array<double, 2>& factor, std::span<double> x) {
    const std::size_t n = factor.shape()[0];
    check(factor.shape()[1] == n && x.size() == n && is_row_major(factor.layout) && factor.layout.offset == 0,
          "invariant: a Cholesky solve takes a row-major square factor and a vector of its order");
    const double* l = factor.storage.data();
    forward_substitute(sabrik::kernels().f64, l, n, x.data());
    // Back substitution with Lᵀ: column i of L, walked downwards from the diagonal.
    for (std::size_t i = n; i-- > 0;) {
        double f = x[i];
        for (std::size_t k = i + 1; k < n; ++k) f = f - x[k] * l[k * n + i];
        x[i] = f / l[i * n + i];
    }
}

Result<Array<double, 1>> cholesky_solve(const ArrayView<double, 2>& a, const ArrayView<double, 1>& b,
                                        const RowSplit& split) {
    RUVA_TRY_ASSIGN(auto factor, cholesky_decompose(a, split));
    const std::size_t n = factor.shape()[0];
    if (b.dim(0) != n) return fail(ShapeMismatch{{b.dim(0)}, {n}});
    Array<double, 1> x = vector_result(to_dense(b));
    cholesky_solve_in_place(factor, x.storage.span());
    return x;
}

namespace {

// Columns of the back pass handled together: the strip of x they cover (n rows) stays in the
// second-level cache while every row of it is finished.
constexpr std::size_t BACK_PASS_STRIP = 64;

// The back pass on x = yᵀ (x[i, c] = entry i of column c) for the columns [first, last): bottom
// row first, row i subtracts x[k, ·]·L[k, i] for k ascending (the subtract_scaled_rows kernel, with
// the column of L below the diagonal read as a row of lt = Lᵀ) and is then divided by L[i, i].
void back_substitute_columns(const sabrik::ElementKernels<double>& kernels, const double* lt, double* xs, std::size_t n,
                             std::size_t first, std::size_t last) {
    const std::size_t width = last - first;
    for (std::size_t i = n; i-- > 0;) {
        double* row_i = xs + i * n + first;
        const std::size_t below = n - i - 1;
        if (below != 0)
            kernels
                .subtract_scaled_rows({lt + i * n + i + 1, below}, {row_i + n, (below - 1) * n + width}, n,
                                      {row_i, width})
                .value();
        const double d = lt[i * n + i];
        for (std::size_t c = 0; c < width; ++c) row_i[c] = row_i[c] / d;
    }
}

}  // namespace

// Column c of the inverse is the solve for the unit vector e_c. The n solves run together: the
// forward substitutions row by row across all columns (each column's entry is its own dot
// product, formed by `dots` against one load of the row of L), the back substitutions as whole-row
// updates across strips of columns. Per column the operations and their order are exactly those of
// `cholesky_solve_in_place`, so the columns are bit-identical to n separate solves, and the columns
// of one step are split over the executor without changing a bit.
Result<Array<double, 2>> cholesky_inv(const ArrayView<double, 2>& a, const RowSplit& split) {
    RUVA_TRY_ASSIGN(auto factor, cholesky_decompose(a, split));
    const std::size_t n = factor.shape()[0];
    const double* l = factor.storage.data();

    // Forward pass: row c of y is the solution of L·y = e_c. With a finite factor the leading
    // entries 0..c−1 of that solution are exact +0.0 (each is (+0 − dot of zeros) / positive), so
    // the substitution starts at row c; a non-finite factor (from an input at the edge of the range)
    // takes the full substitution so that its NaNs appear where the plain solve puts them.
    // The factor is finite exactly when its diagonal is: the first non-finite entry in evaluation
    // order lies in some row i's prefix (or is L[i, i] itself), and then i's pivot difference is
    // −inf (refused) or NaN (L[i, i] = NaN).
    bool finite_factor = true;
    for (std::size_t i = 0; i < n; ++i) finite_factor &= std::isfinite(l[i * n + i]);
    const sabrik::ElementKernels<double>& kernels = sabrik::kernels().f64;
    Buffer<double> y = Buffer<double>::zeroed(n * n);
    for (std::size_t c = 0; c < n; ++c) y[c * n + c] = 1.0;
    if (finite_factor) {
        // Row i of every column c ≤ i at once: the columns' substitutions are independent chains.
        Buffer<double> products = Buffer<double>::uninitialized(n);
        double* const ys = y.data();
        for (std::size_t i = 0; i < n; ++i) {
            const double* row = l + i * n;
            const double d = row[i];
            split.run(0, i + 1, i, [&](std::size_t first, std::size_t last) {
                const std::size_t count = last - first;
                kernels.dots({row, i}, {ys + first * n, (count - 1) * n + i}, n, {products.data() + first, count})
                    .value();
                for (std::size_t c = first; c < last; ++c) ys[c * n + i] = (ys[c * n + i] - products[c]) / d;
            });
        }
    } else {
        for (std::size_t c = 0; c < n; ++c) forward_substitute(kernels, l, n, y.data() + c * n);
    }

    WorkMatrix x = WorkMatrix::uninitialized(n, n);
    double* xs = x.data();
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t i = 0; i < n; ++i) xs[i * n + c] = y[c * n + i];
    Buffer<double> lt = Buffer<double>::uninitialized(n * n);  // Lᵀ: the columns of L as rows
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t i = 0; i <= k; ++i) lt[i * n + k] = l[k * n + i];
    const std::size_t strips = (n + BACK_PASS_STRIP - 1) / BACK_PASS_STRIP;
    split.run(0, strips, n * n / 2 * BACK_PASS_STRIP, [&](std::size_t first, std::size_t last) {
        for (std::size_t strip = first; strip < last; ++strip)
            back_substitute_columns(kernels, lt.data(), xs, n, strip * BACK_PASS_STRIP,
                                    std::min(n, (strip + 1) * BACK_PASS_STRIP));
    });
    return std::move(x).into_array("square factor storage");
}

}  // namespace ruva::linalg

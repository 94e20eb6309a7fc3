#include "ruva/linalg/cholesky.hpp"

#include <cmath>
#include <string>

#include "ruva/core/transform.hpp"
#include "ruva/linalg/checked_input.hpp"
#include "ruva/ops/scalar.hpp"

namespace ruva::linalg {

namespace {

[[gnu::cold]] std::unexpected<ArrayError> non_positive_pivot(std::size_t i) {
    return storage_error("Cholesky pivot " + std::to_string(i) +
                         " is non-positive: matrix is not positive-definite");
}

// Row i of L from row i of A: entry (i, j) is (A[i, j] − L[i, 0..j)·L[j, 0..j)) / L[j, j], and the
// diagonal is the square root of the same difference. Rows 0..i−1 are already finished.
Status factor_row(double* f, std::size_t n, std::size_t i) {
    double* row_i = f + i * n;
    for (std::size_t j = 0; j < i; ++j) {
        const double* row_j = f + j * n;
        const double s = row_i[j] - Scalar<double>::dot_slice({row_i, j}, {row_j, j});
        row_i[j] = s / row_j[j];
    }
    const double s = row_i[i] - Scalar<double>::dot_slice({row_i, i}, {row_i, i});
    // A NaN difference is not a detected failure; it propagates into the factor.
    if (s <= 0.0) return non_positive_pivot(i);
    row_i[i] = std::sqrt(s);
    for (std::size_t j = i + 1; j < n; ++j) row_i[j] = 0.0;
    return {};
}

// L·y = b for one right-hand side held in y.
void forward_substitute(const double* l, std::size_t n, double* y) {
    for (std::size_t i = 0; i < n; ++i) {
        const double* row = l + i * n;
        y[i] = (y[i] - Scalar<double>::dot_slice({row, i}, {y, i})) / row[i];
    }
}

bool all_finite(std::span<const double> v) noexcept {
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

}  // namespace

Result<Array<double, 2>> cholesky_decompose(const ArrayView<double, 2>& a) {
    RUVA_TRY_ASSIGN(const std::size_t n, square_order(a));
    Buffer<double> f = working_copy(a);
    if (scan_entries(f.span()).first_non_finite)
        return storage_error("Cholesky input contains a non-finite value");
    for (std::size_t i = 0; i < n; ++i) RUVA_TRY(factor_row(f.data(), n, i));
    return square_result(std::move(f), n, "square factor storage");
}

void cholesky_solve_in_place(const Array<double, 2>& factor, std::span<double> x) {
    const std::size_t n = factor.shape()[0];
    check(factor.shape()[1] == n && x.size() == n && is_row_major(factor.layout) &&
              factor.layout.offset == 0,
          "invariant: a Cholesky solve takes a row-major square factor and a vector of its order");
    const double* l = factor.storage.data();
    forward_substitute(l, n, x.data());
    // Back substitution with Lᵀ: column i of L, walked downwards from the diagonal.
    for (std::size_t i = n; i-- > 0;) {
        double f = x[i];
        for (std::size_t k = i + 1; k < n; ++k) f = f - x[k] * l[k * n + i];
        x[i] = f / l[i * n + i];
    }
}

Result<Array<double, 1>> cholesky_solve(const ArrayView<double, 2>& a, const ArrayView<double, 1>& b) {
    RUVA_TRY_ASSIGN(auto factor, cholesky_decompose(a));
    const std::size_t n = factor.shape()[0];
    if (b.dim(0) != n) return fail(ShapeMismatch{{b.dim(0)}, {n}});
    Array<double, 1> x = vector_result(to_dense(b));
    cholesky_solve_in_place(factor, x.storage.span());
    return x;
}

// Column c of the inverse is the solve for the unit vector e_c. The n solves run together: the
// forward substitutions one column at a time (each needs its own dot products), the back
// substitutions as whole-row updates across all columns at once. Per column the operations and
// their order are exactly those of `cholesky_solve_in_place`, so the columns are bit-identical to
// n separate solves.
Result<Array<double, 2>> cholesky_inv(const ArrayView<double, 2>& a) {
    RUVA_TRY_ASSIGN(auto factor, cholesky_decompose(a));
    const std::size_t n = factor.shape()[0];
    const double* l = factor.storage.data();

    // Forward pass: row c of y is the solution of L·y = e_c. With a finite factor the leading
    // entries 0..c−1 of that solution are exact +0.0 (each is (+0 − dot of zeros) / positive), so
    // the substitution starts at row c; a non-finite factor (from an input at the edge of the range)
    // takes the full substitution so that its NaNs appear where the plain solve puts them.
    const bool finite_factor = all_finite(factor.storage.span());
    Buffer<double> y = Buffer<double>::zeroed(n * n);
    for (std::size_t c = 0; c < n; ++c) {
        double* yc = y.data() + c * n;
        yc[c] = 1.0;
        if (!finite_factor) {
            forward_substitute(l, n, yc);
            continue;
        }
        for (std::size_t i = c; i < n; ++i) {
            const double* row = l + i * n;
            yc[i] = (yc[i] - Scalar<double>::dot_slice({row, i}, {yc, i})) / row[i];
        }
    }

    // Back pass on x = yᵀ (x[i, c] = entry i of column c), bottom row first: row i subtracts
    // x[k, ·]·L[k, i] for k ascending and is then divided by L[i, i].
    Array<double, 2> x = expect(transposed_copy(ArrayView<double, 2>{y.data(), y.size(),
                                                                      expect(row_major<2>({n, n}), "square factor storage")}),
                                "square factor storage");
    double* xs = x.storage.data();
    for (std::size_t i = n; i-- > 0;) {
        double* row_i = xs + i * n;
        for (std::size_t k = i + 1; k < n; ++k) {
            const double lki = l[k * n + i];
            const double* row_k = xs + k * n;
            for (std::size_t c = 0; c < n; ++c) row_i[c] = row_i[c] - row_k[c] * lki;
        }
        const double d = l[i * n + i];
        for (std::size_t c = 0; c < n; ++c) row_i[c] = row_i[c] / d;
    }
    return x;
}

}  // namespace ruva::linalg

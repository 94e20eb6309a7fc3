#include "ruva/linalg/full_piv_lu.hpp"

#include <cmath>
#include <utility>

#include "ruva/linalg/checked_input.hpp"
#include "ruva/linalg/slice_kernels.hpp"

namespace ruva::linalg {

namespace {

struct Pivot {
    std::size_t row;
    std::size_t col;
    double magnitude;
};

// Largest magnitude of a row segment (0 for an empty one); a NaN never wins.
double segment_max(const double* x, std::size_t len) noexcept {
    double lanes[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t j = 0;
    for (; j + 4 <= len; j += 4)
        for (std::size_t l = 0; l < 4; ++l) {
            const double m = std::fabs(x[j + l]);
            lanes[l] = m > lanes[l] ? m : lanes[l];
        }
    for (; j < len; ++j) {
        const double m = std::fabs(x[j]);
        lanes[0] = m > lanes[0] ? m : lanes[0];
    }
    const double a = lanes[1] > lanes[0] ? lanes[1] : lanes[0];
    const double b = lanes[3] > lanes[2] ? lanes[3] : lanes[2];
    return b > a ? b : a;
}

// The largest |W[i, j]| over i, j ≥ k, starting from (k, k); only a strictly larger entry replaces
// the best, so ties resolve to the first entry in row-major order.
//
// Evaluated as the row maxima first, then the first row whose maximum is strictly larger than the
// running best (which starts at |W[k, k]|), then the first column of that row holding it: the same
// entry the row-major scan settles on, NaNs included (a NaN never replaces, and a NaN at (k, k) is
// never replaced).
Pivot find_complete_pivot(const double* w, std::size_t n, std::size_t k) noexcept {
    Pivot best{k, k, std::fabs(w[k * n + k])};
    bool replaced = false;
    for (std::size_t i = k; i < n; ++i) {
        const double m = segment_max(w + i * n + k, n - k);
        if (m > best.magnitude) {
            best = {i, k, m};
            replaced = true;
        }
    }
    if (!replaced) return best;
    const double* row = w + best.row * n;
    std::size_t j = k;
    while (std::fabs(row[j]) != best.magnitude) ++j;
    best.col = j;
    return best;
}

void swap_rows(double* w, std::size_t n, std::size_t a, std::size_t b) noexcept {
    double* ra = w + a * n;
    double* rb = w + b * n;
    for (std::size_t j = 0; j < n; ++j) std::swap(ra[j], rb[j]);
}

void swap_columns(double* w, std::size_t n, std::size_t a, std::size_t b) noexcept {
    for (std::size_t i = 0; i < n; ++i) std::swap(w[i * n + a], w[i * n + b]);
}

// Rows below the pivot: multiplier m = W[i, k] / W[k, k] stored in place, then
// W[i, k+1..] ← fma(−m, W[k, k+1..], W[i, k+1..]).
void eliminate_below_pivot(double* w, std::size_t n, std::size_t k, const SliceKernels& kernels) {
    const double* pivot_row = w + k * n;
    const std::size_t tail = n - k - 1;
    for (std::size_t i = k + 1; i < n; ++i) {
        double* row = w + i * n;
        const double m = row[k] / pivot_row[k];
        row[k] = m;
        kernels.axpy(-m, pivot_row + k + 1, row + k + 1, tail);
    }
}

}  // namespace

Result<FullPivLu> full_piv_lu(const ArrayView<double, 2>& a) {
    RUVA_TRY_ASSIGN(const std::size_t n, square_order(a));
    Buffer<double> w = working_copy(a);
    const EntryScan scan = scan_entries(w.span());
    if (scan.first_non_finite) return storage_error("FullPivLU input contains a non-finite value");
    const double tol = scan.max_magnitude * 1e-12;

    Buffer<std::uint64_t> row_perm = identity_permutation(n);
    Buffer<std::uint64_t> col_perm = identity_permutation(n);
    double* ws = w.data();
    const SliceKernels& kernels = slice_kernels();
    for (std::size_t k = 0; k < n; ++k) {
        const Pivot p = find_complete_pivot(ws, n, k);
        if (p.magnitude <= tol) break;
        if (p.row != k) {
            swap_rows(ws, n, k, p.row);
            std::swap(row_perm[k], row_perm[p.row]);
        }
        if (p.col != k) {
            swap_columns(ws, n, k, p.col);
            std::swap(col_perm[k], col_perm[p.col]);
        }
        eliminate_below_pivot(ws, n, k, kernels);
    }

    // Split W: strictly lower part (multipliers) under a unit diagonal into L, the rest into U.
    Buffer<double> l = Buffer<double>::zeroed(n * n);
    Buffer<double> u = Buffer<double>::zeroed(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) l[i * n + j] = ws[i * n + j];
        l[i * n + i] = 1.0;
        for (std::size_t j = i; j < n; ++j) u[i * n + j] = ws[i * n + j];
    }
    return FullPivLu{square_result(std::move(l), n, "L shape matches storage"),
                     square_result(std::move(u), n, "U shape matches storage"), vector_result(std::move(row_perm)),
                     vector_result(std::move(col_perm))};
}

}  // namespace ruva::linalg

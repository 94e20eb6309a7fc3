#include "ruva/linalg/full_piv_lu.hpp"

#include <cmath>
#include <utility>

#include "ruva/linalg/checked_input.hpp"
#include "sabrik/kernels.hpp"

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

}  // namespace

Result<FullPivLu> full_piv_lu(const ArrayView<double, 2>& a) {
    RUVA_TRY_ASSIGN(CheckedMatrix in, checked_square(a, "FullPivLU input contains a non-finite value"));
    WorkMatrix& w = in.w;
    const std::size_t n = w.rows();
    const double tol = in.max_magnitude * 1e-12;

    Buffer<std::uint64_t> row_perm = identity_permutation(n);
    Buffer<std::uint64_t> col_perm = identity_permutation(n);
    const sabrik::ElementKernels<double>& kernels = sabrik::kernels().f64;
    for (std::size_t k = 0; k < n; ++k) {
        const Pivot p = find_complete_pivot(w.data(), n, k);
        if (p.magnitude <= tol) break;
        if (p.row != k) {
            swap_rows(w, k, p.row);
            std::swap(row_perm[k], row_perm[p.row]);
        }
        if (p.col != k) {
            swap_columns(w, k, p.col);
            std::swap(col_perm[k], col_perm[p.col]);
        }
        eliminate_below_pivot(w, k, n, kernels);
    }

    // Split W: strictly lower part (multipliers) under a unit diagonal into L, the rest into U.
    WorkMatrix l = WorkMatrix::zeros(n, n);
    WorkMatrix u = WorkMatrix::zeros(n, n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) l(i, j) = w(i, j);
        l(i, i) = 1.0;
        for (std::size_t j = i; j < n; ++j) u(i, j) = w(i, j);
    }
    return FullPivLu{std::move(l).into_array("L shape matches storage"),
                     std::move(u).into_array("U shape matches storage"), vector_result(std::move(row_perm)),
                     vector_result(std::move(col_perm))};
}

}  // namespace ruva::linalg

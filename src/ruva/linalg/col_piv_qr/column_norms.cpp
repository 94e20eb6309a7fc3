#include "ruva/linalg/col_piv_qr/column_norms.hpp"

#include <algorithm>
#include <cmath>

namespace ruva::linalg::col_piv_steps {

namespace {

// 2^(−26.5): the downdated norm keeps at most half its digits below this ratio.
constexpr double RECOMPUTE_RATIO = 1.0536712127723509e-8;

// Σ_{i=k}^{m−1} W[i, j]², ascending i, each square and each sum rounded on its own; the entries
// are those after the pending reflector, if there is one.
double column_sum_of_squares(const WorkMatrix& w, std::size_t j, std::size_t k,
                             const PendingReflector* pending) noexcept {
    double s = 0.0;
    if (pending == nullptr) {
        for (std::size_t i = k; i < w.rows(); ++i) s = s + w(i, j) * w(i, j);
    } else {
        for (std::size_t i = k; i < w.rows(); ++i) {
            const double x = pending->value_after(w, i, j);
            s = s + x * x;
        }
    }
    return s;
}

}  // namespace

// All columns' sums run at once, row by row; each keeps its ascending order.
void compute_column_norms(const WorkMatrix& w, ColumnNorms norms) noexcept {
    const std::size_t n = w.cols();
    std::fill_n(norms.sq.data(), n, 0.0);
    for (std::size_t i = 0; i < w.rows(); ++i) {
        const double* row = w.row(i);
        for (std::size_t j = 0; j < n; ++j) norms.sq[j] = norms.sq[j] + row[j] * row[j];
    }
    std::copy_n(norms.sq.data(), n, norms.ref.data());
}

std::size_t pivot_column(std::span<const double> sq, std::size_t k) noexcept {
    std::size_t best = k;
    for (std::size_t j = k + 1; j < sq.size(); ++j)
        if (sq[j] > sq[best]) best = j;
    return best;
}

double fresh_column_norm(const WorkMatrix& w, std::size_t j, std::size_t k, const PendingReflector* pending) noexcept {
    return std::sqrt(column_sum_of_squares(w, j, k, pending));
}

void downdate_column_norms(const WorkMatrix& w, std::size_t k, ColumnNorms norms,
                           const PendingReflector* pending) noexcept {
    const double* row = w.row(k);
    const bool rows_left = k + 1 < w.rows();
    for (std::size_t j = k + 1; j < w.cols(); ++j) {
        if (norms.sq[j] == 0.0) continue;
        const double d = norms.sq[j] - row[j] * row[j];
        const double u = d > 0.0 ? d : 0.0;
        if (u / norms.ref[j] <= RECOMPUTE_RATIO)
            norms.sq[j] = norms.ref[j] = rows_left ? column_sum_of_squares(w, j, k + 1, pending) : 0.0;
        else
            norms.sq[j] = u;
    }
}

}  // namespace ruva::linalg::col_piv_steps

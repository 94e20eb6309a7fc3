#include "ruva/linalg/eigen/pivot_search.hpp"

#include <algorithm>

namespace ruva::linalg::jacobi {

std::optional<Pivot> find_pivot_full_scan(const double* w, std::size_t n, double floor, double eps, double* t) {
    for (std::size_t i = 0; i < n; ++i) t[i] = std::sqrt(std::fabs(w[i * n + i]));
    std::optional<Pivot> best;
    double best_mag = 0.0;
    for (std::size_t p = 0; p + 1 < n; ++p) {
        const double* row = w + p * n;
        for (std::size_t q = p + 1; q < n; ++q) {
            const double m = std::fabs(row[q]);
            if (qualifies(m, t[p], t[q], floor, eps) && (!best || m > best_mag)) {
                best = Pivot{p, q, m};
                best_mag = m;
            }
        }
    }
    return best;
}

PivotRowCache::PivotRowCache(const double* w, std::size_t n, double floor, double eps)
    : w_(w), n_(n), floor_(floor), eps_(eps), t_(n), best_col_(n, 0), best_mag_(n, 0.0) {
    for (std::size_t i = 0; i < n; ++i) t_[i] = std::sqrt(std::fabs(w[i * n + i]));
    for (std::size_t i = 0; i < n; ++i) rescan_row(i);
}

// A qualifying magnitude is strictly positive, so 0 marks a row without candidates and the first
// row holding the largest best is the earliest in scan order among equals.
std::optional<Pivot> PivotRowCache::best() const noexcept {
    double lanes[4] = {0.0, 0.0, 0.0, 0.0};  // the maximum is exact in any order
    std::size_t i = 0;
    for (; i + 4 <= n_; i += 4)
        for (std::size_t l = 0; l < 4; ++l) lanes[l] = best_mag_[i + l] > lanes[l] ? best_mag_[i + l] : lanes[l];
    for (; i < n_; ++i) lanes[0] = best_mag_[i] > lanes[0] ? best_mag_[i] : lanes[0];
    const double best = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    if (best == 0.0) return std::nullopt;
    std::size_t row = 0;
    while (best_mag_[row] != best) ++row;
    return Pivot{row, best_col_[row], best};
}

// Two passes without data-dependent branches in the first: the largest qualifying magnitude, then
// the first column that holds it and qualifies.
void PivotRowCache::rescan_row(std::size_t i) {
    const double* row = w_ + i * n_;
    const double ti = t_[i];
    double lanes[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t j = i + 1;
    for (; j + 4 <= n_; j += 4) {
        for (std::size_t l = 0; l < 4; ++l) {
            const double m = std::fabs(row[j + l]);
            const double candidate = qualifies(m, ti, t_[j + l], floor_, eps_) ? m : 0.0;
            lanes[l] = candidate > lanes[l] ? candidate : lanes[l];
        }
    }
    for (; j < n_; ++j) {
        const double m = std::fabs(row[j]);
        const double candidate = qualifies(m, ti, t_[j], floor_, eps_) ? m : 0.0;
        lanes[0] = candidate > lanes[0] ? candidate : lanes[0];
    }
    const double best = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    std::size_t col = 0;
    if (best != 0.0) {
        col = i + 1;
        while (!(std::fabs(row[col]) == best && qualifies(best, ti, t_[col], floor_, eps_))) ++col;
    }
    best_mag_[i] = best;
    best_col_[i] = col;
}

void PivotRowCache::offer(std::size_t row, std::size_t col, double magnitude) noexcept {
    const double best = best_mag_[row];
    if ((magnitude > best || (magnitude == best && col < best_col_[row])) &&
        qualifies(magnitude, t_[row], t_[col], floor_, eps_)) {
        best_mag_[row] = magnitude;
        best_col_[row] = col;
    }
}

void PivotRowCache::after_rotation(std::size_t p, std::size_t q) {
    t_[p] = std::sqrt(std::fabs(w_[p * n_ + p]));
    t_[q] = std::sqrt(std::fabs(w_[q * n_ + q]));
    // Rows above q hold column q (and, above p, column p) in their upper part. W is symmetric, so
    // W[m, p] and W[m, q] are read from rows p and q, contiguously.
    const double* row_p = w_ + p * n_;
    const double* row_q = w_ + q * n_;
    for (std::size_t m = 0; m < q; ++m) {
        if (m == p) continue;
        const std::size_t col = best_col_[m];
        if (best_mag_[m] != 0.0 && (col == p || col == q)) {
            rescan_row(m);
            continue;
        }
        if (m < p) offer(m, p, std::fabs(row_p[m]));
        offer(m, q, std::fabs(row_q[m]));
    }
    rescan_row(p);
    rescan_row(q);
}

}  // namespace ruva::linalg::jacobi

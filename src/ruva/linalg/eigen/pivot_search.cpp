/*
 * Searches for the next Jacobi pivot in two ways: a direct scan of the strict upper triangle, and
 * a cache holding one best entry per row. The cache scans each row once on construction. After
 * that, a rotation hands W and the cached state to the kernel, then repairs the rows reported
 * stale and picks the top again.
 */
#include "ruva/linalg/eigen/pivot_search.hpp"

#include <algorithm>

#include "sabrik/jacobi/stale_row.hpp"

namespace ruva::linalg::jacobi {

std::optional<Pivot> find_pivot_full_scan(const double* w, std::size_t n, double floor, double eps, double* t) {
    for (std::size_t i = 0; i < n; ++i) t[i] = std::sqrt(std::fabs(w[i * n + i]));
    std::optional<Pivot> best;
    double best_mag = 0.0;
    for (std::size_t p = 0; p + 1 < n; ++p) {
        const double* row = w + p * n;
        for (std::size_t q = p + 1; q < n; ++q) {
            const double m = std::fabs(row[q]);
            // The strict comparison keeps the earliest of equal magnitudes: with 3.0 at both (0,
            // 2) and (1, 2), (0, 2) stays. A NaN entry never qualifies.
            if (qualifies(m, t[p], t[q], floor, eps) && (!best || m > best_mag)) {
                best = Pivot{p, q, m};
                best_mag = m;
            }
        }
    }
    return best;
}

PivotRowCache::PivotRowCache(double* w, std::size_t n, double floor, double eps,
                             const sabrik::ElementKernels<double>& kernels)
    : w_(w), n_(n), rule_{floor, eps}, kernels_(kernels), t_(n), best_col_(n, 0), best_mag_(n, 0.0), stale_(n) {
    for (std::size_t i = 0; i < n; ++i) t_[i] = std::sqrt(std::fabs(w[i * n + i]));
    // Needs t_ filled completely first, since row i's scan reads t_ for later columns.
    for (std::size_t i = 0; i < n; ++i) rescan_row(i);
    top_ = kernels_.largest_positive(best_mag_);
}

inline void PivotRowCache::offer_top(std::size_t i) noexcept {
    const double m = best_mag_[i];
    if (m > top_.magnitude || (m == top_.magnitude && m != 0.0 && i < top_.index)) top_ = {m, i};
}

inline void PivotRowCache::rescan_row(std::size_t i) {
    const std::size_t len = n_ - i - 1;
    const sabrik::QualifiedEntry e =
        kernels_.best_qualifying({w_ + i * n_ + i + 1, len}, {t_.data() + i + 1, len}, t_[i], rule_).value();
    best_mag_[i] = e.magnitude;
    // e.index counts from column i + 1, so index 3 in row 2 means column 6.
    best_col_[i] = e.magnitude == 0.0 ? 0 : i + 1 + e.index;
}

// The new entries decide a stale row's best unless it must be scanned again
// (sabrik/jacobi/stale_row.hpp, the rule the iteration kernel follows too).
inline bool PivotRowCache::settle_stale_row(std::size_t m, std::size_t p, std::size_t q) noexcept {
    return sabrik::settle_stale_row(w_ + m * n_, m, p, q, t_.data(), rule_, best_mag_.data(), best_col_.data());
}

void PivotRowCache::rotate(const sabrik::JacobiPlane& plane) {
    const std::size_t p = plane.p, q = plane.q;
    // Must precede the kernel call and any rescan, which read t_.
    t_[p] = std::sqrt(std::fabs(plane.new_pp));
    t_[q] = std::sqrt(std::fabs(plane.new_qq));
    const sabrik::JacobiStep step =
        kernels_.jacobi_rotate({w_, n_ * n_}, n_, plane, t_, rule_, best_mag_, best_col_, stale_).value();
    best_mag_[p] = step.row_p.magnitude;
    best_col_[p] = step.row_p.index;
    best_mag_[q] = step.row_q.magnitude;
    best_col_[q] = step.row_q.index;
    // Overwritten before the offers because offer_top can only raise the top, while the old top
    // row's best may have shrunk.
    top_ = step.others;
    offer_top(p);
    offer_top(q);
    for (std::size_t k = 0; k < step.stale; ++k) {
        const std::size_t m = stale_[k];
        if (!settle_stale_row(m, p, q)) rescan_row(m);
        offer_top(m);
    }
}

}  // namespace ruva::linalg::jacobi

// Pivot search of the classical Jacobi method.
//
// The pivot is the entry of largest magnitude in the strict upper triangle of W among those that
// qualify, |W[p, q]| > ε·max(t_p·t_q, floor) with t_i = √|W[i, i]| and floor = ε·‖W‖_F; among
// equal magnitudes the first in row-major scan order wins (p outer, q inner).
//
// `find_pivot_full_scan` evaluates that definition directly, O(n²) per search. `PivotRowCache` finds
// the same pivot in O(n) amortised: a rotation in the plane (p, q) changes only rows and columns p
// and q, and with them t_p and t_q, so every other row keeps its cached best entry unless that entry
// sat in column p or q. Per rotation the cache rescans rows p and q and any row whose best was in
// column p or q, offers each remaining row its two changed entries, and takes the first row with the
// largest best. Ties are broken exactly as in the scan (earlier column within a row, earlier row
// across rows), so both searches return the same pivot for the same W, bit for bit.
//
// The rotation of W and the cache's updates run in one pass of the `jacobi_rotate` kernel (the new
// rows p and q are scanned and offered while they are in registers), so the cache also owns the
// step that rotates W. The solver's own row-cache road runs the same bookkeeping, step for step,
// inside the `jacobi_iterate` kernel on W held in both triangles; this class serves the full-scan
// reference road and the tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sabrik/kernels.hpp"

namespace ruva::linalg::jacobi {

struct Pivot {
    std::size_t p;
    std::size_t q;
    double magnitude;  // |W[p, q]|
    bool operator==(const Pivot&) const = default;
};

// The qualification rule shared by both searches.
inline bool qualifies(double magnitude, double tp, double tq, double floor, double eps) noexcept {
    const double scale = tp * tq;
    return magnitude > eps * (scale < floor ? floor : scale);
}

// W is n×n row-major; t is a work vector of n values (overwritten with √|W[i, i]|).
std::optional<Pivot> find_pivot_full_scan(const double* w, std::size_t n, double floor, double eps, double* t);

class PivotRowCache {
public:
    // Scans every row of W with the given kernel table; W must stay exactly symmetric from here on,
    // changed only through `rotate`.
    PivotRowCache(double* w, std::size_t n, double floor, double eps, const sabrik::ElementKernels<double>& kernels);

    // A qualifying magnitude is strictly positive, so 0 marks a row without candidates, and the
    // first row holding the largest best is the earliest in scan order among equals.
    std::optional<Pivot> best() const noexcept {
        if (top_.magnitude == 0.0) return std::nullopt;
        return Pivot{top_.index, best_col_[top_.index], top_.magnitude};
    }

    // W ← Jᵀ·W·J for the rotation in the plane (p, q), p < q, whose new diagonal entries the plane
    // carries, and the cache brought up to date.
    void rotate(const sabrik::JacobiPlane& plane);

private:
    void rescan_row(std::size_t i);
    // Row m, stale after the rotation in (p, q): its new best when the new entries decide it.
    bool settle_stale_row(std::size_t m, std::size_t p, std::size_t q) noexcept;
    // Row i's best competes for the top: a larger magnitude wins, an equal one from an earlier row.
    void offer_top(std::size_t i) noexcept;

    double* w_;
    std::size_t n_;
    sabrik::QualifyRule rule_;
    const sabrik::ElementKernels<double>& kernels_;
    std::vector<double> t_;                // √|W[i, i]|
    std::vector<std::uint64_t> best_col_;  // per row: column of its best qualifying entry
    std::vector<double> best_mag_;         // per row: its magnitude, 0 when none qualifies
    std::vector<std::uint64_t> stale_;     // rows whose best sat in a rotated column (work space)
    sabrik::QualifiedEntry top_{};         // the largest of best_mag_ and the first row holding it
};

}  // namespace ruva::linalg::jacobi

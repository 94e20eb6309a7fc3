// The elimination steps of LU with partial pivoting on a small row-major matrix, one call for the
// whole factorization, so that a small order pays no kernel call per step (at n = 16 the calls of
// the grouped schedule cost more than their arithmetic). Written once with std::fma and compiled
// into every form with that form's flags (lu_steps_avx512.cpp, lu_steps_avx2.cpp,
// lu_steps_portable.cpp); every operation is elementwise or a comparison, so all forms give the
// same bits, the bits of the grouped schedule (ruva/linalg/lu/eliminate.cpp).
//
// Step j = 0, 1, ..., n − 1 in turn:
//   pivot p: |w[j, j]| unless some row below holds a strictly larger magnitude, and then the first
//     row holding the largest non-NaN magnitude below the diagonal (a NaN is never chosen below it,
//     and a NaN on the diagonal is kept);
//   w[p, j] == 0.0 ends the run: the result is j (the column without a non-zero pivot);
//   p ≠ j exchanges rows j and p of w (whole rows) and perm[j], perm[p], and counts the exchange;
//   for each row i > j: m = w[i, j] / w[j, j], stored at w[i, j], then for t = j + 1 .. n − 1
//     w[i, t] = fma(−m, w[j, t], w[i, t]).
// The result is n when every step found a non-zero pivot. `exchanges` receives the number of row
// exchanges made (also when a step fails).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace sabrik::lu_steps_detail {

// The pivot row of column j from the largest magnitude `best` below the diagonal (a NaN never wins
// a comparison, so it is the largest non-NaN one, +0.0 when there is none): the diagonal unless
// best is strictly larger, else the first row below holding best.
inline std::size_t pivot_row(const double* w, std::size_t n, std::size_t j, double best) noexcept {
    if (!(std::fabs(w[j * n + j]) < best)) return j;
    std::size_t p = j + 1;
    while (std::fabs(w[p * n + j]) != best) ++p;
    return p;
}

// The largest magnitude of column j below row `from`, over four independent lanes (the maximum
// does not depend on how the entries are grouped).
inline double largest_below(const double* w, std::size_t n, std::size_t j, std::size_t from) noexcept {
    double lanes[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t i = from; i < n; ++i) {
        const double m = std::fabs(w[i * n + j]);
        double& lane = lanes[i % 4];
        lane = m > lane ? m : lane;
    }
    const double low = lanes[1] > lanes[0] ? lanes[1] : lanes[0];
    const double high = lanes[3] > lanes[2] ? lanes[3] : lanes[2];
    return high > low ? high : low;
}

inline std::size_t lu_steps(double* w, std::size_t n, std::uint64_t* perm, std::size_t* exchanges) noexcept {
    std::size_t swaps = 0;
    // The largest magnitude below the diagonal of the next column, gathered while the rows below
    // take their updates (so the pivot search is no pass of its own).
    double best = n == 0 ? 0.0 : largest_below(w, n, 0, 1);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t p = pivot_row(w, n, j, best);
        if (w[p * n + j] == 0.0) {
            *exchanges = swaps;
            return j;
        }
        double* __restrict rj = w + j * n;
        if (p != j) {
            double* __restrict rp = w + p * n;
            for (std::size_t c = 0; c < n; ++c) std::swap(rj[c], rp[c]);
            std::swap(perm[j], perm[p]);
            ++swaps;
        }
        const double pivot = rj[j];
        double lanes[4] = {0.0, 0.0, 0.0, 0.0};
        for (std::size_t i = j + 1; i < n; ++i) {
            double* __restrict ri = w + i * n;
            const double m = ri[j] / pivot;
            ri[j] = m;
            const double neg = -m;
            for (std::size_t t = j + 1; t < n; ++t) ri[t] = std::fma(neg, rj[t], ri[t]);
            if (i > j + 1 && j + 1 < n) {
                const double next = std::fabs(ri[j + 1]);
                double& lane = lanes[i % 4];
                lane = next > lane ? next : lane;
            }
        }
        const double low = lanes[1] > lanes[0] ? lanes[1] : lanes[0];
        const double high = lanes[3] > lanes[2] ? lanes[3] : lanes[2];
        best = high > low ? high : low;
    }
    *exchanges = swaps;
    return n;
}

}  // namespace sabrik::lu_steps_detail

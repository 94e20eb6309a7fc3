// The settling of a stale row of the Jacobi pivot search, shared by the row cache of the
// linear-algebra layer and the `jacobi_iterate` kernel bodies of every form.
//
// Row m's best sat at column b ∈ {p, q} with magnitude M; only its entries at p and q changed, and
// the other entries kept their magnitudes and their qualification (t_m and their t_j are unchanged).
// Before the rotation b was the first column holding the largest qualifying magnitude, so every
// other qualifying entry is below M before b and at most M after it. The better of the new entries
// at p and q (the earlier column on equal magnitudes) is therefore the row's best when it exceeds M,
// or equals M from a column not after b; only otherwise must the row be scanned again.
//
// Everything here is in an unnamed namespace, so that each translation unit (each form's, with its
// own flags) keeps its own copy.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "sabrik/jacobi/jacobi_step.hpp"

namespace sabrik {
namespace {

// Whether an entry of magnitude x may be a pivot: x > ε·max(t_a·t_b, floor), the max as
// `scale < floor ? floor : scale`.
inline bool qualifies_as_pivot(double x, double ta, double tb, const QualifyRule& rule) noexcept {
    const double scale = ta * tb;
    return x > rule.eps * (scale < rule.floor ? rule.floor : scale);
}

// Row m (entries at `row`, in the upper part from column m + 1), stale after the rotation in
// (p, q): takes its new best into best_mag[m] and best_col[m] and returns true when the new entries
// decide it, returns false (and changes nothing) when the row must be scanned again.
inline bool settle_stale_row(const double* row, std::size_t m, std::size_t p, std::size_t q, const double* t,
                             const QualifyRule& rule, double* best_mag, std::uint64_t* best_col) noexcept {
    const double old_mag = best_mag[m];
    const std::size_t old_col = best_col[m];
    double mag = 0.0;
    std::size_t col = 0;
    if (m < p) {
        const double x = std::fabs(row[p]);
        if (qualifies_as_pivot(x, t[m], t[p], rule)) {
            mag = x;
            col = p;
        }
    }
    const double y = std::fabs(row[q]);
    if (y > mag && qualifies_as_pivot(y, t[m], t[q], rule)) {
        mag = y;
        col = q;
    }
    if (mag == 0.0 || mag < old_mag || (mag == old_mag && col > old_col)) return false;
    best_mag[m] = mag;
    best_col[m] = col;
    return true;
}

}  // namespace
}  // namespace sabrik

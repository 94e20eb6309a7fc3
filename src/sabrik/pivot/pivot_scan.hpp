// Pivot scans of the classical Jacobi method, float64: the largest qualifying entry of a row
// (`best_qualifying`), and the update of every row's cached best entry after a plane rotation
// (`offer_rotated_plane`).
//
// An off-diagonal entry x = W[i, j] qualifies when |x| > ε·max(t_i·t_j, floor), with t_i the
// square root of |W[i, i]| and max(a, floor) taken as `a < floor ? floor : a`. The kernels only
// form that one product, compare and select, so every form gives the same results; they differ
// only in how many entries they look at at once.
//
// Three forms, each in its own translation unit with its own flags: 512-bit (AVX-512F), 256-bit
// (AVX2) and portable; callers reach them through the dispatch table (kernels.hpp,
// `ElementKernels<double>::best_qualifying` and `offer_rotated_plane`).
//
// Lengths are checked before anything is read or written (the fit functions below); a refused call
// changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "sabrik/vector_ops.hpp"

namespace sabrik {

// The rule's two constants: floor (ε·‖W‖_F in the eigensolver) and ε.
struct QualifyRule {
    double floor;
    double eps;
};

struct QualifiedEntry {
    double magnitude;   // the largest qualifying |x|; 0 when no entry qualifies
    std::size_t index;  // the first position holding it (0 when none qualifies)
};

// A plane rotation (p, q), p < q, just applied to W, with the new t_p and t_q.
struct RotatedPlane {
    std::size_t p;
    std::size_t q;
    double tp;
    double tq;
};

// best_qualifying(row, t, t_row, rule): over j < row.size(), the entries with
// |row[j]| > ε·max(t_row·t[j], floor); the largest of their magnitudes and the first j that holds
// it. Refused (LengthMismatch) when t is shorter than row.
inline bool best_qualifying_fit(std::size_t row_len, std::size_t t_len) noexcept { return t_len >= row_len; }

// offer_rotated_plane(col_p, col_q, t, plane, rule, best_mag, best_col, stale): after the rotation
// in the plane (p, q), brings the cached best entry (best_mag[m], best_col[m]; magnitude 0 for a row
// without a qualifying entry) of every row m < q, m ≠ p, up to date. col_p[m] and col_q[m] are the
// rotated W[m, p] and W[m, q]; t[m] is t_m. For each such row, independently:
//   - if best_mag[m] ≠ 0 and best_col[m] is p or q, its best may have shrunk: m is appended to
//     `stale` (ascending) and its entry is left as it is, for the caller to rescan;
//   - otherwise the changed entries of its upper part are offered, (m, p) first when m < p, then
//     (m, q): an entry (m, j) with magnitude x replaces the best when it qualifies (with t[m] and
//     t_j) and x > best_mag[m], or x = best_mag[m] and j < best_col[m] (the earlier column wins).
// Returns the number of stale rows. Refused (LengthMismatch) unless p < q and col_p, col_q, t,
// best_mag, best_col and stale all hold at least q entries.
inline bool offer_rotated_plane_fit(const RotatedPlane& plane, std::size_t col_p_len, std::size_t col_q_len,
                                    std::size_t t_len, std::size_t best_mag_len, std::size_t best_col_len,
                                    std::size_t stale_len) noexcept {
    const std::size_t q = plane.q;
    return plane.p < q && col_p_len >= q && col_q_len >= q && t_len >= q && best_mag_len >= q && best_col_len >= q &&
           stale_len >= q;
}

}  // namespace sabrik

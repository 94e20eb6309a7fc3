// Kernels of the classical Jacobi eigensolver, float64: one rotation of the symmetric working
// matrix together with the bookkeeping of the pivot search (`jacobi_rotate`), the largest
// qualifying entry of a row (`best_qualifying`), the largest of the rows' bests
// (`largest_positive`), and the whole iteration in one call (`jacobi_iterate`: W held in both
// triangles, so that both rotated lines are read and written as rows, V's rotations alongside),
// which leaves nothing to cross the dispatch table per rotation.
//
// An off-diagonal entry x = W[i, j] qualifies as a pivot when |x| > ε·max(t_i·t_j, floor), with
// t_i = √|W[i, i]| and max(a, floor) taken as `a < floor ? floor : a`. The pivot search keeps, per
// row i, the best entry of its upper part W[i, i+1..n): the largest qualifying magnitude
// (best_mag[i], 0 when none qualifies) and the first column holding it (best_col[i]).
//
// Every form computes each rotated entry with the same two products and one sum, each rounded on
// its own (no fused operation), and otherwise only compares and selects; so every form gives the
// same bits and the same answers, and differs only in how many entries it carries at once.
//
// Three forms, each in its own translation unit with its own flags: 512-bit (AVX-512F), 256-bit
// (AVX2) and portable; callers reach them through the dispatch table (kernels.hpp,
// `ElementKernels<double>::jacobi_rotate`, `best_qualifying`, `largest_positive` and
// `jacobi_iterate`).
//
// Sizes are checked before anything is read or written (the fit functions below); a refused call
// changes nothing.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "sabrik/rotation/rotate_rows.hpp"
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

// best_qualifying(row, t, t_row, rule): over j < row.size(), the entries with
// |row[j]| > ε·max(t_row·t[j], floor); the largest of their magnitudes and the first j that holds
// it. Refused
// (LengthMismatch) when t is shorter than row.
inline bool best_qualifying_fit(std::size_t row_len, std::size_t t_len) noexcept { return t_len >= row_len; }

// largest_positive(values): the largest value above 0 and the first position holding it.

// The rotation in the plane (p, q), p < q: J with c at (p, p) and (q, q), s at (p, q) and −s at
// (q, p), and the new diagonal entries of the plane, computed by the caller.
struct JacobiPlane {
    std::size_t p;
    std::size_t q;
    double c;
    double s;
    double new_pp;  // the new W[p, p]
    double new_qq;  // the new W[q, q]
};

// The new best entries of rows p and q (columns counted from 0), how many rows were stale, and the
// largest best over every other row (after the offers) with the first row holding it, so that the
// caller finds the next pivot among only rows p, q and the rescanned stale rows.
struct JacobiStep {
    QualifiedEntry row_p;
    QualifiedEntry row_q;
    std::size_t stale;
    QualifiedEntry others;
};

// jacobi_rotate(w, n, plane, t, rule, best_mag, best_col, stale): W ← Jᵀ·W·J on the n×n symmetric
// W held by its upper triangle (with the diagonal) in the row-major w, and the pivot search
// brought up to date; t must already hold the new t_p and t_q (from new_pp and new_qq). Nothing
// below the diagonal is read or written.
//   - For every m ∉ {p, q}, with u = W[m, p] and v = W[m, q] (each read from whichever of (m, p) and
//     (p, m) lies in the upper triangle): W[m, p] = c·u − s·v and W[m, q] = c·v + s·u, written back
//     there. W[p, p] = new_pp, W[q, q] = new_qq, W[p, q] = 0.
//   - The best entries of the new rows p and q over their upper parts are returned (rows p and q
//     of best_mag and best_col are not touched).
//   - Every row m < q, m ≠ p: if best_mag[m] ≠ 0 and best_col[m] is p or q, its best may have
//     shrunk: m is appended to `stale` (ascending) and left as it is, for the caller to rescan;
//     otherwise its changed entries are offered, (m, p) first when m < p, then (m, q): an entry
//     (m, j) with magnitude x replaces the best when it qualifies (with t[m] and t_j) and
//     x > best_mag[m], or x = best_mag[m] and j < best_col[m] (the earlier column wins).
//   - `others` is largest_positive over best_mag as it stands afterwards, with rows p and q and the
//     stale rows counted as 0 (the largest value above 0 and the first row holding it).
// Refused (LengthMismatch) unless p < q < n, w holds n·n entries, t, best_mag and best_col hold n
// and stale holds q.
inline bool jacobi_rotate_fit(std::size_t w_len, std::size_t n, const JacobiPlane& plane, std::size_t t_len,
                              std::size_t best_mag_len, std::size_t best_col_len, std::size_t stale_len) noexcept {
    std::size_t nn = 0;
    if (__builtin_mul_overflow(n, n, &nn)) return false;
    return plane.p < plane.q && plane.q < n && w_len >= nn && t_len >= n && best_mag_len >= n && best_col_len >= n &&
           stale_len >= plane.q;
}

// The whole iteration: jacobi_iterate(w, n, stride, vt, rule, limit, trace, scratch) rotates until no
// entry qualifies or `limit` rotations are done, on W held in both triangles (row i at
// w + i·stride, exactly symmetric) and on V held transposed (row i of the n×n row-major vt is
// column i of V). Each step takes the pivot (p, q) of the search above (the largest qualifying
// entry of the strict upper triangle, the first in row-major order among equals), the plane of
// jacobi_plane below, and then computes for every m ∉ {p, q}, with u = W[m, p] and v = W[m, q],
// W[m, p] = W[p, m] = c·u − s·v and W[m, q] = W[q, m] = c·v + s·u, W[p, p] = new_pp,
// W[q, q] = new_qq, W[p, q] = W[q, p] = 0, and for every column m of vt, with x = vt[p, m] and
// y = vt[q, m], vt[p, m] = c·x − s·y and vt[q, m] = c·y + s·x: the same bits as jacobi_rotate over
// the upper triangle and rotate_rows with (c, −s) on vt, step after step. From order
// JACOBI_BATCH_FROM the rotations of vt are collected in scratch.log and applied in batches (each
// entry of vt still takes them one by one in their order), all of them before the call returns;
// below it, where vt stays in the first-level cache, each right after its rotation of W.
//
// `rotations` is the number of rotations done; `pending` is set when the limit stopped a pivot
// that still qualifies (`next`, not taken). With a non-empty trace, trace[k] receives the pivot of
// the k-th rotation of this call. The pivot search's row bests are found anew at every call from W
// (they depend on W alone), so a run split over several calls takes the same rotations.
struct JacobiPivot {
    std::size_t p;
    std::size_t q;
    double magnitude;  // |W[p, q]|
};

struct JacobiRun {
    std::size_t rotations;
    bool pending;
    JacobiPivot next;
};

inline constexpr std::size_t JACOBI_BATCH_FROM = 33;

// Work space of jacobi_iterate, overwritten: t, best_mag and best_col of n entries each, stale of
// n + JACOBI_STALE_ROOM (a vector form writes whole blocks of row numbers), and at least one entry
// of log.
inline constexpr std::size_t JACOBI_STALE_ROOM = 8;

struct JacobiScratch {
    std::span<double> t;
    std::span<double> best_mag;
    std::span<std::uint64_t> best_col;
    std::span<std::uint64_t> stale;
    std::span<RowRotation> log;
};

// The plane of the rotation that makes the new W[p, q] zero, θ = ½·atan2(2x, b − a) with a = W[p, p],
// b = W[q, q], x = W[p, q] (row i of W at w + i·stride), and its new diagonal entries. Every caller
// evaluates it through this one definition, so the angle and the entries keep their bits.
inline JacobiPlane jacobi_plane(const double* w, std::size_t stride, std::size_t p, std::size_t q) {
    const double a = w[p * stride + p], b = w[q * stride + q], x = w[p * stride + q];
    const double theta = 0.5 * std::atan2(2.0 * x, b - a);
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double s2 = s * s, c2 = c * c;
    const double two_csx = 2.0 * c * s * x;
    return {p, q, c, s, b * s2 + (a * c2 - two_csx), c2 * b + (s2 * a + two_csx)};
}

// Refused (LengthMismatch) unless stride ≥ n, w holds (n − 1)·stride + n entries, vt n·n, the
// scratch as described above, the trace empty or of at least
// `limit` entries, and n·stride below 2^53.
inline bool jacobi_iterate_fit(std::size_t w_len, std::size_t n, std::size_t stride, std::size_t vt_len,
                               std::size_t limit, std::size_t trace_len, const JacobiScratch& scratch) noexcept {
    std::size_t nn = 0, ns = 0;
    if (__builtin_mul_overflow(n, n, &nn) || __builtin_mul_overflow(n, stride, &ns) || ns >= (std::size_t{1} << 53))
        return false;
    if (stride < n || vt_len < nn || (n > 0 && w_len < ns - stride + n)) return false;
    if (trace_len != 0 && trace_len < limit) return false;
    return scratch.t.size() >= n && scratch.best_mag.size() >= n && scratch.best_col.size() >= n &&
           scratch.stale.size() >= n + JACOBI_STALE_ROOM && !scratch.log.empty();
}

}  // namespace sabrik

// Bidiagonalization: A = U·B·Vᵀ for a real m×n matrix A with m ≥ n, by Householder reflections
// applied alternately from the left (zeroing a column below the diagonal) and from the right
// (zeroing a row right of the superdiagonal).
//
// Two forms, one per road of the singular value decomposition:
// - `reduce_to_bidiagonal` works on a row-major copy and accumulates both orthogonal factors:
//   U (m×m), B (m×n, upper bidiagonal: every entry off (i, i) and (i, i+1) is exactly 0.0) and
//   V (n×n). It serves `bidiagonalize` and the full SVD.
// - `reduce_to_bidiagonal_colmajor` works on a column-major copy, keeps no factors and returns the
//   diagonal d and the superdiagonal e (both of length n, e[n−1] = 0.0). It serves the
//   singular-values-only road; its two matrix-vector products per step run over contiguous
//   columns in the GEMV kernels.
// Both refuse m < n (the SVD transposes such a matrix first). B keeps the signs the reflections
// leave: where no reflector is needed (the entries to zero are already exactly zero) the entry
// keeps its own sign, so B may have negative entries.
//
// Cost: about 4·m·n² − 4·n³/3 operations for B, plus 2·m²·n for U and 2·n³ for V.
#pragma once

#include <cstddef>
#include <span>

#include "ruva/core/array.hpp"
#include "ruva/linalg/row_split.hpp"
#include "ruva/linalg/work_matrix.hpp"

namespace ruva::linalg {

struct BidiagonalFactors {
    Array<double, 2> u;  // [m, m], orthogonal
    Array<double, 2> b;  // [m, n], upper bidiagonal
    Array<double, 2> v;  // [n, n], orthogonal
};

struct BidiagonalValues {
    Buffer<double> d;  // n diagonal entries
    Buffer<double> e;  // n superdiagonal entries, e[k] = B[k, k+1], e[n−1] = 0.0
};

// Checks, in order: m ≥ n (else ShapeMismatch {lhs: [m, n], rhs: [n, n]}); no NaN or infinity
// (StorageError "bidiagonalization input contains a non-finite value"). Entries near the top of
// the range are handled by an exact scaling; a B entry that itself exceeds the finite range is
// Overflow "bidiagonal entry exceeds the scalar range".
Result<BidiagonalFactors> reduce_to_bidiagonal(const ArrayView<double, 2>& a);

// Checks m ≥ n only (ShapeMismatch as above); its callers reject non-finite input themselves.
Result<BidiagonalValues> reduce_to_bidiagonal_colmajor(const ArrayView<double, 2>& a);

namespace bidiagonal {

// Steps whose trailing block holds at least this many entries make fewer passes over it, with the
// same arithmetic: 2 MiB for the accumulating reduction (bidiagonal/reduce.cpp); every step of the
// values-only one, whose passes are one kernel call each (bidiagonal/colmajor.cpp; measured on two
// processors, all steps in two passes took the reduction of order 64 from about 22.5 to 22.0 us
// and of order 16 from 1.91 to 1.80 us, once the first row of the left pass was scalar).
inline constexpr std::size_t TWO_PASS_BLOCK = std::size_t{1} << 18;
inline constexpr std::size_t VALUES_TWO_PASS_BLOCK = 0;

// The accumulating reduction in place: w (m×n, m ≥ n) becomes B, u (m×m) and v (n×n), which must
// hold identities on entry, become U and V. `two_pass_block` replaces TWO_PASS_BLOCK (tests run
// both paths on small matrices). `split` shares the rows of U and V among threads while the
// queued reflectors are applied to them (the same bits on any thread count).
void reduce_accumulating(WorkMatrix& w, WorkMatrix& u, WorkMatrix& v, std::size_t two_pass_block = TWO_PASS_BLOCK,
                         const RowSplit& split = {});

// A square factor of the given order whose row i starts at data + i·stride (stride ≥ order; the
// entries between rows are never touched).
struct FactorRows {
    double* data;
    std::size_t order;
    std::size_t stride;
};

// The same reduction with U and V in rows of their own stride (the SVD pads them), same bits.
void reduce_accumulating(WorkMatrix& w, FactorRows u, FactorRows v, std::size_t two_pass_block = TWO_PASS_BLOCK,
                         const RowSplit& split = {});

// Orders from which the callers give the accumulating reduction an executor, so that it applies
// each stretch's reflectors to U and V on a second thread while the next stretch reduces W.
// Measured on two processors against one thread: bidiagonalize 128 494 → 474 us (525 → 444 us
// after 10 ms idle), 256 3.84 → 3.08 ms, 1000 131 → 109 ms; svd 128 1.135 → 1.118 ms (1.139 →
// 1.165 ms after idle), 256 7.98 → 7.76 ms (8.36 → 7.70 ms after idle).
inline constexpr std::size_t OVERLAPPED_FACTOR_MIN_ORDER = 128;

// Whether the values-only reduction fuses its passes by default (values_right_left and
// values_product_next: a step's right pass also makes the next step's left update, so the next
// step's first pass only reads). The bits are the same either way; the fused passes keep a
// column in registers, which pays with the 512-bit form's 32 vector registers and not with the
// 256-bit form's 16 (measured on one processor).
bool fused_values_passes() noexcept;

// The values-only reduction in place on a column-major m×n matrix c (m ≥ n; column j at j·ld,
// ld ≥ m; the entries between columns are never read), which is overwritten; d and e (n entries
// each) receive the two bands. `two_pass_block` replaces VALUES_TWO_PASS_BLOCK and `fused` the
// default passes (tests run every path on small matrices).
void reduce_values(std::span<double> c, std::size_t m, std::size_t n, std::size_t ld, std::span<double> d,
                   std::span<double> e, std::size_t two_pass_block = VALUES_TWO_PASS_BLOCK,
                   bool fused = fused_values_passes());

}  // namespace bidiagonal

}  // namespace ruva::linalg

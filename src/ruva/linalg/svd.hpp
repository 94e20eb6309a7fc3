// Singular value decomposition: A = U·diag(s)·Vᵀ for a real m×n matrix, thin (k = min(m, n)):
// U [m, k] and V [n, k] with orthonormal columns, s (k values) non-increasing and ≥ 0.
//
// Both roads orient the matrix so that it has at least as many rows as columns (a wide matrix is
// transposed, and U and V exchange roles at the end), reduce it to upper bidiagonal form and run
// the implicit bidiagonal QR iteration in its relative-accuracy form (svd/bidiagonal_qr.hpp); the
// full road carries U and V along, the values road keeps no vectors and uses the column-major
// reduction. The finish makes every value non-negative (negating the matching column of U on the
// full road) and sorts the values into non-increasing order with a stable sort, so equal values
// keep their order.
//
// Cost: the reduction's O(m·n²) plus about 2·k² rotations of U and V, each O(m) or O(n); the
// values road O(m·n²) + O(k²). Stopping rule and budget: see svd/bidiagonal_qr.hpp.
#pragma once

#include <cstddef>

#include "ruva/core/array.hpp"

namespace ruva::linalg {

struct SvdFactors {
    Array<double, 2> u;  // [m, k]
    Array<double, 1> s;  // [k], non-increasing, ≥ 0 (a −0.0 can survive)
    Array<double, 2> v;  // [n, k]
};

// The roads themselves, on finite input with m, n ≥ 1 (neither checks; `svd` and
// `singular_values` do).
Result<SvdFactors> svd_full(const ArrayView<double, 2>& a);
Result<Array<double, 1>> svd_values(const ArrayView<double, 2>& a);

// What the Python functions return: U, s and Vt = Vᵀ [k, n].
struct Svd {
    Array<double, 2> u;
    Array<double, 1> s;
    Array<double, 2> vt;
};

// Checks, in order: m, n ≥ 1 (else ShapeMismatch {lhs: [m, n], rhs: [max(m, 1), max(n, 1)]}); no
// NaN or infinity (StorageError "SVD input contains a non-finite value"); the rectangular scaling
// gate (its Overflow refusals). A matrix the gate scales by 2^(−γ) is decomposed scaled and its
// values multiplied back by 2^γ; a value that then leaves the finite range is Overflow "singular
// value exceeds the scalar range". U and V need no correction.
Result<Svd> singular_value_decomposition(const ArrayView<double, 2>& a);
Result<Array<double, 1>> singular_values(const ArrayView<double, 2>& a);

}  // namespace ruva::linalg

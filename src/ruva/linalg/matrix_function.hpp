// Matrix exponential e^A of a real square matrix, by scaling and squaring with the [6/6] Padé
// approximant.
//
// Result: the n×n row-major e^A. A is scaled by 2⁻ˢ, s the smallest integer with ‖A‖∞·2⁻ˢ ≤ 1/2;
// the approximant r(X) = D⁻¹·P with P = V + U, D = V − U, V the even and U the odd part of the
// degree-6 numerator, is evaluated at X = A·2⁻ˢ; r(X) is squared s times. The degree and the target
// 1/2 are fixed: no norm estimates of powers and no degree selection. Overflow while squaring is
// not detected (entries may become infinite).
#pragma once

#include "ruva/core/array.hpp"

namespace ruva::linalg {

// Checks, in order: square shape (ShapeMismatch {lhs: [r, c], rhs: [r, r]}); no NaN/infinity
// (StorageError "matrix exponential requires finite entries"); s below 1024 (StorageError "matrix
// exponential scaling exponent overflow"); then D must be invertible (the LU inverse's error).
Result<Array<double, 2>> matrix_exponential(const ArrayView<double, 2>& a);

}  // namespace ruva::linalg

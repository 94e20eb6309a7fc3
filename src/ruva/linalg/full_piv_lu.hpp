// LU factorization with complete pivoting: P·A·Q = L·U for a square matrix A.
//
// Result: L (n×n, unit lower triangular), U (n×n, upper triangular) and the permutations as index
// vectors, (P·A·Q)[i, j] = A[row_perm[i], col_perm[j]]. Each step takes the entry of largest
// magnitude in the trailing block as its pivot (first in row-major order among equals) and the
// elimination stops early once that magnitude is at most tol = 1e-12·max|A|; rank deficiency is
// therefore not an error, and after an early stop the untouched trailing block is split between
// L (its strictly lower part) and U (the rest).
#pragma once

#include <cstdint>

#include "ruva/core/array.hpp"

namespace ruva::linalg {

struct FullPivLu {
    Array<double, 2> l;
    Array<double, 2> u;
    Array<std::uint64_t, 1> row_perm;
    Array<std::uint64_t, 1> col_perm;
};

// Checks, in order: square shape, no NaN/infinity.
Result<FullPivLu> full_piv_lu(const ArrayView<double, 2>& a);

}  // namespace ruva::linalg

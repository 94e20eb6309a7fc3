// Pivot-free factorization A = U·D·Uᵀ of a symmetric matrix.
//
// Result: U (n×n, unit upper triangular, zeros below the diagonal) and d (n values, the diagonal of
// D). Columns are finished from the last to the first; only the diagonal and the entries above it
// are read (the lower triangle serves the symmetry check alone). Without pivoting, a pivot of
// magnitude at most 1e-12·max|A| ends the factorization with an error.
#pragma once

#include "ruva/core/array.hpp"
#include "ruva/linalg/row_split.hpp"

namespace ruva::linalg {

struct Udu {
    Array<double, 2> u;
    Array<double, 1> d;
};

// Checks, in order: square shape, no NaN/infinity, symmetry within 1e-9·max|A|.
Result<Udu> udu(const ArrayView<double, 2>& a, const RowSplit& split = RowSplit::global());

}  // namespace ruva::linalg

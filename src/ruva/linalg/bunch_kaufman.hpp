// Symmetric-indefinite factorization with symmetric interchanges: P·A·Pᵀ = L·D·Lᵀ.
//
// Result: L (n×n, unit lower triangular), D (n×n, block diagonal with symmetric 1×1 and 2×2
// blocks, zero elsewhere) and perm, with A[perm[i], perm[j]] = (L·D·Lᵀ)[i, j] up to rounding. A 2×2
// block at k, k+1 leaves L[k+1, k] = 0. Pivots follow the Bunch–Kaufman partial-pivoting rule with
// alpha = (1 + √17)/8. The elimination is unblocked, O(n³), and updates both triangles of the
// trailing block. A singular matrix is not an error (D gets zeros on its diagonal); only an exactly
// singular 2×2 block is.
#pragma once

#include <cstdint>

#include "ruva/core/array.hpp"
#include "ruva/linalg/row_split.hpp"

namespace ruva::linalg {

struct BunchKaufman {
    Array<double, 2> l;
    Array<double, 2> d;
    Array<std::uint64_t, 1> perm;
};

// Checks, in order: square shape, no NaN/infinity, symmetry within 1e-9·max|A|.
Result<BunchKaufman> bunch_kaufman(const ArrayView<double, 2>& a, const RowSplit& split = RowSplit::global());

}  // namespace ruva::linalg

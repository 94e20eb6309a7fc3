// The layout-specialised kernels of the router: no packing, every operand read as contiguous
// slices where it lies.
//
// matmul_dot_kernel (a row-major, b column-major, out row-major): out[i, j] = dot_slice(row i of
// a, column j of b), or out[i, j] += that dot when accumulating. No zero skipping; the summation
// order is dot_slice's.
//
// matmul_outer_kernel (a column-major, b row-major, out row-major): out cleared unless
// accumulating, then for each row i and p ascending, when a[i, p] is non-zero or NaN: row i of
// out += a[i, p]·row p of b (axpy_slice, one fused multiply-add per element). An exact zero of a
// is skipped, so it suppresses an infinity or NaN in its row of b.
//
// Both take rows in blocks of 4; a parallel call with at least 16 blocks hands the blocks to the
// global executor, fewer run on the calling thread.
#pragma once

#include "ruva/ops/matmul/problem.hpp"

namespace ruva::matmul {

template <class T>
void matmul_dot_kernel(const MatmulProblem& p, const T* a, const T* b, T* out, bool accumulate, bool parallel);

template <class T>
void matmul_outer_kernel(const ArrayView<T, 2>& a, const ArrayView<T, 2>& b, const ArrayViewMut<T, 2>& out,
                         bool accumulate, bool parallel);

}  // namespace ruva::matmul

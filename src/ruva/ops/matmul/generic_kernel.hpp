// The general path's kernels over rows of a row-major a and a b with unit column stride.
//
// matmul_generic_kernel(a, b, out, r0, r1, problem, block) adds a·b into rows [r0, r1) of out in
// blocks of `block` rows (a power of two, at most 32), each block by one of three strategies:
//   1. every operand dense row-major: `gemm` on the block;
//   2. M >= 128, out rows at least N apart and b's rows exactly N apart: 4-deep column panels of
//      a through `gemm_panel_update`;
//   3. otherwise, for p ascending: when out's rows are at least N apart, a's column p times row p
//      of b through `gemm_rank1_update`; when they are not (a negative row stride), the
//      zero-skipping update of each row.
// Strategies 1 and 2 and the rank-1 form of 3 give the same bits: every element starts from out
// and takes one fused multiply-add per p, p ascending, with no zero skipped.
//
// zero_skipping_row(problem, a, b, out, i): for p ascending, when a[i, p] is non-zero or NaN,
// row i of out += a[i, p]·row p of b; any strides.
#pragma once

#include "ruva/ops/matmul/problem.hpp"

namespace ruva::matmul {

// The only block the row-block policy hands out.
inline constexpr std::size_t GENERIC_BLOCK = 32;

template <class T>
void matmul_generic_kernel(const T* a, const T* b, T* out, std::size_t r0, std::size_t r1, const MatmulProblem& p,
                           std::size_t block);

template <class T>
void zero_skipping_row(const MatmulProblem& p, const T* a, const T* b, T* out, std::size_t i);

}  // namespace ruva::matmul

// The dense matrix product of the array library: `route_matmul` (the single entry point, float32
// and float64, plain or accumulating), `matmul_into` (out = a·b for any output layout) and the
// batched product over stacks of matrices.
//
// `route_matmul(a, b, out, accumulate)` computes out = a·b (accumulate false: the previous contents
// of out are ignored) or out = out + a·b (accumulate true) for 2-D views of any strides: a is M×K,
// b is K×N, out is M×N. It picks its kernel from the layouts, in this order:
//   1. a row-major, b column-major, out row-major: dot products of rows of a with columns of b
//      (`dot_slice` order, no zero skipping);
//   2. a column-major, b row-major, out row-major: outer products, skipping exact zeros of a;
//   3. a and b column-major, out row-major: the smaller operand (a on a tie) copied row-major,
//      then case 2 (b copied) or case 1 (a copied);
//   4. anything else: a and b made row-major (copies where they are not); then either the
//      register-blocked product (every output element: start from out, or from +0.0 when not
//      accumulating; for p ascending one fused multiply-add; no zero skipping) or, for the
//      layouts it does not take (M = 1 among small problems, a non-unit column stride of b or
//      out, an output whose row stride is below N), the zero-skipping row loop.
// Zero skipping is visible only through non-finite values and signed zeros: where it applies, an
// exact zero of a suppresses an infinity or NaN of b (and leaves a -0.0 output alone).
// Row-major and column-major are the density tests of layout.hpp (axes of extent 1 ignored), so a
// 1×K row-major a is also column-major and takes case 2 against a row-major b.
//
// Errors: ShapeMismatch {lhs: [M, K], rhs: [K2, N]} when the inner extents or the output shape
// disagree; the layout errors of a and b; the output-view errors under the name "matmul". Large
// problems (M >= 64 and M·K·N >= 262144) run on the global executor; indices write disjoint rows.
//
// Strided sub-views are fine for every operand (a float64 caller may pass blocks of a larger
// row-major matrix with accumulate = true).
#pragma once

#include "ruva/core/array.hpp"

namespace ruva {

template <class T>
Status route_matmul(const ArrayView<T, 2>& a, const ArrayView<T, 2>& b, const ArrayViewMut<T, 2>& out, bool accumulate);

extern template Status route_matmul<float>(const ArrayView<float, 2>&, const ArrayView<float, 2>&,
                                           const ArrayViewMut<float, 2>&, bool);
extern template Status route_matmul<double>(const ArrayView<double, 2>&, const ArrayView<double, 2>&,
                                            const ArrayViewMut<double, 2>&, bool);

// out = a·b for an output of any layout: a row-major out directly, a column-major out through the
// transposed problem (outᵀ = bᵀ·aᵀ), any other out through a zeroed row-major temporary that is
// then copied into it.
Status matmul_into(const ArrayView<float, 2>& a, const ArrayView<float, 2>& b, const ArrayViewMut<float, 2>& out);

// a·b as a new row-major array of shape (a rows, b columns). The result's elements are all
// written by the product, so its storage is not cleared first.
Result<Array<float, 2>> matmul_array(const ArrayView<float, 2>& a, const ArrayView<float, 2>& b);

// [batch, m, k] @ [batch, k2, n] -> [max batch, m, n]: a batch extent of 1 on either side is
// broadcast (its one matrix serves every index); other unequal batch extents are ShapeMismatch
// {lhs: a's shape, rhs: b's shape}. The result's size is checked for overflow. Each index is
// `matmul_into` of the two matrices; the first error wins. (Inner extents that disagree surface
// as the per-index ShapeMismatch; the Python function refuses them before calling.)
Result<Array<float, 3>> batched_matmul(const ArrayView<float, 3>& a, const ArrayView<float, 3>& b);

// The result's shape [max(a batch, b batch), m, n] (not checked for overflow).
std::array<std::size_t, 3> batched_shape(const ArrayView<float, 3>& a, const ArrayView<float, 3>& b) noexcept;

// The batched product into `out`, a fresh row-major array of batched_shape(a, b) whose previous
// contents do not matter (anything else is an internal defect).
Status batched_matmul_into(const ArrayView<float, 3>& a, const ArrayView<float, 3>& b,
                           const ArrayViewMut<float, 3>& out);

}  // namespace ruva

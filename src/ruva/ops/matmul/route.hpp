// The routing decisions of route_matmul, exposed so that a caller that runs many products of one
// layout (the batched product) can decide once and run each product the way the router would.
#pragma once

#include "ruva/ops/matmul/problem.hpp"

namespace ruva::matmul {

enum class Route {
    Dot,             // case 1: a row-major, b column-major, out row-major
    Outer,           // case 2: a column-major, b row-major, out row-major
    CopyBThenOuter,  // case 3 with K·N < M·K
    CopyAThenDot,    // case 3 otherwise
    General,         // case 4
};

template <class T>
Route route_of(const ArrayView<T, 2>& a, const ArrayView<T, 2>& b, const ArrayViewMut<T, 2>& out,
               const MatmulProblem& p);

// On the general path with a and b row-major already (no copies): whether the product is the
// fused order over every element (start from out, or +0.0 when not accumulating; one fused
// multiply-add per p ascending; no zero skipped) with every operand's rows running forwards at
// unit column stride, so that the kernel table's `product` computes it in place with the router's
// bits. This holds exactly when the generic kernel runs (B and out unit column stride, N and K
// non-zero, M > 1 for small problems) with out's rows at least N apart.
bool fused_in_place(const MatmulProblem& p);

}  // namespace ruva::matmul

// The sorted finish of the SVD: non-negative values in non-increasing order, and the columns of
// U and V in the same order.
//
// The order is a stable sort of the indices by value (equal values keep their index order); the
// factors arrive transposed (row i of Uᵀ is column i of U), so the output columns are rows of the
// accumulated factors, picked by the permutation.
#pragma once

#include <cstddef>
#include <span>

#include "ruva/core/array.hpp"

namespace ruva::linalg::svd {

// Values road: d[i] ← |d[i]| (−0.0 becomes +0.0), then non-increasing order. A NaN is an internal
// defect (stop "singular values are finite (not NaN)").
void sort_magnitudes(std::span<double> d);

// Full road, for the oriented h×k problem (h ≥ k) with Uᵀ (h×h, row i at i·ut_stride) and Vᵀ (k×k,
// row i at i·vt_stride) row-major. Every
// d[i] < 0 is negated together with row i of Uᵀ (−0.0 is left as it is); a NaN stops with
// "singular values are finite". `transposed`: the oriented matrix is Aᵀ, so U and V exchange roles.
struct SortedFactors {
    Array<double, 2> u;   // [m, k]
    Array<double, 1> s;   // [k]
    Array<double, 2> vt;  // [k, n]
};
SortedFactors finish_full(std::span<double> d, const double* ut, std::size_t h, std::size_t ut_stride, const double* vt,
                          std::size_t k, std::size_t vt_stride, bool transposed);

}  // namespace ruva::linalg::svd

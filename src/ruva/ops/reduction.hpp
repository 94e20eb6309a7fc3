// Whole-array sums and the vector inner product of float32 data.
//
// The accumulator is the element type: no wider accumulator and no compensated summation. The
// summation order is fixed: whole windows go through one `sum_slice` call, other layouts are
// reduced lane by lane along the last axis (see reduction.cpp). Nothing here allocates.
#pragma once

#include <cstddef>

#include "ruva/core/array.hpp"

namespace ruva {

inline constexpr std::size_t MAX_DYN_RANK = 6;

// Sum of all elements, for fixed ranks 1 to MAX_DYN_RANK.
template <std::size_t N>
Result<float> sum_all(const ArrayView<float, N>& view);

// Inner product of two vectors; ShapeMismatch when the lengths differ. Never split over threads.
Result<float> dot(const ArrayView<float, 1>& a, const ArrayView<float, 1>& b);

}  // namespace ruva

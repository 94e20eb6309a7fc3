// The result arrays of the products: row-major, their size checked before anything is allocated,
// their storage not cleared (every element is written by the product, or the result is dropped).
#pragma once

#include <limits>

#include "ruva/core/array.hpp"

namespace ruva::matmul {

// Overflow "layout shape product" when the element count or its byte size does not fit.
template <std::size_t N>
Result<Array<float, N>> uncleared_output(const std::array<std::size_t, N>& shape) {
    RUVA_TRY_ASSIGN(const std::size_t count, shape_product(shape));
    if (count > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(float))
        return overflow("layout shape product");
    return Array<float, N>::from_shape_vec(shape, Buffer<float>::uninitialized(count));
}

}  // namespace ruva::matmul

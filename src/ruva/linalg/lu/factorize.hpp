// The factorization as the solve, inverse and determinant use it: the working state itself, with
// no result arrays built (lu_decompose wraps it into an Lu).
#pragma once

#include "ruva/core/array.hpp"
#include "ruva/linalg/lu.hpp"
#include "ruva/linalg/lu/eliminate.hpp"

namespace ruva::linalg::lu {

// The checks and the method of lu_decompose_with.
Result<LuWork> factorize(const ArrayView<double, 2>& a, LuMethod method);

}  // namespace ruva::linalg::lu

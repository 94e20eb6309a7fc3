// Kronecker product: for a (ra x ca) and b (rb x cb), out (ra·rb x ca·cb) with
// out(i·rb + m, j·cb + l) = a(i, j)·b(m, l), one rounded product per element.
#pragma once

#include "ruva/core/array.hpp"

namespace ruva::linalg {

// A zero entry of a (either sign) gives a block of +0.0 without reading b, so a zero times an
// infinity or NaN of b gives +0.0 and -0.0 gives +0.0; a NaN entry of a yields a block of NaN.
Result<Array<double, 2>> kron(const ArrayView<double, 2>& a, const ArrayView<double, 2>& b);

}  // namespace ruva::linalg

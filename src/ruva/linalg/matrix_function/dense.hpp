// Whole-matrix helpers of the matrix functions: entrywise sums, differences and scalings, and the
// matrix product. Each returns a new row-major matrix of the operands' shape; the operands are
// square matrices of one order built by these helpers, so their shapes always agree.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "ruva/core/array.hpp"
#include "ruva/linalg/work_matrix.hpp"

namespace ruva::linalg::matrix_function {

// a·x, entry by entry with one rounding each.
WorkMatrix dense_scaled(const ArrayView<double, 2>& a, double x);

// a + b and a − b, entry by entry with one rounding each.
WorkMatrix dense_sum(const WorkMatrix& a, const WorkMatrix& b);
WorkMatrix dense_difference(const WorkMatrix& a, const WorkMatrix& b);

struct ScaledMatrix {
    const WorkMatrix* m;
    double c;
};

// ((c₀·I + c₁·M₁) + c₂·M₂) + … : the identity and each matrix scaled (one rounding per entry), then
// added from the left (one rounding per addition) — the entries of the nested sums of scaled
// matrices, formed in one pass.
WorkMatrix dense_scaled_sum(std::size_t n, double identity_coefficient, std::initializer_list<ScaledMatrix> terms);

// a·b by the matrix product of the operations layer: every entry from +0.0, one fused
// multiply-add per term in ascending order.
WorkMatrix dense_product(const WorkMatrix& a, const WorkMatrix& b);

}  // namespace ruva::linalg::matrix_function

// The substitutions over LU factors, with the kernel table passed in (tests run them with every
// instruction-set form of the dot product).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ruva/linalg/row_split.hpp"
#include "ruva/linalg/work_matrix.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg::lu {

// x ← U⁻¹·L⁻¹·x over the n×n row-major factors f: for i = 1..n−1, x[i] −= L[i, 0..i)·x[0..i); then
// for i = n−1 down to 0, x[i] = (x[i] − U[i, i+1..n)·x[i+1..n)) / U[i, i]; every product of a row
// with x is one dot_slice.
void substitute(const double* f, std::size_t n, double* x, const sabrik::ElementKernels<double>& kernels) noexcept;

// The inverse from the factors: column perm[q] is `substitute` of the unit vector e_q (the
// permuted unit vector of that column), bit for bit. Blocks of columns are split over `split`.
WorkMatrix inverse_from_factors(const double* f, const std::uint64_t* perm, std::size_t n,
                                const sabrik::ElementKernels<double>& kernels, const RowSplit& split = {});

}  // namespace ruva::linalg::lu

// zero_fill_output: out := +0.0 over the problem's M×N output, whatever its strides.
#pragma once

#include "ruva/ops/matmul/problem.hpp"

namespace ruva::matmul {

// One fill over M·N elements when the rows are dense and adjacent; one fill per row when only the
// columns are; element by element otherwise.
template <class T>
void zero_fill_output(const MatmulProblem& p, T* out);

}  // namespace ruva::matmul

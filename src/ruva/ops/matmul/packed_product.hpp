// The register-blocked product of a whole problem. In parallel: b is packed once into the kernel's
// column panels (panel groups spread over the executor), then row ranges of out are multiplied
// against the shared panels on the executor. On the calling thread: the kernel table's product,
// which packs b only where that pays. The bits are those of the
// generic kernel's strategies: every element starts from out (from +0.0 when overwriting, as if
// out had been cleared) and takes one fused multiply-add per p, p ascending.
//
// Assumptions: a, b and out have unit column stride and non-negative row strides; out's rows are
// at least N apart; M, N and K are non-zero.
#pragma once

#include "ruva/ops/matmul/problem.hpp"

namespace ruva::matmul {

template <class T>
void packed_product(const MatmulProblem& p, const T* a, const T* b, T* out, bool overwrite, bool parallel);

}  // namespace ruva::matmul

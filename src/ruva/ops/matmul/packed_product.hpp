// The register-blocked product of a whole problem. In parallel, when every thread's part is large:
// a grid of column × row parts, one per thread, each packing its own panels of b (grid_product);
// otherwise b is packed once into the kernel's column panels (panel groups spread over the
// executor), then row ranges of out are multiplied against the shared panels on the executor. On
// the calling thread: the kernel table's product, which packs b only where that pays. The bits
// are those of the generic kernel's strategies: every element starts from out (from +0.0 when
// overwriting, as if out had been cleared) and takes one fused multiply-add per p, p ascending.
//
// Assumptions: a, b and out have unit column stride and non-negative row strides; out's rows are
// at least N apart; M, N and K are non-zero.
#pragma once

#include "ruva/ops/matmul/problem.hpp"

namespace ruva::matmul {

template <class T>
void packed_product(const MatmulProblem& p, const T* a, const T* b, T* out, bool overwrite, bool parallel);

// A parallel product as a grid of cols column parts (whole panels of b) × rows row parts (whole
// tiles), each packing its own panels of b one depth chunk at a time and multiplying its rows
// against them; packed_product takes it when every part is large (packed_product.cpp). Same
// bits as packed_product for any grid: the grid only decides which thread computes an element.
struct ProductGrid {
    std::size_t cols, rows;
};
template <class T>
void grid_product(const MatmulProblem& p, const T* a, const T* b, T* out, bool overwrite, ProductGrid grid);

}  // namespace ruva::matmul

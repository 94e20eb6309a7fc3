/*
 * Clears the output for the general path's kernels that add into it; the packed product overwrites
 * instead and skips this.
 */
#include "ruva/ops/matmul/zero_fill.hpp"

#include <algorithm>

namespace ruva::matmul {

template <class T>
void zero_fill_output(const MatmulProblem& p, T* out) {
    if (p.m == 0 || p.n == 0) return;
    if (p.o_cs == 1 && p.o_rs == static_cast<std::ptrdiff_t>(p.n)) {
        std::fill_n(p.out_at(out, 0, 0), p.m * p.n, T(0));
    } else if (p.o_cs == 1) {
        // Elements between rows keep their values: with n = 3 and o_rs = 5, two after each row.
        for (std::size_t i = 0; i < p.m; ++i) std::fill_n(p.out_at(out, i, 0), p.n, T(0));
    } else {
        for (std::size_t i = 0; i < p.m; ++i)
            for (std::size_t j = 0; j < p.n; ++j) *p.out_at(out, i, j) = T(0);
    }
}

template void zero_fill_output(const MatmulProblem&, float*);
template void zero_fill_output(const MatmulProblem&, double*);

}  // namespace ruva::matmul

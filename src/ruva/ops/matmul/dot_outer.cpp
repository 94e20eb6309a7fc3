/*
 * Computes a product from operands that already lie as contiguous slices, either one dot product
 * per output element or one scaled row of b at a time. Each kernel hands a row-range lambda to
 * over_row_blocks, which calls it once for all rows or splits it over the executor. The ranges are
 * disjoint, so tasks write different rows and take no lock.
 */
#include "ruva/ops/matmul/dot_outer.hpp"

#include <cmath>
#include <span>

#include "parvex/loops.hpp"
#include "ruva/ops/matmul/zero_fill.hpp"
#include "ruva/ops/scalar.hpp"

namespace ruva::matmul {

namespace {

constexpr std::size_t ROW_BLOCK = 4;
constexpr std::size_t MIN_PARALLEL_BLOCKS = 16;

// Runs rows(first, end) over all M rows: in blocks of 4 on the executor when asked and worth it.
template <class Rows>
void over_row_blocks(std::size_t m, bool parallel, const Rows& rows) {
    // Rounds up so a short tail gets its own block: 60 rows make 15 blocks and stay on the calling
    // thread, 61 make 16 and may be split.
    const std::size_t blocks = (m + ROW_BLOCK - 1) / ROW_BLOCK;
    if (!parallel || blocks < MIN_PARALLEL_BLOCKS) {
        rows(0, m);
        return;
    }
    parvex::for_each_index_with(blocks, [&](std::size_t t) {
        const std::size_t first = t * ROW_BLOCK;
        rows(first, m - first < ROW_BLOCK ? m : first + ROW_BLOCK);
    });
}

}  // namespace

template <class T>
void matmul_dot_kernel(const MatmulProblem& p, const T* a, const T* b, T* out, bool accumulate, bool parallel) {
    over_row_blocks(p.m, parallel, [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            // An empty depth reads nothing (and its operands may have no storage at all).
            const std::span<const T> row = p.k == 0 ? std::span<const T>{} : std::span<const T>(p.a_at(a, i, 0), p.k);
            for (std::size_t j = 0; j < p.n; ++j) {
                const std::span<const T> column =
                    p.k == 0 ? std::span<const T>{} : std::span<const T>(p.b_at(b, 0, j), p.k);
                const T d = Scalar<T>::dot_slice(row, column);
                T& o = *p.out_at(out, i, j);
                // The old element is read only when accumulating, so out may otherwise start
                // uninitialised. The finished dot is added in one separate rounding.
                o = accumulate ? o + d : d;
            }
        }
    });
}

template <class T>
void matmul_outer_kernel(const ArrayView<T, 2>& a, const ArrayView<T, 2>& b, const ArrayViewMut<T, 2>& out,
                         bool accumulate, bool parallel) {
    const MatmulProblem p = expect(validate_problem(a, b, out), "route_matmul validated dimensions");
    // Must precede the early return: with K = 0 the product is an empty sum, and out still has to
    // become zeros.
    if (!accumulate) zero_fill_output(p, out.data);
    if (p.m == 0 || p.n == 0 || p.k == 0) return;
    over_row_blocks(p.m, parallel, [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            const std::span<T> row(p.out_at(out.data, i, 0), p.n);
            for (std::size_t k = 0; k < p.k; ++k) {
                const T x = *p.a_at(a.data, i, k);
                // Negative zero compares equal to T(0), so it is skipped too.
                if (x != T(0) || std::isnan(x))
                    Scalar<T>::axpy_slice(x, std::span<const T>(p.b_at(b.data, k, 0), p.n), row);
            }
        }
    });
}

template void matmul_dot_kernel(const MatmulProblem&, const float*, const float*, float*, bool, bool);
template void matmul_dot_kernel(const MatmulProblem&, const double*, const double*, double*, bool, bool);
template void matmul_outer_kernel(const ArrayView<float, 2>&, const ArrayView<float, 2>&, const ArrayViewMut<float, 2>&,
                                  bool, bool);
template void matmul_outer_kernel(const ArrayView<double, 2>&, const ArrayView<double, 2>&,
                                  const ArrayViewMut<double, 2>&, bool, bool);

}  // namespace ruva::matmul

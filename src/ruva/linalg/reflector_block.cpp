/*
 * Builds the triangular factor T of a panel of Householder reflectors and applies the transposed
 * panel to a matrix in three products. The factor from accumulate_block_factor goes into a
 * ReflectorBlock beside the V it was built from; apply_block_transpose takes the panel width from
 * t.order(), so V must have exactly that many columns.
 */
#include "ruva/linalg/reflector_block.hpp"

#include "ruva/core/buffer.hpp"
#include "ruva/core/transform.hpp"
#include "ruva/linalg/householder.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {

// The zero fill matters below the diagonal: accumulate_block_factor never writes there, yet
// apply_block_transpose multiplies by the whole b×b square.
BlockFactor::BlockFactor(std::size_t order) : order_(order) {
    if (order * order <= inline_.size())
        std::fill_n(inline_.data(), order * order, 0.0);
    else
        heap_.assign(order * order, 0.0);
}

BlockFactor accumulate_block_factor(std::span<const double> v, std::size_t rows, std::span<const double> taus) {
    const std::size_t b = taus.size();
    BlockFactor t(b);
    if (b == 0) return t;
    t(0, 0) = taus[0];
    GatherBuffer y_store;
    const std::span<double> y = y_store.take(b);
    for (std::size_t j = 1; j < b; ++j) {
        t(j, j) = taus[j];
        std::fill_n(y.data(), j, 0.0);
        // Rows above j hold zeros in column j and are skipped with every other exact zero.
        for (std::size_t r = 0; r < rows; ++r) {
            const double* row = v.data() + r * b;
            if (row[j] == 0.0) continue;
            for (std::size_t l = 0; l < j; ++l) y[l] = y[l] + row[l] * row[j];
        }
        const double minus_tau = -taus[j];
        // Column j of T is built from the finished columns before it; l starts at k because T is
        // zero below the diagonal. For b = 2 this gives T[0, 1] = −τ₁·(τ₀·y[0]).
        for (std::size_t k = 0; k < j; ++k) {
            double s = 0.0;
            for (std::size_t l = k; l < j; ++l) s = s + t(k, l) * y[l];
            t(k, j) = minus_tau * s;
        }
    }
    return t;
}

void apply_block_transpose(const ReflectorBlock& block, double* x, std::size_t ldx, std::size_t cols) {
    const std::size_t b = block.t.order(), rows = block.rows;
    if (b == 0 || rows == 0 || cols == 0) return;
    const sabrik::MatrixKernels<double>& matrix = sabrik::kernels().f64.matrix;
    Buffer<double> vt = Buffer<double>::uninitialized(b * rows);
    ruva::detail::transpose_tiles(block.v.data(), vt.data(), rows, b);
    Buffer<double> tt = Buffer<double>::uninitialized(b * b);
    ruva::detail::transpose_tiles(block.t.data(), tt.data(), b, b);
    Buffer<double> w1 = Buffer<double>::uninitialized(b * cols);
    Buffer<double> w2 = Buffer<double>::uninitialized(b * cols);
    matrix.product(vt.data(), rows, x, ldx, w1.data(), cols, b, cols, rows, true);
    matrix.product(tt.data(), b, w1.data(), cols, w2.data(), cols, b, cols, b, true);
    // The last product adds onto X (final argument false), so the minus sign has to be in W₂
    // already.
    for (double& e : w2.span()) e = -e;
    matrix.product(block.v.data(), b, w2.data(), cols, x, ldx, rows, cols, b, false);
}

}  // namespace ruva::linalg

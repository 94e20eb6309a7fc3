#include "ruva/linalg/reflector_block.hpp"

#include "ruva/linalg/householder.hpp"

namespace ruva::linalg {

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
        for (std::size_t k = 0; k < j; ++k) {
            double s = 0.0;
            for (std::size_t l = k; l < j; ++l) s = s + t(k, l) * y[l];
            t(k, j) = minus_tau * s;
        }
    }
    return t;
}

}  // namespace ruva::linalg

// Block reflectors: the product H₀·H₁·…·H_{b−1} of a panel's b Householder reflectors written as
// I − V·T·Vᵀ, so that applying the whole panel to a trailing block costs three matrix products
// instead of b rank-one passes.
//
// V (rows×b, row-major) holds reflector j in column j: V[j, j] is its first component v₀, V[r, j]
// for r > j the rest, and the entries above the diagonal are zero. Reflector j is
// H_j = I − τ_j·v·vᵀ. T (b×b, row-major) is upper triangular.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace ruva::linalg {

// The b×b factor T, zero-initialised: inline storage up to 32×32 (the panel width of the blocked
// QR), the heap beyond.
class BlockFactor {
public:
    explicit BlockFactor(std::size_t order);

    std::size_t order() const noexcept { return order_; }
    double* data() noexcept { return order_ * order_ <= inline_.size() ? inline_.data() : heap_.data(); }
    const double* data() const noexcept { return order_ * order_ <= inline_.size() ? inline_.data() : heap_.data(); }
    double& operator()(std::size_t i, std::size_t j) noexcept { return data()[i * order_ + j]; }
    double operator()(std::size_t i, std::size_t j) const noexcept { return data()[i * order_ + j]; }

private:
    std::size_t order_;
    std::array<double, 1024> inline_;
    std::vector<double> heap_;
};

// A panel of reflectors acting on `rows` consecutive rows: V and its factor T.
struct ReflectorBlock {
    std::span<const double> v;  // rows × t.order(), row-major
    std::size_t rows;
    BlockFactor t;
};

// T with H₀·H₁·…·H_{b−1} = I − V·T·Vᵀ, b = taus.size(), by the forward column recurrence:
// T[j, j] = τ_j; y = V[:, 0..j)ᵀ·V[:, j]; T[k, j] = −τ_j·Σ_{l=k}^{j−1} T[k, l]·y[l] for k < j.
// Order of the arithmetic (each product and each sum rounded on its own): y is accumulated row by
// row of V in ascending row order, skipping the rows whose V[r, j] is exactly zero; each sum over l
// starts from +0.0 and adds its terms in ascending l.
BlockFactor accumulate_block_factor(std::span<const double> v, std::size_t rows, std::span<const double> taus);

// X := (I − V·Tᵀ·Vᵀ)·X = H_{b−1}·…·H₀·X for a row-major X of block.rows rows and `cols` columns,
// its rows `ldx` apart (ldx ≥ cols): W₁ = Vᵀ·X, W₂ = −(Tᵀ·W₁), X += V·W₂, each product the matrix
// kernel's (every entry one fused multiply-add per term in ascending depth, from +0.0 for W₁ and
// W₂ and from X itself for the last). The rows' distance changes no bit: a contiguous copy of X
// gives the same result.
void apply_block_transpose(const ReflectorBlock& block, double* x, std::size_t ldx, std::size_t cols);

}  // namespace ruva::linalg

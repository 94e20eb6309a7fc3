// The two halves of the plain QR: reducing the working copy to R with the reflectors stored below
// the diagonal, and accumulating Q from those reflectors.
//
// Reflector k is v = (v0[k], W[k+1, k], …, W[m−1, k]) with H_k = I − tau[k]·v·vᵀ, v scaled by
// the power of two that brought column k's largest magnitude into [1, 2) (τ to match).
#pragma once

#include <span>

#include "ruva/core/error.hpp"
#include "ruva/linalg/row_split.hpp"
#include "ruva/linalg/work_matrix.hpp"

namespace ruva::linalg::qr_steps {

// Panel width: the whole matrix below 192 columns, 32 columns from there on.
std::size_t panel_width(std::size_t cols) noexcept;

// W (m×n, m ≥ n) becomes R on and above the diagonal and the reflector tails below it; v0 and tau
// receive n values each. Fails with the zero-norm error of the first column that is exactly zero
// from the diagonal down.
Status reduce_to_triangular(WorkMatrix& w, std::span<double> v0, std::span<double> tau);

// Q = H₀·H₁·…·H_{n−1} (m×m) from the output of reduce_to_triangular. Q's columns take the
// reflectors on their own, in strips; from Q_SPLIT_MIN_ORDER rows the strips are shared among the
// threads of `split` (the same bits on any thread count).
WorkMatrix accumulate_q(const WorkMatrix& w, std::span<const double> v0, std::span<const double> tau,
                        const RowSplit& split = {});

// Measured on two processors (serial → shared, medians): 3.80 → 3.88 ms at 384, where a few
// strips of very unequal work leave one thread waiting; 15.4 → 13.9 ms at 512, 21.3 → 17.5 ms at
// 768, 37 → 28 ms at 1000.
inline constexpr std::size_t Q_SPLIT_MIN_ORDER = 512;

}  // namespace ruva::linalg::qr_steps

// The implicit QR iteration on an upper bidiagonal (diagonal d, superdiagonal e, k entries each,
// e[k−1] unused) in its relative-accuracy form: d becomes the singular values up to sign, and
// every rotation is reported to `rot` so that the caller can carry U and V along.
//
// The active part ends at `end`, which moves up as the bottom of the bidiagonal splits off. Each
// pass finds the block ll..end above the last zero superdiagonal entry, and then, in order: a 2×2
// block is finished directly (triangular_2x2_svd); a relatively negligible superdiagonal entry is
// zeroed; a negligible diagonal entry is chased out; otherwise one sweep runs, shifted unless a
// shift would spoil relative accuracy. The chase direction goes from the larger end of a new block
// toward the smaller one.
//
// Cost: O(end − ll) per sweep; about 1.5 sweeps per singular value on random matrices. Stopping rule: every
// superdiagonal entry is zero. Budget: 4000 sweeps and chases for the whole decomposition; needing
// more is StorageError "bidiagonal SVD QR failed to converge", with d and e left mid-iteration.
#pragma once

#include <cstddef>
#include <span>

#include "ruva/core/error.hpp"
#include "ruva/linalg/svd/rotation_log.hpp"

namespace ruva::linalg::svd {

inline constexpr std::size_t SWEEP_BUDGET = 4000;

// How the iteration runs; the defaults are the production settings.
struct QrControls {
    std::size_t budget = SWEEP_BUDGET;  // tests force the limit with a smaller one
    // A sweep starts before the convergence test that may cancel it has finished, the test running
    // beside it over a copy of the block, and a cancelled sweep is taken back. Same results as
    // testing first (tests compare both).
    bool test_beside_sweep = true;
};

Status bidiagonal_qr(std::span<double> d, std::span<double> e, const Rotations& rot, const QrControls& controls = {});

}  // namespace ruva::linalg::svd

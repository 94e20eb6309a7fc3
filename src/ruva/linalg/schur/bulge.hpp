// The bulge chase of one Francis double-shift step, and its 3×3 (at the bottom 2×2) reflectors.
//
// A chase from row m to the bottom row i of the active block [l, i] pushes the bulge created by the
// first column of (H − σ₁)(H − σ₂) down the subdiagonal: reflector k (k = m..i−1) is built from
// the bulge column H[k..k+2, k−1] (for k = m from the starting vector) and applied from the left to
// rows k..k+nr−1 and from the right to columns k..k+nr−1, nr = min(3, i−k+1). Every application
// computes, per line, sum = x₀ + v₂·x₁ (+ v₃·x₂), w = sum·τ, and subtracts w, w·v₂ (and w·v₃).
//
// The Schur road updates the whole matrix (columns k..n−1 from the left, rows 0..min(k+3, i) from
// the right) and Qᵀ (rows k..k+nr−1, every column); the eigenvalue road only the active block
// (columns up to i, rows from l).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "ruva/linalg/work_matrix.hpp"
#include "sabrik/chain/chain.hpp"

namespace ruva::linalg::schur {

// P = I − τ·u·uᵀ with u = (1, v2, v3), the reflector the chain kernels of the kernel layer apply.
using sabrik::SmallReflector;

// A reflector with P·(x, y, z) = (β, 0, 0).
struct SmallReflection {
    SmallReflector reflector;
    double beta;
};

// The reflector of (x, y) (size 2) or (x, y, z) (size 3), or nothing when y = 0 and (size = 2 or
// z = 0). Entries whose largest magnitude M lies outside [√safmin·(1+ε), √(huge/4)·(1−ε)] are first
// scaled by 2^(−t), t the binary exponent of M, so that the sum of squares stays in range.
std::optional<SmallReflection> make_small_reflector(double x, double y, double z, unsigned size) noexcept;

// Which part of the matrices a chase updates.
enum class Road { SchurForm, EigenvaluesOnly };

struct BulgeWindow {
    std::size_t l;  // top of the active block
    std::size_t m;  // starting row of the chase, l ≤ m ≤ i−2
    std::size_t i;  // bottom of the active block
};

// Scratch of one call, reused by every chase: the reflectors of the current chase and the panel of
// the deferred right applications.
struct ChaseWorkspace {
    std::vector<SmallReflector> chain;
    std::vector<double> panel;
};

// One chase. h is the Hessenberg matrix, qt the transposed Schur vectors (Schur road) or null.
// `deferred` selects the cache-friendly order (bulge.cpp); the plain order applies every reflector
// to all its lines at once. Both orders perform the same operations on every entry in the same
// sequence.
void chase_bulge(WorkMatrix& h, WorkMatrix* qt, Road road, const BulgeWindow& win, const std::array<double, 3>& v,
                 ChaseWorkspace& ws, bool deferred);

}  // namespace ruva::linalg::schur

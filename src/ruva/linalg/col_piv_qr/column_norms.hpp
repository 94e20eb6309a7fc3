// The column norms that choose the pivots of the column-pivoting QR.
//
// sq[j] is the current squared norm of column j below the rows already reduced, kept cheaply by
// downdating after every step; ref[j] is its value when last computed from the data. When
// cancellation has made the downdated value unreliable (sq/ref ≤ 2^(−26.5), the square root of
// 2⁻⁵³, i.e. half the digits gone), it is recomputed from the data and becomes the new reference.
// Only the choice of pivot uses the downdated values; the rank test recomputes the pivot's norm.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>

#include "ruva/linalg/work_matrix.hpp"

namespace ruva::linalg::col_piv_steps {

struct ColumnNorms {
    std::span<double> sq;
    std::span<double> ref;
};

// A reflector that has reached its pivot row `row` but not yet the rows below it (the next pass
// over the block brings it there): below `row`, entry (i, j) of the matrix after it is
// fma(−v[i − row], w[j], W[i, j]), w being its sums times τ, indexed by column.
struct PendingReflector {
    std::span<const double> v;
    const double* w;
    std::size_t row;

    double value_after(const WorkMatrix& m, std::size_t i, std::size_t j) const noexcept {
        return std::fma(-v[i - row], w[j], m(i, j));
    }
};

// sq[j] = ref[j] = Σ_i W[i, j]² (ascending i) for every column.
void compute_column_norms(const WorkMatrix& w, ColumnNorms norms) noexcept;

// The first j ≥ k with the largest sq[j]: a later column replaces the best only when strictly
// larger.
std::size_t pivot_column(std::span<const double> sq, std::size_t k) noexcept;

// √(Σ_{i=k}^{m−1} W[i, j]²), ascending i: column j's norm from the data, below row k, after the
// pending reflector if there is one.
double fresh_column_norm(const WorkMatrix& w, std::size_t j, std::size_t k, const PendingReflector* pending) noexcept;

// After step k (row k of W final, rows below it final or pending): for every j > k with
// sq[j] ≠ 0, u = max(sq[j] − W[k, j]², 0); when u/ref[j] ≤ 2^(−26.5) the norm is recomputed from
// rows k+1.. (both sq and ref; with no row left both become 0), otherwise sq[j] = u.
void downdate_column_norms(const WorkMatrix& w, std::size_t k, ColumnNorms norms,
                           const PendingReflector* pending) noexcept;

}  // namespace ruva::linalg::col_piv_steps

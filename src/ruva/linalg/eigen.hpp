// Symmetric eigensolver: A·V = V·diag(w) for a real symmetric A, by the classical Jacobi method.
//
// Result: `values` (n, non-decreasing) and `vectors` (n×n, orthogonal, column j the unit
// eigenvector of values[j]). Each step annihilates the largest qualifying off-diagonal entry with
// one plane rotation. The matrix is first scaled by a power of two so that every intermediate stays
// finite, and the eigenvalues are scaled back exactly at the end.
//
// Cost: O(n) per rotation (the rotation touches rows/columns p and q of W and columns p and q of
// V; the pivot comes from a per-row cache, see eigen/pivot_search.hpp), typically a small multiple of
// n² rotations. Stopping rule: no off-diagonal entry satisfies |W[p, q]| > ε·max(√|W[p, p]|·
// √|W[q, q]|, ε·‖W‖_F). A budget of 32·n² rotations bounds the iteration; spending it with a pivot
// still qualifying is a ConvergenceError, never a partial result.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "ruva/core/array.hpp"
#include "ruva/linalg/eigen/pivot_search.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {

struct SymmetricEigen {
    Array<double, 1> values;
    Array<double, 2> vectors;
};

// Checks, in order: square shape; no NaN/infinity (the first one, in storage order, is named by
// its row and column); symmetry within (n + 2)·ε·‖A‖_F (the first offending pair in row order is
// named). The upper triangle is the one factorized.
Result<SymmetricEigen> jacobi_eigen(const ArrayView<double, 2>& a);

// How the iteration finds its pivots. Both give the same pivot sequence and bit-identical results;
// the full scan is the O(n²)-per-rotation reference.
enum class JacobiPivotSearch { RowCache, FullScan };

struct JacobiControls {
    JacobiPivotSearch search = JacobiPivotSearch::RowCache;
    std::optional<std::size_t> budget;                        // replaces 32·n² (tests force the limit with it)
    std::vector<jacobi::Pivot>* trace = nullptr;              // receives every rotation's pivot when set
    const sabrik::ElementKernels<double>* kernels = nullptr;  // a given form's table (tests); the chosen one if null
};

Result<SymmetricEigen> jacobi_eigen_with(const ArrayView<double, 2>& a, const JacobiControls& controls);

}  // namespace ruva::linalg

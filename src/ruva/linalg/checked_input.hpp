// The checked-input prologue of the factorizations of square float64 matrices.
//
// Every method checks its input in one fixed order before it computes anything, and the first
// failing check decides the error: (1) the matrix is square, (2) a scan of the working copy in
// storage order finds no NaN or infinity, (3) for the symmetric methods, the two triangles agree
// within the method's tolerance. The methods differ only in their error texts and tolerances,
// which they supply. The working copy is the method's own; the input view is never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "ruva/core/array.hpp"
#include "ruva/linalg/work_matrix.hpp"

namespace ruva::linalg {

// The order n of a square matrix, or ShapeMismatch {lhs: [r, c], rhs: [r, r]}.
Result<std::size_t> square_order(const ArrayView<double, 2>& a);

struct EntryScan {
    std::optional<std::size_t> first_non_finite;  // storage position of the first NaN/infinity
    double max_magnitude = 0.0;                   // largest |entry| (meaningful when all finite)
};

// One pass in storage order: stops at the first non-finite entry.
EntryScan scan_entries(std::span<const double> w) noexcept;

// The prologue of a method: its working copy of `a` and the largest magnitude, or its refusal.
// `checked_square` tests the shape first (ShapeMismatch as above); both then scan the copy and
// refuse a NaN or an infinity as StorageError with the method's `non_finite_reason`.
struct CheckedMatrix {
    WorkMatrix w;
    double max_magnitude;
};
Result<CheckedMatrix> checked_square(const ArrayView<double, 2>& a, const char* non_finite_reason);
Result<CheckedMatrix> checked_matrix(const ArrayView<double, 2>& a, const char* non_finite_reason);

// The first pair (i, j), i < j, in row order (i outer, j inner) whose triangles differ by more
// than tol: |W[i, j] − W[j, i]| > tol. A difference equal to tol passes.
std::optional<std::pair<std::size_t, std::size_t>> find_asymmetric_pair(const double* w, std::size_t n,
                                                                        double tol) noexcept;

// An owned vector over `values`.
template <class T>
Array<T, 1> vector_result(Buffer<T> values) {
    const std::size_t n = values.size();
    auto out = Array<T, 1>::from_shape_vec({n}, std::move(values));
    if (!out) stop("Valid layout bounds");
    return std::move(*out);
}

// The identity permutation 0, 1, …, n−1 as unsigned 64-bit indices.
Buffer<std::uint64_t> identity_permutation(std::size_t n);

}  // namespace ruva::linalg

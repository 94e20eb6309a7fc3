#include "ruva/linalg/checked_input.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace ruva::linalg {

Result<std::size_t> square_order(const ArrayView<double, 2>& a) {
    const std::size_t r = a.dim(0), c = a.dim(1);
    if (r != c) return fail(ShapeMismatch{{r, c}, {r, r}});
    return r;
}

namespace {

// Two lanes of double in one register of the baseline instruction set (the compiler left the
// lanes of the plain loop scalar).
using Pair = double __attribute__((vector_size(16)));

}  // namespace

// The maximum is exact whatever the order, so it runs over eight independent lanes, two to a
// register (a NaN never wins a comparison). Finiteness rides along as sums of x·0.0, which stay
// zeros exactly when every entry is finite (an infinity or a NaN gives NaN, and a NaN survives
// every addition); a flag and-ed per entry made one serial chain as long as the matrix. A NaN or
// an infinity is then located by a second pass only when the lanes saw one (|x| ≤ max finite
// fails for both).
EntryScan scan_entries(std::span<const double> w) noexcept {
    constexpr double largest = std::numeric_limits<double>::max();
    Pair m[4] = {};
    Pair z[4] = {};
    const Pair zero = {0.0, 0.0};
    std::size_t k = 0;
    for (; k + 8 <= w.size(); k += 8) {
        for (std::size_t l = 0; l < 4; ++l) {
            Pair v;
            std::memcpy(&v, w.data() + k + 2 * l, sizeof v);
            v = v < zero ? -v : v;  // |v| (a NaN stays a NaN)
            z[l] = z[l] + v * zero;
            m[l] = v > m[l] ? v : m[l];
        }
    }
    double best = 0.0;
    double zeros = 0.0;
    for (std::size_t l = 0; l < 4; ++l)
        for (std::size_t h = 0; h < 2; ++h) {
            best = m[l][h] > best ? m[l][h] : best;
            zeros = zeros + z[l][h];
        }
    for (; k < w.size(); ++k) {
        const double v = std::fabs(w[k]);
        zeros = zeros + v * 0.0;
        best = v > best ? v : best;
    }
    EntryScan scan;
    if (!(zeros == 0.0)) {
        for (std::size_t p = 0;; ++p)
            if (!(std::fabs(w[p]) <= largest)) {
                scan.first_non_finite = p;
                return scan;
            }
    }
    scan.max_magnitude = best;
    return scan;
}

std::optional<std::pair<std::size_t, std::size_t>> find_asymmetric_pair(const double* w, std::size_t n,
                                                                        double tol) noexcept {
    // For n = 3 the pair (0, 2) compares w[2] with w[6]. A NaN difference would compare false and
    // pass, so the entries must already be known finite.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (std::fabs(w[i * n + j] - w[j * n + i]) > tol) return std::pair{i, j};
    return std::nullopt;
}

Result<CheckedMatrix> checked_matrix(const ArrayView<double, 2>& a, const char* non_finite_reason) {
    WorkMatrix w = WorkMatrix::copy_of(a);
    const EntryScan scan = scan_entries(w.span());
    if (scan.first_non_finite) return storage_error(non_finite_reason);
    return CheckedMatrix{std::move(w), scan.max_magnitude};
}

Result<CheckedMatrix> checked_square(const ArrayView<double, 2>& a, const char* non_finite_reason) {
    // Refuses a non-square input before any copy is made.
    RUVA_TRY(square_order(a));
    return checked_matrix(a, non_finite_reason);
}

Buffer<std::uint64_t> identity_permutation(std::size_t n) {
    Buffer<std::uint64_t> perm = Buffer<std::uint64_t>::uninitialized(n);
    for (std::size_t i = 0; i < n; ++i) perm[i] = i;
    return perm;
}

}  // namespace ruva::linalg

/*
 * Turns an input view into a private working copy that is known to be finite, together with its
 * largest magnitude. The square variant tests the shape and then delegates to the general one,
 * which copies, scans and either refuses or returns the copy. The symmetry search is separate:
 * callers run it on the finished copy, with a tolerance they can scale by that magnitude.
 */
#include "ruva/linalg/checked_input.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ruva::linalg {

Result<std::size_t> square_order(const ArrayView<double, 2>& a) {
    const std::size_t r = a.dim(0), c = a.dim(1);
    if (r != c) return fail(ShapeMismatch{{r, c}, {r, r}});
    return r;
}

// The maximum is exact whatever the order, so it runs over four independent lanes; a NaN or an
// infinity is then located by a second pass only when the lanes saw one (|x| ≤ max finite fails
// for both).
EntryScan scan_entries(std::span<const double> w) noexcept {
    constexpr double largest = std::numeric_limits<double>::max();
    double m[4] = {0.0, 0.0, 0.0, 0.0};
    bool finite = true;
    std::size_t k = 0;
    for (; k + 4 <= w.size(); k += 4) {
        for (std::size_t l = 0; l < 4; ++l) {
            const double v = std::fabs(w[k + l]);
            finite &= v <= largest;
            m[l] = v > m[l] ? v : m[l];
        }
    }
    // Takes the up to three entries left over: with 10 entries the lanes cover 0 to 7, and 8 and 9
    // go to lane 0.
    for (; k < w.size(); ++k) {
        const double v = std::fabs(w[k]);
        finite &= v <= largest;
        m[0] = v > m[0] ? v : m[0];
    }
    EntryScan scan;
    if (!finite) {
        // Needs no bound, since a cleared flag means some entry fails this same test.
        for (std::size_t p = 0;; ++p)
            if (!(std::fabs(w[p]) <= largest)) {
                scan.first_non_finite = p;
                return scan;
            }
    }
    scan.max_magnitude = std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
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

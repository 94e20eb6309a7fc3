#include "ruva/linalg/checked_input.hpp"

#include <cmath>

namespace ruva::linalg {

Result<std::size_t> square_order(const ArrayView<double, 2>& a) {
    const std::size_t r = a.dim(0), c = a.dim(1);
    if (r != c) return fail(ShapeMismatch{{r, c}, {r, r}});
    return r;
}

EntryScan scan_entries(std::span<const double> w) noexcept {
    EntryScan scan;
    double m = 0.0;
    for (std::size_t k = 0; k < w.size(); ++k) {
        const double v = std::fabs(w[k]);
        // |x| is finite exactly when it is at most the largest finite value; NaN compares false.
        if (!(v <= std::numeric_limits<double>::max())) {
            scan.first_non_finite = k;
            return scan;
        }
        if (v > m) m = v;
    }
    scan.max_magnitude = m;
    return scan;
}

std::optional<std::pair<std::size_t, std::size_t>> find_asymmetric_pair(const double* w,
                                                                         std::size_t n,
                                                                         double tol) noexcept {
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (std::fabs(w[i * n + j] - w[j * n + i]) > tol) return std::pair{i, j};
    return std::nullopt;
}

Array<double, 2> square_result(Buffer<double> values, std::size_t n, const char* what) {
    auto out = Array<double, 2>::from_shape_vec({n, n}, std::move(values));
    if (!out) stop(std::string(what) + ": " + out.error().debug());
    return std::move(*out);
}

Buffer<std::uint64_t> identity_permutation(std::size_t n) {
    Buffer<std::uint64_t> perm = Buffer<std::uint64_t>::uninitialized(n);
    for (std::size_t i = 0; i < n; ++i) perm[i] = i;
    return perm;
}

}  // namespace ruva::linalg

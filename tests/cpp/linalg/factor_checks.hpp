// The residuals by which the factorization tests judge a result, in the LAPACK style: scaled so
// that a backward-stable method gives a small multiple of one whatever the size and scale.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "matrix_helpers.hpp"

namespace ruva::linalg::testing {

inline constexpr double EPS = std::numeric_limits<double>::epsilon();

inline double largest_magnitude(const Matrix& a) {
    double big = 0.0;
    for (double v : a.values) big = std::max(big, std::fabs(v));
    return big;
}

// ||A|| / unit, in extended precision, so that matrices near the ends of the range neither
// overflow nor underflow here.
inline double frobenius_in_units(const Matrix& a, double unit) {
    long double s = 0.0L;
    for (double v : a.values) s += static_cast<long double>(v / unit) * (v / unit);
    return static_cast<double>(std::sqrt(s));
}

inline double frobenius(const Matrix& a) {
    const double big = largest_magnitude(a);
    return big == 0.0 ? 0.0 : big * frobenius_in_units(a, big);
}

// ||A − P|| / (n·||A||·ε) with n = max(rows, cols); the plain difference when A is zero.
inline double reconstruction_error(const Matrix& a, const Matrix& product) {
    Matrix diff(a.rows, a.cols);
    for (std::size_t k = 0; k < a.values.size(); ++k)
        diff.values[k] = static_cast<double>(static_cast<long double>(a.values[k]) - product.values[k]);
    const double big = largest_magnitude(a);
    const double n = static_cast<double>(std::max({a.rows, a.cols, std::size_t{1}}));
    if (big == 0.0) return frobenius(diff);
    return frobenius_in_units(diff, big) / (n * frobenius_in_units(a, big) * EPS);
}

// ||QᵀQ − I|| / (n·ε) over the columns of q.
inline double orthogonality_error(const Matrix& q) {
    Matrix g = multiply(transpose(q), q);
    for (std::size_t i = 0; i < g.rows; ++i) g(i, i) -= 1.0;
    const double n = static_cast<double>(std::max({q.rows, q.cols, std::size_t{1}}));
    return frobenius(g) / (n * EPS);
}

}  // namespace ruva::linalg::testing

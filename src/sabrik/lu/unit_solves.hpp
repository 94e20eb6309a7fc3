// The substitutions of a block of unit vectors through finite LU factors, one kernel call for the
// whole block (the inverse built from the factors, ruva/linalg/lu/solvers.cpp), and the solve of
// one vector, one call for both of its substitutions. Written once over a
// form's multi-vector dot product and included only by the form files, which pass their own
// `dots` body, so every product is bit-identical to the form's `dot` and no call per factor row
// goes through the dispatch table.
//
// Vector b (b < width ≤ UNIT_SOLVES_MAX_WIDTH) is xs[b·n, (b + 1)·n), on entry e_{q0 + b}; f holds
// the row-major factors (unit lower L below the diagonal, U on and above it), all finite.
//   forward, rows i = q0 + 1 .. n − 1 in turn, for the vectors whose q0 + b < i, in groups of
//     UNIT_SOLVES_DOT_BLOCK sharing their start s = q0 + g (g a multiple of the group length):
//     x_b[i] = x_b[i] − dot(L[i, s..i), x_b[s..i));
//   back, rows i = n − 1 .. 0 in turn, for every vector:
//     x_b[i] = (x_b[i] − dot(U[i, i+1..n), x_b[i+1..n))) / U[i, i], the last row without a dot.
// Leaving out the entries before s is exact: they are +0.0 times finite factors, and every form
// sums in blocks whose lengths divide UNIT_SOLVES_DOT_BLOCK from the start of the slice, so only
// the sign of a zero sum can change, which leaves the +0.0 it is subtracted from at +0.0.
#pragma once

#include <algorithm>
#include <cstddef>

namespace sabrik::unit_solves_detail {

inline constexpr std::size_t UNIT_SOLVES_DOT_BLOCK = 32;
inline constexpr std::size_t UNIT_SOLVES_MAX_WIDTH = 32;

// `dots(a, b, ldb, len, count, out)`: out[k] = dot(a[0..len), b[k·ldb, k·ldb + len)) for k < count.
template <class Dots>
void unit_solves(const double* f, std::size_t n, std::size_t q0, std::size_t width, double* xs, Dots dots) noexcept {
    double d[UNIT_SOLVES_MAX_WIDTH];
    for (std::size_t i = q0 + 1; i < n; ++i) {
        const double* row = f + i * n;
        for (std::size_t g = 0; g < width && q0 + g < i; g += UNIT_SOLVES_DOT_BLOCK) {
            const std::size_t s = q0 + g;
            const std::size_t count = std::min({UNIT_SOLVES_DOT_BLOCK, width - g, i - s});
            dots(row + s, xs + g * n + s, n, i - s, count, d);
            for (std::size_t c = 0; c < count; ++c) {
                double& x = xs[(g + c) * n + i];
                x = x - d[c];
            }
        }
    }
    for (std::size_t i = n; i-- > 0;) {
        const double* row = f + i * n;
        const std::size_t len = n - i - 1;
        if (len != 0) {
            dots(row + i + 1, xs + i + 1, n, len, width, d);
            for (std::size_t b = 0; b < width; ++b) {
                double& x = xs[b * n + i];
                x = (x - d[b]) / row[i];
            }
        } else {
            for (std::size_t b = 0; b < width; ++b) xs[b * n + i] = xs[b * n + i] / row[i];
        }
    }
}

// The solve of one vector through row-major LU factors of order n (any values): forward,
// x[i] = x[i] − dot(L[i, 0..i), x[0..i)) for i = 1 .. n − 1, then back,
// x[i] = (x[i] − dot(U[i, i+1..n), x[i+1..n))) / U[i, i] for i = n − 1 .. 0. The dot product of the
// last row is empty (+0.0), and x − (+0.0) is x for every x, so it is not formed.
template <class Dots>
void substitute(const double* f, std::size_t n, double* x, Dots dots) noexcept {
    double d;
    for (std::size_t i = 1; i < n; ++i) {
        dots(f + i * n, x, 0, i, 1, &d);
        x[i] = x[i] - d;
    }
    for (std::size_t i = n; i-- > 0;) {
        const double* row = f + i * n;
        const std::size_t len = n - i - 1;
        double s = x[i];
        if (len != 0) {
            dots(row + i + 1, x + i + 1, 0, len, 1, &d);
            s = s - d;
        }
        x[i] = s / row[i];
    }
}

}  // namespace sabrik::unit_solves_detail

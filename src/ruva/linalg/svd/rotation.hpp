// Plane rotations of the bidiagonal QR iteration: the generator `make_rotation` and the range
// constants it and the shift computation scale against.
//
// A rotation (c, s) made from entries f and g lying in lines p (holding f) and q (holding g) of the
// bidiagonal acts as line_p ← c·line_p + s·line_q, line_q ← c·line_q − s·line_p, and maps (f, g)
// onto (r, 0).
#pragma once

#include <cmath>

namespace ruva::linalg::svd {

// rtmin = √safmin·(1 + ε), rtmax = √(huge/2)·(1 − ε): inside [rtmin, rtmax] a square and a sum of
// two squares stay normal and finite. qmin = safmin^(1/4)·(1 + ε), qmax = (huge/2)^(1/4)·(1 − ε):
// the same for the products of two squares that the shift forms.
struct RotationRange {
    double rtmin;
    double rtmax;
    double qmin;
    double qmax;
};
const RotationRange& rotation_range() noexcept;

struct PlaneRotation {
    double c;
    double s;
    double r;  // ≥ 0 (f itself when g = 0)
};

// (1, 0, f) when g = 0 exactly. Otherwise, when M = max(|f|, |g|) is finite, nonzero and outside
// [rtmin, rtmax], f and g are first multiplied by 2^−t (t the binary exponent of M) and r by 2^t
// afterwards, all exact exponent shifts: ρ = √(f'² + g'²), c = f'/ρ, s = g'/ρ, r = ρ·2^t. So c
// carries the sign of f and r ≥ 0.
PlaneRotation make_rotation(double f, double g) noexcept;

// The same with the range passed in, for the loops that make one rotation after another.
PlaneRotation scaled_rotation(double f, double g) noexcept;
inline PlaneRotation make_rotation(double f, double g, const RotationRange& range) noexcept {
    if (g == 0.0) return {1.0, 0.0, f};
    const double af = std::fabs(f), ag = std::fabs(g);
    const double m = af > ag ? af : ag;
    // Inside the range (the common case), and for an M of 0 or not finite, t = 0: no scaling.
    if (!(range.rtmin <= m && m <= range.rtmax) && m != 0.0 && std::isfinite(m)) [[unlikely]]
        return scaled_rotation(f, g);
    const double rho = std::sqrt(f * f + g * g);
    return {f / rho, g / rho, rho};
}

}  // namespace ruva::linalg::svd

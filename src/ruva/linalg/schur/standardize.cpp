// The 2×2 standardisation and its application to a whole quasi-triangular form.
//
// A block with real eigenvalues (z = p² + b·c relative to scale ≥ 4·ε, p = (a − d)/2) is made
// upper triangular by the rotation that takes its eigenvector to the first axis. Otherwise one
// rotation equalises the diagonal entries; if the result still has off-diagonal entries of the same
// sign, the eigenvalues are real after all and a second rotation triangularises it, and a zero
// upper entry is moved to the lower position by a quarter turn. The order of every operation
// below is part of the results (they are compared bit for bit with the classical routine).
#include "ruva/linalg/schur/standardize.hpp"

#include <algorithm>
#include <cmath>

#include "ruva/linalg/scaling.hpp"

namespace ruva::linalg::schur {

namespace {

constexpr double MULTIPLIER = 4.0;  // cancellation threshold 4·ε
constexpr int RESCALING_STEPS = 20;

// |a| with the sign of b (the sign bit of b decides, as for −0.0).
inline double with_sign_of(double a, double b) noexcept { return std::copysign(std::fabs(a), b); }

// √(x² + y²) without destructive overflow: w·√(1 + (z/w)²) with w, z the larger and smaller
// magnitude; a NaN argument is returned as it is.
double hypot_scaled(double x, double y) noexcept {
    if (std::isnan(y)) return y;
    if (std::isnan(x)) return x;
    const double xa = std::fabs(x), ya = std::fabs(y);
    const double w = std::max(xa, ya);
    const double z = std::min(xa, ya);
    if (z == 0.0 || w > machine_constants().huge) return w;
    const double q = z / w;
    return w * std::sqrt(1.0 + q * q);
}

// 2^⌊log₂(safmin/ε)/2⌋ (truncated toward zero) and its inverse: the rescaling bounds.
struct RescalingBounds {
    double small;
    double large;
};
const RescalingBounds& rescaling_bounds() noexcept {
    static const RescalingBounds bounds = [] {
        const MachineConstants& mc = machine_constants();
        const int e = (binary_exponent(mc.safmin) - binary_exponent(mc.eps)) / 2;
        return RescalingBounds{scale_by_power_of_two(1.0, e), scale_by_power_of_two(1.0, -e)};
    }();
    return bounds;
}

}  // namespace

StandardBlock standardize_block(double a, double b, double c, double d) noexcept {
    const double eps = machine_constants().eps;
    double cs = 1.0, sn = 0.0;
    if (c == 0.0) {
        // already upper triangular
    } else if (b == 0.0) {
        // swap rows and columns
        cs = 0.0;
        sn = 1.0;
        const double temp = d;
        d = a;
        a = temp;
        b = -c;
        c = 0.0;
    } else if ((a - d) == 0.0 && std::signbit(b) != std::signbit(c)) {
        // already standard complex form
    } else {
        double temp = a - d;
        double p = 0.5 * temp;
        const double bcmax = std::max(std::fabs(b), std::fabs(c));
        const double bcmis = std::min(std::fabs(b), std::fabs(c)) * with_sign_of(1.0, b) * with_sign_of(1.0, c);
        double scale = std::max(std::fabs(p), bcmax);
        double z = (p / scale) * p + (bcmax / scale) * bcmis;
        if (z >= MULTIPLIER * eps) {
            // real eigenvalues: triangularise
            z = p + with_sign_of(std::sqrt(scale) * std::sqrt(z), p);
            a = d + z;
            d = d - (bcmax / z) * bcmis;
            const double tau = hypot_scaled(c, z);
            cs = z / tau;
            sn = c / tau;
            b = b - c;
            c = 0.0;
        } else {
            // complex or nearly equal real eigenvalues: equalise the diagonal
            const RescalingBounds& bounds = rescaling_bounds();
            double sigma = b + c;
            for (int count = 1;; ++count) {
                scale = std::max(std::fabs(temp), std::fabs(sigma));
                if (scale >= bounds.large) {
                    sigma = sigma * bounds.small;
                    temp = temp * bounds.small;
                    if (count <= RESCALING_STEPS) continue;
                }
                if (scale <= bounds.small) {
                    sigma = sigma * bounds.large;
                    temp = temp * bounds.large;
                    if (count <= RESCALING_STEPS) continue;
                }
                break;
            }
            p = 0.5 * temp;
            double tau = hypot_scaled(sigma, temp);
            cs = std::sqrt(0.5 * (1.0 + std::fabs(sigma) / tau));
            sn = -(p / (tau * cs)) * with_sign_of(1.0, sigma);

            // [aa bb; cc dd] = [a b; c d]·[cs −sn; sn cs]
            const double aa = a * cs + b * sn;
            const double bb = -(a * sn) + b * cs;
            const double cc = c * cs + d * sn;
            const double dd = -(c * sn) + d * cs;
            // [a b; c d] = [cs sn; −sn cs]·[aa bb; cc dd]
            a = aa * cs + cc * sn;
            b = bb * cs + dd * sn;
            c = -(aa * sn) + cc * cs;
            d = -(bb * sn) + dd * cs;

            temp = 0.5 * (a + d);
            a = temp;
            d = temp;
            if (c != 0.0) {
                if (b != 0.0) {
                    if (std::signbit(b) == std::signbit(c)) {
                        // real eigenvalues after all: triangularise with a second rotation
                        const double sab = std::sqrt(std::fabs(b));
                        const double sac = std::sqrt(std::fabs(c));
                        p = with_sign_of(sab * sac, c);
                        tau = 1.0 / std::sqrt(std::fabs(b + c));
                        a = temp + p;
                        d = temp - p;
                        b = b - c;
                        c = 0.0;
                        const double cs1 = sab * tau;
                        const double sn1 = sac * tau;
                        temp = cs * cs1 - sn * sn1;
                        sn = cs * sn1 + sn * cs1;
                        cs = temp;
                    }
                } else {
                    b = -c;
                    c = 0.0;
                    temp = cs;
                    cs = -sn;
                    sn = temp;
                }
            }
        }
    }
    StandardBlock out{a, b, c, d, a, 0.0, d, 0.0, cs, sn};
    if (c != 0.0) {
        out.rt1i = std::sqrt(std::fabs(b)) * std::sqrt(std::fabs(c));
        out.rt2i = -out.rt1i;
    }
    return out;
}

namespace {

// (x, y) ← (cs·x + sn·y, cs·y − sn·x) over two contiguous rows.
void rotate_rows(double* x, double* y, std::size_t len, double cs, double sn) noexcept {
    for (std::size_t k = 0; k < len; ++k) {
        const double u = x[k], v = y[k];
        x[k] = cs * u + sn * v;
        y[k] = cs * v - sn * u;
    }
}

}  // namespace

void standardize_schur_form(WorkMatrix& t, WorkMatrix* qt) noexcept {
    const std::size_t n = t.rows();
    for (std::size_t j = 1; j < n;) {
        if (t(j, j - 1) == 0.0) {
            j += 1;
            continue;
        }
        const StandardBlock s = standardize_block(t(j - 1, j - 1), t(j - 1, j), t(j, j - 1), t(j, j));
        t(j - 1, j - 1) = s.a;
        t(j - 1, j) = s.b;
        t(j, j - 1) = s.c;
        t(j, j) = s.d;
        rotate_rows(t.row(j - 1) + j + 1, t.row(j) + j + 1, n - j - 1, s.cs, s.sn);
        for (std::size_t k = 0; k + 1 < j; ++k) {
            const double u = t(k, j - 1), v = t(k, j);
            t(k, j - 1) = s.cs * u + s.sn * v;
            t(k, j) = s.cs * v - s.sn * u;
        }
        if (qt != nullptr) rotate_rows(qt->row(j - 1), qt->row(j), n, s.cs, s.sn);
        j += 2;
    }
}

}  // namespace ruva::linalg::schur

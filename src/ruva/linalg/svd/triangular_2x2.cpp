#include "ruva/linalg/svd/triangular_2x2.hpp"

#include <cmath>
#include <utility>

namespace ruva::linalg::svd {

namespace {

// g counts as dominating f when f/g falls below half the spacing at 1.0: then f·h/g vanishes
// against g in the larger value, and the closed form below would lose the smaller one.
constexpr double CANCELLATION = 0x1p-53;

// Which entry has the largest magnitude; it decides the sign of ssmax.
enum class Largest { F, G, H };

}  // namespace

Triangular2x2Svd triangular_2x2_svd(double f, double g, double h) noexcept {
    // Work with |ft| ≥ |ht|: exchanging f and h transposes the matrix (up to a permutation), which
    // exchanges the roles of the two rotations at the end.
    double ft = f, fa = std::fabs(f);
    double ht = h, ha = std::fabs(h);
    Largest largest = Largest::F;
    const bool swap = ha > fa;
    if (swap) {
        largest = Largest::H;
        std::swap(ft, ht);
        std::swap(fa, ha);
    }
    const double gt = g, ga = std::fabs(g);

    double ssmin, ssmax, clt, slt, crt, srt;
    if (ga == 0.0) {
        // Already diagonal.
        ssmin = ha;
        ssmax = fa;
        clt = 1.0;
        crt = 1.0;
        slt = 0.0;
        srt = 0.0;
    } else {
        bool g_small = true;
        if (ga > fa) {
            largest = Largest::G;
            if (fa / ga < CANCELLATION) {
                // g dominates: ssmax = |g| and ssmin = |f·h/g| to full precision.
                g_small = false;
                ssmax = ga;
                ssmin = ha > 1.0 ? fa / (ga / ha) : (fa / ga) * ha;
                clt = 1.0;
                slt = ht / gt;
                srt = 1.0;
                crt = ft / gt;
            }
        }
        if (g_small) {
            // With l = (|f| − |h|)/|f|, m = g/f and t = 2 − l, the values are |h|/a and |f|·a for
            // a = (√(t² + m²) + √(l² + m²))/2; every quantity is a ratio of the entries, so nothing
            // overflows before the final products.
            const double dd = fa - ha;
            double l = dd == fa ? 1.0 : dd / fa;  // copes with an infinite f
            const double m = gt / ft;
            double t = 2.0 - l;
            const double mm = m * m;
            const double tt = t * t;
            const double s = std::sqrt(tt + mm);
            const double r = l == 0.0 ? std::fabs(m) : std::sqrt(l * l + mm);
            const double a = 0.5 * (s + r);
            ssmin = ha / a;
            ssmax = fa * a;
            if (mm == 0.0) {
                // m underflowed to zero (or g is tiny against f).
                if (l == 0.0)
                    t = std::copysign(2.0, ft) * std::copysign(1.0, gt);
                else
                    t = gt / std::copysign(dd, ft) + m / t;
            } else {
                t = (m / (s + t) + m / (r + l)) * (1.0 + a);
            }
            l = std::sqrt(t * t + 4.0);
            crt = 2.0 / l;
            srt = t / l;
            clt = (crt + srt * m) / a;
            slt = (ht / ft) * srt / a;
        }
    }

    Triangular2x2Svd out;
    if (swap) {
        out.csl = srt;
        out.snl = crt;
        out.csr = slt;
        out.snr = clt;
    } else {
        out.csl = clt;
        out.snl = slt;
        out.csr = crt;
        out.snr = srt;
    }
    // The sign of ssmax follows from the entry of largest magnitude and the rotations that carry
    // it; the sign of ssmin then makes ssmax·ssmin = f·h.
    double tsign = 0.0;
    switch (largest) {
        case Largest::F:
            tsign = std::copysign(1.0, out.csr) * std::copysign(1.0, out.csl) * std::copysign(1.0, f);
            break;
        case Largest::G:
            tsign = std::copysign(1.0, out.snr) * std::copysign(1.0, out.csl) * std::copysign(1.0, g);
            break;
        case Largest::H:
            tsign = std::copysign(1.0, out.snr) * std::copysign(1.0, out.snl) * std::copysign(1.0, h);
            break;
    }
    out.ssmax = std::copysign(ssmax, tsign);
    out.ssmin = std::copysign(ssmin, tsign * std::copysign(1.0, f) * std::copysign(1.0, h));
    return out;
}

}  // namespace ruva::linalg::svd

/*
 * Computes the limits that the inline make_rotation tests against, and holds the scaled path it
 * takes outside them.
 */
#include "ruva/linalg/svd/rotation.hpp"

#include <algorithm>
#include <cmath>

#include "ruva/linalg/scaling.hpp"

namespace ruva::linalg::svd {

namespace {

// The factors 1 ± ε pull each limit inward to absorb the rounding of the square roots.
RotationRange find_rotation_range() noexcept {
    const MachineConstants& mc = machine_constants();
    const double half_huge = mc.huge / 2.0;  // exact
    return {
        std::sqrt(mc.safmin) * (1.0 + mc.eps),
        std::sqrt(half_huge) * (1.0 - mc.eps),
        std::sqrt(std::sqrt(mc.safmin)) * (1.0 + mc.eps),
        std::sqrt(std::sqrt(half_huge)) * (1.0 - mc.eps),
    };
}

}  // namespace

// Needs a finite, nonzero larger magnitude. For f = 3·2^600, g = 4·2^600 direct squares would
// overflow; scaling cancels in c = 0.6 and s = 0.8, so only r is scaled back.
PlaneRotation scaled_rotation(double f, double g) noexcept {
    const int t = binary_exponent(std::max(std::fabs(f), std::fabs(g)));
    const double fs = scale_by_power_of_two(f, -t);
    const double gs = scale_by_power_of_two(g, -t);
    const double rho = std::sqrt(fs * fs + gs * gs);
    return {fs / rho, gs / rho, scale_by_power_of_two(rho, t)};
}

const RotationRange& rotation_range() noexcept {
    static const RotationRange range = find_rotation_range();
    return range;
}

PlaneRotation make_rotation(double f, double g) noexcept { return make_rotation(f, g, rotation_range()); }

}  // namespace ruva::linalg::svd

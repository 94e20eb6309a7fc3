// Where the bidiagonal splits: the tolerances, the absolute and relative tests on the
// superdiagonal, the test for negligible diagonal entries and the zero-shift decision. The
// relative tests follow the μ recurrence μ ← (μ/(μ + |e_j|))·|d_next|, which tracks a lower bound
// of the smallest singular value of the leading (or trailing) part of the block without forming
// any norm.
#include <algorithm>
#include <cmath>

#include "ruva/linalg/scaling.hpp"
#include "ruva/linalg/svd/qr_steps.hpp"

namespace ruva::linalg::svd {

QrTolerances qr_tolerances(std::span<const double> d, std::span<const double> e) noexcept {
    const MachineConstants& mc = machine_constants();
    // max(10, min(100, ε^(−1/8)))·ε = ε^(7/8) for ε = 2⁻⁵², the same for every call.
    static const double tol = std::max(10.0, std::min(100.0, std::pow(mc.eps, -0.125))) * mc.eps;
    const std::size_t k = d.size();
    double mu = std::fabs(d[0]);
    double sminoa = mu;
    for (std::size_t i = 0; i + 1 < k && sminoa != 0.0; ++i) {
        mu = (mu / (std::fabs(e[i]) + mu)) * std::fabs(d[i + 1]);
        sminoa = std::min(sminoa, mu);
    }
    const double thresh = std::max(tol * sminoa / std::sqrt(static_cast<double>(k)), mc.safmin);
    return {tol, thresh, k};
}

std::size_t find_block_start(std::span<double> e, std::size_t end, double thresh) noexcept {
    // Four entries per test while none of them is small: one branch per four, which the scan of a
    // long block (it runs after every sweep) takes far fewer of.
    std::size_t top = end;
    while (top >= 4) {
        const double* q = e.data() + top - 4;
        const bool any = (std::fabs(q[0]) <= thresh) | (std::fabs(q[1]) <= thresh) | (std::fabs(q[2]) <= thresh) |
                         (std::fabs(q[3]) <= thresh);
        if (any) break;
        top -= 4;
    }
    for (std::size_t j = top; j-- > 0;) {
        if (std::fabs(e[j]) <= thresh) {
            e[j] = 0.0;
            return j + 1;
        }
    }
    return 0;
}

bool far_superdiagonal_negligible(std::span<const double> d, std::span<double> e, std::size_t ll, std::size_t end,
                                  ChaseDirection direction, double tol) noexcept {
    const std::size_t j = direction == ChaseDirection::TopDown ? end - 1 : ll;
    const std::size_t i = direction == ChaseDirection::TopDown ? end : ll;
    if (std::fabs(e[j]) <= tol * std::fabs(d[i])) {
        e[j] = 0.0;
        return true;
    }
    return false;
}

bool split_negligible_superdiagonal(std::span<const double> d, std::span<double> e, std::size_t ll, std::size_t end,
                                    ChaseDirection direction, double tol, double& smin) noexcept {
    if (far_superdiagonal_negligible(d, e, ll, end, direction, tol)) return true;
    MuRecurrence mu(d.data(), e.data(), ll, end, direction, tol);
    for (std::size_t step = ll; step < end; ++step) {
        if (!mu.step()) {
            e[*mu.negligible()] = 0.0;
            return true;
        }
    }
    smin = mu.smin();
    return false;
}

std::optional<std::size_t> find_negligible_diagonal(std::span<const double> d, std::span<const double> e,
                                                    std::size_t ll, std::size_t end) noexcept {
    for (std::size_t i = ll; i < end; ++i) {
        const double sigma = (i > ll ? std::fabs(e[i - 1]) : 0.0) + std::fabs(e[i]);
        if (sigma + std::fabs(d[i]) == sigma) return i;
    }
    return std::nullopt;
}

bool last_diagonal_negligible(std::span<const double> d, std::span<const double> e, std::size_t end) noexcept {
    const double sigma = std::fabs(e[end - 1]);
    return sigma + std::fabs(d[end]) == sigma;
}

bool zero_shift_wanted(std::span<const double> d, std::span<const double> e, std::size_t ll, std::size_t end,
                       double smin, const QrTolerances& tol) noexcept {
    double smax = 0.0;
    for (std::size_t i = ll; i <= end; ++i) smax = std::max(smax, std::fabs(d[i]));
    for (std::size_t i = ll; i < end; ++i) smax = std::max(smax, std::fabs(e[i]));
    return zero_shift_wanted_for(smin, smax, tol);
}

bool zero_shift_wanted_for(double smin, double smax, const QrTolerances& tol) noexcept {
    if (smax == 0.0) return false;
    const double eps = machine_constants().eps;
    return static_cast<double>(tol.order) * tol.tol * (smin / smax) <= std::max(eps, tol.tol / 100.0);
}

}  // namespace ruva::linalg::svd

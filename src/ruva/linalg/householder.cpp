/*
 * Turns a vector in place into a Householder reflector and applies one to a block of rows from the
 * left or to row segments from the right. The returned v is a view of the caller's buffer, which
 * must stay alive and unchanged until the last application.
 */
#include "ruva/linalg/householder.hpp"

#include <cmath>

#include "ruva/core/stop.hpp"
#include "ruva/linalg/scaling.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {

namespace {

// Σ v[i]² in ascending i, each square and each sum separately rounded.
double sum_of_squares(std::span<const double> v) noexcept {
    double s = 0.0;
    for (double x : v) s = s + x * x;
    return s;
}

[[gnu::cold, noreturn]] void block_outside_matrix() { stop("invariant: a reflector's block lies inside its matrix"); }

}  // namespace

std::optional<HouseholderReflector> make_householder(std::span<double> x) noexcept {
    const std::size_t len = x.size();
    if (len <= 1) return std::nullopt;
    bool tail_is_zero = true;
    for (std::size_t i = 1; i < len; ++i) tail_is_zero &= x[i] == 0.0;  // NaN ≠ 0: not zero
    if (tail_is_zero) return std::nullopt;
    double largest = 0.0;
    // A NaN never becomes the largest (as with fmax), and the comparison inlines where fmax is a call.
    for (double v : x) largest = std::fabs(v) > largest ? std::fabs(v) : largest;
    // Zero here means the nonzero tail entries are all NaN, since a NaN fails the comparison
    // above.
    if (largest == 0.0) return std::nullopt;

    // 2⁻ᵉ brings the largest magnitude into [1, 2); an exact exponent shift, even for subnormals.
    const int e = std::isfinite(largest) ? binary_exponent(largest) : 0;
    // Infinite input keeps e = 0, so this leaves it unscaled.
    scale_by_power_of_two(x, -e);

    const double s = sum_of_squares(x);
    const double g = x[0];
    // h takes the sign opposite to g, so g - h adds magnitudes and cannot cancel. For x = (3, 4),
    // e = 2 gives (0.75, 1), s = 1.5625, h = -1.25, v = (2, 1), tau = 0.4 and beta = -5.
    const double h = g < 0.0 ? std::sqrt(s) : -std::sqrt(s);
    x[0] = g - h;
    // The sum is taken again because x[0] has changed since s was computed.
    const double tau = 2.0 / sum_of_squares(x);
    return HouseholderReflector{x, tau, scale_by_power_of_two(h, e)};
}

void apply_householder_left(const HouseholderReflector& h, WorkMatrix& a, std::size_t r0, std::size_t c0,
                            std::size_t c1, std::vector<double>& scratch) {
    if (c0 >= c1) return;
    const std::size_t len = h.v.size();
    if (r0 + len > a.rows() || c1 > a.cols()) block_outside_matrix();
    const std::size_t width = c1 - c0;
    scratch.assign(width, 0.0);
    const sabrik::ElementKernels<double>& kernels = sabrik::kernels().f64;
    double* w = scratch.data();
    for (std::size_t i = 0; i < len; ++i) kernels.axpy(h.v[i], {a.row(r0 + i) + c0, width}, {w, width}).value();
    for (std::size_t j = 0; j < width; ++j) w[j] = h.tau * w[j];
    // w must be complete before the first row changes, because it is built from the old values of
    // all len rows.
    for (std::size_t i = 0; i < len; ++i) kernels.axpy(-h.v[i], {w, width}, {a.row(r0 + i) + c0, width}).value();
}

void apply_householder_right(const HouseholderReflector& h, WorkMatrix& m, std::size_t r_begin, std::size_t r_end,
                             std::size_t c0) {
    const std::size_t len = h.v.size();
    if (r_end > m.rows() || c0 + len > m.cols()) block_outside_matrix();
    const sabrik::ElementKernels<double>& kernels = sabrik::kernels().f64;
    for (std::size_t r = r_begin; r < r_end; ++r) {
        double* segment = m.row(r) + c0;
        const double t = kernels.dot({segment, len}, {h.v.data(), len}).value();
        kernels.axpy(-(t * h.tau), {h.v.data(), len}, {segment, len}).value();
    }
}

}  // namespace ruva::linalg

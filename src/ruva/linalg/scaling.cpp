/*
 * Chooses the power of two that brings a matrix's largest magnitude into a range where later
 * arithmetic neither overflows nor sinks too low, and applies it. The two gates share run_gate,
 * which scans the entries, bounds the Frobenius norm from above (K) and below (F), turns both into
 * a window, and lets fit_exponent pick γ. The result is a scaled copy, and the caller multiplies
 * results back by 2^γ. The QR and symmetric windows are offered on their own, to be combined with
 * fit_exponent by the caller. Every window is derived from machine_constants.
 */
#include "ruva/linalg/scaling.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "ruva/core/transform.hpp"
#include "ruva/linalg/checked_input.hpp"

namespace ruva::linalg {

namespace {

MachineConstants find_machine_constants() noexcept {
    // ε: the last halving whose half still changes 1.0.
    double eps = 1.0;
    while (1.0 + eps / 2.0 != 1.0) eps /= 2.0;
    // safmin: halve while the half is nonzero and still has a full-precision neighbour
    // (h + h·ε ≠ h), which fails first for the largest subnormal power of two.
    double safmin = 1.0;
    for (;;) {
        // At half = 2⁻¹⁰²³ the product half·ε = 2⁻¹⁰⁷⁵ rounds to zero, so the sum equals half and
        // the loop stops with safmin = 2⁻¹⁰²².
        const double half = safmin / 2.0;
        if (half == 0.0 || half + half * eps == half) break;
        safmin = half;
    }
    double big = 1.0;
    while (std::isfinite(big * 2.0)) big *= 2.0;
    // big is 2¹⁰²³ here. Since 2 − ε is formed first and is exact, the product is the largest
    // finite value and does not overflow.
    return {eps, safmin, big * (2.0 - eps)};
}

const char* const BOUNDED_INTERMEDIATES_REFUSAL =
    "the matrix order exceeds the scalar's exponent range: its bounded intermediates cannot be kept "
    "finite";
const char* const DEFLATION_FLOOR_REFUSAL =
    "the matrix order exceeds the scalar's exponent range: no scaling keeps the absolute deflation "
    "floor 2^ceil(log2 n)*safmin at or below eps*||A||_F";

// ⌈x/2⌉ for x ≥ 0.
int half_up(int x) noexcept { return (x + 1) / 2; }

// The scale must be nonzero, and with the values' largest magnitude as scale each leaf is at most
// 1, which is what keeps every mantissa below 2.
ExponentSum exponent_sum(const double* v, std::size_t n, double scale) noexcept {
    if (n == 0) return {0, 0.0};
    if (n == 1) {
        const double q = v[0] / scale;
        return {0, q * q};
    }
    const std::size_t h = n / 2;
    const ExponentSum a = exponent_sum(v, h, scale);
    const ExponentSum b = exponent_sum(v + h, n - h, scale);
    const int e = std::max(a.exponent, b.exponent);
    // A shift by 0 is the identity; only the smaller exponent's mantissa moves.
    const double ma = a.exponent == e ? a.mantissa : scale_by_power_of_two(a.mantissa, a.exponent - e);
    const double mb = b.exponent == e ? b.mantissa : scale_by_power_of_two(b.mantissa, b.exponent - e);
    const double m = ma + mb;
    // Two mantissas below 2 add up to less than 4, so one halving restores the range. Four entries
    // equal to the scale give 1 + 1 → {1, 1.0} twice, then {2, 1.0}, which is 4.
    if (m >= 2.0) return {e + 1, m / 2.0};
    return {e, m};
}

// Takes the smaller of two upper bounds: the one from the entry count alone and the one from the
// computed sum. For 1024 entries with a single nonzero one, the count gives 5 but the sum {0, 1.0}
// gives 0, so K = 0 and the window's upper edge stays higher.
int exponent_bound_from(std::optional<BoundedSumOfSquares> bounded, std::size_t n) noexcept {
    const int k0 = half_up(ceil_log2(std::max<std::size_t>(n, 1)));  // from ‖v‖₂ ≤ √N·x
    if (!bounded) return k0;
    const double m = bounded->sum.mantissa;
    const double w = bounded->error_bound;
    const int e = binary_exponent(m);
    int h = scale_by_power_of_two(1.0, e) == m ? e : e + 1;  // ⌈log₂ m⌉
    // The exact sum might lie above the next power of two within the computed sum's error bound.
    if (m < scale_by_power_of_two(1.0, h) && m > scale_by_power_of_two(1.0 - w, h)) h += 1;
    const int k1 = (bounded->sum.exponent + h + 1) / 2;  // truncates toward zero
    return std::min(k0, k1);
}

// ⌊max(E + e((1 − 2w)·m), 0)/2⌋: a lower bound of log₂(‖A‖_F / max|A|), 0 without a bound.
int frobenius_lower_exponent(const std::optional<BoundedSumOfSquares>& bounded) noexcept {
    if (!bounded) return 0;
    // error_bound is below 0.5, so the factor is positive and binary_exponent gets a valid
    // argument. For 16 equal entries the sum is {4, 1.0}, low falls just under 1 with exponent −1,
    // and the result is 3 / 2 = 1 although the true logarithm is 2: it errs downwards.
    const double low = (1.0 - 2.0 * bounded->error_bound) * bounded->sum.mantissa;
    return std::max(bounded->sum.exponent + binary_exponent(low), 0) / 2;
}

// The exponents a window needs; w2 is read for the rectangular window only, so the square gate
// passes 0.
struct GateShape {
    int w2;
    int a2;
    bool square;
};

// Every window the two gates build contains [2⁻⁴⁸⁴, 2⁴⁷⁸]: the lower edge is at most
// max(√(safmin·2⁵²)·(1 + ε), 2^(−970 + a₂)) < 2⁻⁴⁸⁴ (a₂ ≤ 32), the upper edge at least
// √(huge·2^(−2−K−w₂))·(1 − ε) > 2⁴⁷⁸ (K, w₂ ≤ 32 for any matrix that fits in memory), so neither
// refusal can trigger either. A largest magnitude inside needs neither the bound nor a copy.
constexpr double SURELY_UNSCALED_LOW = 0x1p-484;
constexpr double SURELY_UNSCALED_HIGH = 0x1p478;

// Empty, all-zero and non-finite input is never scaled, nor input surely inside every window.
bool surely_unscaled(const EntryScan& scan) noexcept {
    return scan.first_non_finite || surely_unscaled_magnitude(scan.max_magnitude);
}

Result<GateDecision> run_gate(const ArrayView<double, 2>& a, GateShape shape) {
    if (is_row_major(a.layout) && surely_unscaled(scan_entries(as_slice(a)))) return NoScaling{};
    // From here on the gate works on its own copy, which is scanned, scaled in place and finally
    // moved into the result; the input is never written.
    Buffer<double> values = to_dense(a);
    if (values.size() == 0) return NoScaling{};
    const EntryScan scan = scan_entries(values.span());
    // A zero maximum must leave here: it would be the divisor in the sum of squares, and no power
    // of two could lift it into a window.
    if (scan.first_non_finite || scan.max_magnitude == 0.0) return NoScaling{};
    const double big = scan.max_magnitude;

    const auto bounded = bounded_sum_of_squares(values.span(), big);
    const int k = exponent_bound_from(bounded, values.size());
    const int f = frobenius_lower_exponent(bounded);
    RUVA_TRY_ASSIGN(const ScalingWindow window,
                    shape.square ? square_window(k, shape.a2, f) : rectangular_window(k, shape.w2, shape.a2, f));
    const std::optional<int> gamma = fit_exponent(big, window.lower, window.upper);
    if (!gamma) return NoScaling{};
    scale_by_power_of_two(values.span(), -*gamma);
    auto matrix = Array<double, 2>::from_shape_vec(a.shape(), std::move(values));
    if (!matrix) stop("invariant: a copy of a view keeps its shape and length");
    return Scaled{std::move(*matrix), *gamma};
}

}  // namespace

bool surely_unscaled_magnitude(double max_magnitude) noexcept {
    return max_magnitude == 0.0 || (SURELY_UNSCALED_LOW <= max_magnitude && max_magnitude <= SURELY_UNSCALED_HIGH);
}

// The search runs once, on the first call; concurrent first callers wait for that one
// initialisation.
const MachineConstants& machine_constants() noexcept {
    static const MachineConstants constants = find_machine_constants();
    return constants;
}

double scale_by_power_of_two(double x, int k) noexcept { return std::scalbn(x, k); }

void scale_by_power_of_two(std::span<double> values, int k) noexcept {
    if (k == 0) return;
    if (k >= -1022 && k <= 1023) {
        // 2^k is a normal number: one correctly rounded product equals the exponent shift.
        const double factor = std::scalbn(1.0, k);
        for (double& v : values) v *= factor;
        return;
    }
    // Here the factor itself may be out of range: 2¹⁰²⁴ is infinite although 2⁻¹⁰·2¹⁰²⁴ = 2¹⁰¹⁴ is
    // finite, so each value has its own exponent shifted.
    for (double& v : values) v = std::scalbn(v, k);
}

// Subtracting 1 keeps exact powers from rounding up: 4 → bit width of 3 = 2, while 5 → bit width
// of 4 = 3.
int ceil_log2(std::size_t x) noexcept { return x <= 1 ? 0 : static_cast<int>(std::bit_width(x - 1)); }

int binary_exponent(double y) noexcept { return std::ilogb(y); }

ExponentSum exponent_tracked_sum_of_squares(std::span<const double> values, double scale) noexcept {
    return exponent_sum(values.data(), values.size(), scale);
}

std::optional<BoundedSumOfSquares> bounded_sum_of_squares(std::span<const double> values, double scale) noexcept {
    const std::size_t n = values.size();
    const int depth = ceil_log2(std::max<std::size_t>(n, 1));
    const int d1 = ceil_log2(static_cast<std::size_t>(4 * depth + 12)) - 53;
    const int d2 = (n == 0 ? 0 : ceil_log2(n) + 2) - 1074;  // ⌈log₂ max(4N, 1)⌉ without overflow
    // d1 follows the recursion depth, d2 the entry count relative to the smallest subnormal. For N
    // = 16, d1 = 5 − 53 = −48 and d2 = 6 − 1074 = −1068, so w = 2⁻⁴⁷.
    const int e = std::max(d1, d2) + 1;
    const double w = e < -1022 ? 0.0 : scale_by_power_of_two(1.0, e);
    if (w >= 0.5) return std::nullopt;
    const ExponentSum sum = exponent_sum(values.data(), n, scale);
    // The negated comparison also rejects a NaN mantissa, and the 0 of an empty list.
    if (!(sum.mantissa > 0.0) || !std::isfinite(sum.mantissa)) return std::nullopt;
    return BoundedSumOfSquares{sum, w};
}

int frobenius_exponent_bound(std::span<const double> values, double scale) noexcept {
    return exponent_bound_from(bounded_sum_of_squares(values, scale), values.size());
}

// Requires a positive finite a: zero, infinity or NaN would never meet the bound, and the search
// loops would not end.
std::optional<int> fit_exponent(double a, double lo, double hi) noexcept {
    if (lo <= a && a <= hi) return std::nullopt;
    if (a > hi) {
        // The exponent difference is only a first guess, because mantissas are ignored. With hi =
        // 6 and a = 100 it is 6 − 2 = 4, but 100/16 = 6.25 is still too large, so k becomes 5.
        int k = std::max(1, binary_exponent(a) - binary_exponent(hi));
        while (!(scale_by_power_of_two(a, -k) <= hi)) ++k;
        while (k - 1 >= 1 && scale_by_power_of_two(a, -(k - 1)) <= hi) --k;
        return k;
    }
    int k = std::max(1, binary_exponent(lo) - binary_exponent(a));
    while (!(scale_by_power_of_two(a, k) >= lo)) ++k;
    while (k - 1 >= 1 && scale_by_power_of_two(a, k - 1) >= lo) --k;
    // Negative because callers multiply by 2^(−γ), which then enlarges the matrix.
    return -k;
}

Result<ScalingWindow> rectangular_window(int k, int w2, int a2, int f) {
    const MachineConstants& mc = machine_constants();
    // An entry at this edge has a square of about safmin·2⁵². The factors 1 + ε and 1 − ε move the
    // edges inward, so a rounded square root does not widen the window.
    const double lower1 = std::sqrt(scale_by_power_of_two(mc.safmin, 52)) * (1.0 + mc.eps);
    const double upper = std::sqrt(scale_by_power_of_two(mc.huge, -2 - k - w2)) * (1.0 - mc.eps);
    // −970 is −1022 + 52, that is safmin/ε. F lowers the edge because the norm is at least 2^F
    // times the largest entry. With a2 = 5 and F = 2 it is 2⁻⁹⁶⁷, so lower1 ≈ 2⁻⁴⁸⁵ decides.
    const double lower2 = scale_by_power_of_two(1.0, -970 + a2 - f);
    if (lower1 > upper) return overflow(BOUNDED_INTERMEDIATES_REFUSAL);
    if (lower2 > upper) return overflow(DEFLATION_FLOOR_REFUSAL);
    return ScalingWindow{std::max(lower1, lower2), upper};
}

Result<ScalingWindow> square_window(int k, int a2, int f) {
    const MachineConstants& mc = machine_constants();
    const double lower1 = std::sqrt(scale_by_power_of_two(mc.safmin, 52)) * (1.0 + mc.eps);
    // The norm is at most 2^K times the largest entry, so dividing by 4^K under the root keeps the
    // squared norm within huge.
    const double upper = std::sqrt(scale_by_power_of_two(mc.huge, -2 * k)) * (1.0 - mc.eps);
    const double lower2 = scale_by_power_of_two(1.0, -970 + a2 - f);
    if (lower1 > upper) return overflow(BOUNDED_INTERMEDIATES_REFUSAL);
    if (lower2 > upper) return overflow(DEFLATION_FLOOR_REFUSAL);
    return ScalingWindow{std::max(lower1, lower2), upper};
}

Result<ScalingWindow> symmetric_eigen_window(int k) {
    const MachineConstants& mc = machine_constants();
    const double lower = scale_by_power_of_two(mc.safmin, 52);
    // No square root here: the edge limits twice the norm bound 2^K·max|A| to huge, not its
    // square.
    const double upper = scale_by_power_of_two(mc.huge, -k - 1);
    if (lower > upper) return overflow(BOUNDED_INTERMEDIATES_REFUSAL);
    return ScalingWindow{lower, upper};
}

Result<ScalingWindow> col_piv_qr_window(std::size_t rows) {
    const MachineConstants& mc = machine_constants();
    const int t = ceil_log2(std::max<std::size_t>(rows, 1));
    const double floor = scale_by_power_of_two(mc.safmin, 52);
    const double lower = std::sqrt(floor) * (1.0 + mc.eps);
    // A column has at most 2^t entries, each square at most huge·2⁻ᵗ, so their sum stays finite.
    // For 1000 rows t = 10 and the edge is about 2⁵⁰⁷.
    const double upper = std::sqrt(scale_by_power_of_two(mc.huge, -t)) * (1.0 - mc.eps);
    if (upper < lower) return overflow(BOUNDED_INTERMEDIATES_REFUSAL);
    if (upper < floor) return overflow(DEFLATION_FLOOR_REFUSAL);
    return ScalingWindow{std::max(floor, lower), upper};
}

ScalingWindow qr_window(std::size_t rows) {
    const MachineConstants& mc = machine_constants();
    const int t = ceil_log2(std::max<std::size_t>(rows, 1));
    // For 1000 rows the upper edge is about 2¹⁰¹¹. There is no refusal to return: t is at most 64,
    // far too small to push this edge down to 2⁻⁹⁷⁰.
    return {scale_by_power_of_two(mc.safmin, 52), scale_by_power_of_two(mc.huge, -3 - t) * (1.0 - mc.eps)};
}

// The scan has to follow the multiplication, since an overflow shows only as an infinity. r is
// overwritten even when the call fails; entries that become subnormal are accepted.
Status scale_back_r(std::span<double> r, int gamma) {
    scale_by_power_of_two(r, gamma);
    // Callers rely on this text word for word.
    if (scan_entries(r).first_non_finite) return overflow("R entry exceeds the scalar range");
    return {};
}

Result<GateDecision> scale_gate_rectangular(const ArrayView<double, 2>& a, std::size_t rows, std::size_t cols) {
    // For a 1000×50 matrix, ⌈log₂ 1000⌉ = 10 gives w2 = 5 and ⌈log₂ 50⌉ = 6 gives a2 = 3. The 1 in
    // each maximum covers an empty dimension.
    const int w2 = half_up(ceil_log2(std::max({rows, cols, std::size_t{1}})));
    const int a2 = half_up(ceil_log2(std::max(std::min(rows, cols), std::size_t{1})));
    return run_gate(a, {w2, a2, false});
}

Result<GateDecision> scale_gate_square(const ArrayView<double, 2>& a, std::size_t n) {
    return run_gate(a, {0, half_up(ceil_log2(std::max<std::size_t>(n, 1))), true});
}

}  // namespace ruva::linalg

// Exponent-range scaling gate: the power of two 2^(−γ) that keeps an iteration's intermediates in
// range before it runs.
//
// The iterative decompositions square entries, multiply entries together and compare entries with
// an absolute floor near the smallest normal number. A matrix is multiplied by 2^(−γ) beforehand
// so that (a) every bounded intermediate stays finite and (b) the deflation floor stays at or below
// ε·‖A‖_F; results that scale with A are multiplied back by 2^γ. Multiplying by a power of two
// changes only the binary exponent, so the scaling itself loses no bit. When no power of two
// satisfies both conditions the gate refuses the matrix.
//
// Result of a gate: `NoScaling`, or `Scaled` holding a contiguous copy (the input's shape) of the
// input times 2^(−γ) together with γ. Empty, all-zero and non-finite inputs are never scaled (the
// callers reject non-finite input themselves).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <variant>

#include "ruva/core/array.hpp"

namespace ruva::linalg {

// ε = 2⁻⁵² (spacing at 1.0), safmin = 2⁻¹⁰²² (smallest normal), huge (largest finite), found once
// at run time: ε and safmin by halving 1.0, huge by doubling it.
struct MachineConstants {
    double eps;
    double safmin;
    double huge;
};
const MachineConstants& machine_constants() noexcept;

// x·2^k with a single rounding (exact unless the result is subnormal or overflows).
double scale_by_power_of_two(double x, int k) noexcept;
void scale_by_power_of_two(std::span<double> values, int k) noexcept;

// ⌈log₂ x⌉ of a positive integer: the exponent of the smallest power of two ≥ x (0 for x = 1).
int ceil_log2(std::size_t x) noexcept;
// The binary exponent e of a positive finite y: 1 ≤ y·2⁻ᵉ < 2.
int binary_exponent(double y) noexcept;

// Σ (v/x)² as m·2^E with 0 ≤ m < 2. The list is split into its first ⌊N/2⌋ values and the rest,
// recursively; each partial sum carries its own exponent, so nothing overflows or underflows
// whatever the magnitudes, and the rounding error grows with the depth ⌈log₂ N⌉ only.
struct ExponentSum {
    int exponent;     // E
    double mantissa;  // m
};
ExponentSum exponent_tracked_sum_of_squares(std::span<const double> values, double scale) noexcept;

// The exponent-tracked sum with its relative error bound w, or nothing when no usable bound exists
// (w ≥ 0.5, or a sum that is not positive and finite).
struct BoundedSumOfSquares {
    ExponentSum sum;
    double error_bound;  // w
};
std::optional<BoundedSumOfSquares> bounded_sum_of_squares(std::span<const double> values, double scale) noexcept;

// K ≥ 0 with ‖values‖₂ ≤ 2ᴷ·x, x being the values' largest magnitude (positive).
int frobenius_exponent_bound(std::span<const double> values, double scale) noexcept;

// Nothing when lo ≤ a ≤ hi; otherwise the k of smallest magnitude that brings a into the window
// from its side: k ≥ 1 with a·2⁻ᵏ ≤ hi when a > hi, −k with a·2ᵏ ≥ lo when a < lo. The other bound
// is not re-checked: the windows built below are wide enough.
std::optional<int> fit_exponent(double a, double lo, double hi) noexcept;

// The admissible range [lower, upper] for the largest magnitude of the scaled matrix, or the
// Overflow refusal. K is the Frobenius exponent bound, F a lower bound of log₂(‖A‖_F/max|A|),
// w2 = ⌈⌈log₂ max(r, c, 1)⌉/2⌉ and a2 = ⌈⌈log₂ max(min(r, c), 1)⌉/2⌉ (for the square gate
// a2 = ⌈⌈log₂ n⌉/2⌉).
struct ScalingWindow {
    double lower;
    double upper;
};
Result<ScalingWindow> rectangular_window(int k, int w2, int a2, int f);
Result<ScalingWindow> square_window(int k, int a2, int f);
// The symmetric eigensolver's own window: [safmin·2⁵², huge·2^(−K−1)].
Result<ScalingWindow> symmetric_eigen_window(int k);
// The column-pivoting QR's window for a matrix of m rows, t = ⌈log₂ max(m, 1)⌉:
// [max(safmin·2⁵², √(safmin·2⁵²)·(1 + ε)), √(huge·2⁻ᵗ)·(1 − ε)], so that no column's sum of squares
// overflows.
Result<ScalingWindow> col_piv_qr_window(std::size_t rows);
// The plain QR's window: [safmin·2⁵², huge·2^(−3−t)·(1 − ε)]. Its reflectors are prescaled to
// entries of magnitude about 1, so its intermediates reach 8·m·max|A| (‖v‖ ≤ 4·√m, column norms at
// most √m·max|A|); from the lower end, entries within 2⁻⁵² of the largest stay normal numbers. The
// window is never empty for a matrix that fits in memory.
ScalingWindow qr_window(std::size_t rows);

// R of a factorization of the scaled matrix multiplied back by 2^γ; Overflow "R entry exceeds the
// scalar range" when an entry leaves the finite range.
Status scale_back_r(std::span<double> r, int gamma);

struct NoScaling {};
struct Scaled {
    Array<double, 2> matrix;  // the input times 2^(−gamma)
    int gamma;
};
using GateDecision = std::variant<NoScaling, Scaled>;

// Whether a matrix whose largest magnitude is `max_magnitude` (all entries finite) is surely
// left unscaled by both gates: 0, or inside the range that every window of theirs contains. A
// caller that has scanned a row-major matrix itself may skip the gate then (the gate's own first
// test, on the same scan).
bool surely_unscaled_magnitude(double max_magnitude) noexcept;

// Scaffolding until their callers land: the rectangular gate is asked by `svd` and
// `singular_values`, the square gate by `schur` and `eigenvalues`.
Result<GateDecision> scale_gate_rectangular(const ArrayView<double, 2>& a, std::size_t rows, std::size_t cols);
Result<GateDecision> scale_gate_square(const ArrayView<double, 2>& a, std::size_t n);

}  // namespace ruva::linalg

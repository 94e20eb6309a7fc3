#include "ruva/linalg/schur/francis.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "ruva/linalg/checked_input.hpp"
#include "ruva/linalg/scaling.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg::schur {

namespace {

// |H[k, k]| + |H[k−1, k−1]| + |H[k−1, k−2]| (k ≥ 2) + |H[k+1, k]| (k+1 < n), in that order.
double neighbourhood(const WorkMatrix& h, std::size_t k) noexcept {
    double s = std::fabs(h(k, k)) + std::fabs(h(k - 1, k - 1));
    if (k >= 2) s = s + std::fabs(h(k - 1, k - 2));
    if (k + 1 < h.rows()) s = s + std::fabs(h(k + 1, k));
    return s;
}

// is_negligible_subdiagonal with ε passed in, inlined into the search (called for every row of the
// active block before each step).
[[gnu::always_inline]] inline bool negligible_subdiagonal(const WorkMatrix& h, std::size_t k, double smlnum,
                                                          bool simple, double eps) noexcept {
    const double sub = std::fabs(h(k, k - 1));
    if (sub <= smlnum) return true;
    if (simple) return sub <= eps * neighbourhood(h, k);
    double tst = std::fabs(h(k - 1, k - 1)) + std::fabs(h(k, k));
    if (tst == 0.0) {
        if (k >= 2) tst = tst + std::fabs(h(k - 1, k - 2));
        if (k + 1 < h.rows()) tst = tst + std::fabs(h(k + 1, k));
    }
    if (sub > eps * tst) return false;
    const double upper = std::fabs(h(k - 1, k));
    const double ab = std::max(sub, upper);
    const double ba = std::min(sub, upper);
    const double diag = std::fabs(h(k, k));
    const double gap = std::fabs(h(k - 1, k - 1) - h(k, k));
    const double aa = std::max(diag, gap);
    const double bb = std::min(diag, gap);
    const double s = aa + ab;
    return ba * (ab / s) <= std::max(smlnum, eps * (bb * (aa / s)));
}

// The first k = i, i−1, …, 1 whose subdiagonal entry is negligible, that entry set to zero; 0 when
// none is.
std::size_t find_small_subdiagonal(WorkMatrix& h, std::size_t i, double smlnum, bool simple) noexcept {
    const double eps = machine_constants().eps;
    for (std::size_t k = i; k >= 1; --k) {
        if (negligible_subdiagonal(h, k, smlnum, simple, eps)) {
            h(k, k - 1) = 0.0;
            return k;
        }
    }
    return 0;
}

// The eigenvalues of the 2×2 block (h11 h12; h21 h22), computed after dividing by
// s = |h11| + |h12| + |h21| + |h22|; a real pair is replaced by its member nearer to h22, twice.
Shifts double_shift(double h11, double h12, double h21, double h22) noexcept {
    const double s = ((std::fabs(h11) + std::fabs(h12)) + std::fabs(h21)) + std::fabs(h22);
    if (s == 0.0) return {0.0, 0.0, 0.0, 0.0};
    h11 = h11 / s;
    h21 = h21 / s;
    h12 = h12 / s;
    h22 = h22 / s;
    const double tr = (h11 + h22) / 2.0;
    const double det = (h11 - tr) * (h22 - tr) - h12 * h21;
    const double rtdisc = std::sqrt(std::fabs(det));
    if (det >= 0.0) {
        const double re = tr * s;
        const double im = rtdisc * s;
        return {re, im, re, -im};
    }
    const double plus = tr + rtdisc;
    const double minus = tr - rtdisc;
    const double nearer = std::fabs(plus - h22) <= std::fabs(minus - h22) ? plus : minus;
    const double re = nearer * s;
    return {re, 0.0, re, 0.0};
}

// The shift data of step `its` in the active block [l, i]: the trailing 2×2 block, or the
// exceptional shifts at every 20th step (from the bottom) and every other 10th step (from the top).
Shifts choose_shifts(const WorkMatrix& h, std::size_t l, std::size_t i, std::size_t its) noexcept {
    if (its % 20 == 0) {
        const double s = std::fabs(h(i, i - 1)) + std::fabs(h(i - 1, i - 2));
        const double h11 = 0.75 * s + h(i, i);
        return double_shift(h11, -0.4375 * s, s, h11);
    }
    if (its % 10 == 0) {
        const double s = std::fabs(h(l + 1, l)) + std::fabs(h(l + 2, l + 1));
        const double h11 = 0.75 * s + h(l, l);
        return double_shift(h11, -0.4375 * s, s, h11);
    }
    return double_shift(h(i - 1, i - 1), h(i - 1, i), h(i, i - 1), h(i, i));
}

// The smallest |H[k, k−1]| relative to its neighbourhood over k = l+1..i.
double smallest_relative_subdiagonal(const WorkMatrix& h, std::size_t l, std::size_t i) noexcept {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t k = l + 1; k <= i; ++k) {
        const double ratio = std::fabs(h(k, k - 1)) / neighbourhood(h, k);
        if (ratio < best) best = ratio;
    }
    return best;
}

[[gnu::cold]] std::unexpected<ArrayError> not_converged(std::size_t itmax, double residual, double eps) {
    return fail(ConvergenceError{itmax, residual, eps});
}

}  // namespace

double deflation_floor(const WorkMatrix& h) noexcept {
    const MachineConstants& mc = machine_constants();
    const EntryScan scan = scan_entries(h.span());
    const double big = scan.max_magnitude;
    if (scan.first_non_finite || big == 0.0) return mc.safmin;
    const int e = binary_exponent(big);
    const int lg = ceil_log2(h.rows());
    const double relative = std::min(scale_by_power_of_two(scale_by_power_of_two(mc.safmin, lg), 52), mc.eps);
    return std::max(mc.safmin, scale_by_power_of_two(relative, e - lg));
}

bool is_negligible_subdiagonal(const WorkMatrix& h, std::size_t k, double smlnum, bool simple) noexcept {
    return negligible_subdiagonal(h, k, smlnum, simple, machine_constants().eps);
}

namespace {

// The bulge vector of row m, scaled, as the search tests it.
[[gnu::always_inline]] inline std::array<double, 3> bulge_vector(const WorkMatrix& h, std::size_t m,
                                                                 const Shifts& s) noexcept {
    const double hmm = h(m, m);
    double h21s = h(m + 1, m);
    const double sigma = (std::fabs(hmm - s.rt2r) + std::fabs(s.rt2i)) + std::fabs(h21s);
    h21s = h21s / sigma;
    std::array<double, 3> v;
    v[0] = (h21s * h(m, m + 1) + (hmm - s.rt1r) * ((hmm - s.rt2r) / sigma)) - s.rt1i * (s.rt2i / sigma);
    v[1] = h21s * (((hmm + h(m + 1, m + 1)) - s.rt1r) - s.rt2r);
    v[2] = h21s * h(m + 2, m + 1);
    const double total = (std::fabs(v[0]) + std::fabs(v[1])) + std::fabs(v[2]);
    if (total > 0.0)
        for (double& x : v) x = x / total;
    return v;
}

// Whether the bulge may start at row m > l with this (scaled) bulge vector.
[[gnu::always_inline]] inline bool may_start(const WorkMatrix& h, std::size_t m, const std::array<double, 3>& v,
                                             double eps) noexcept {
    const double lhs = std::fabs(h(m, m - 1)) * (std::fabs(v[1]) + std::fabs(v[2]));
    const double rhs =
        eps * std::fabs(v[0]) * ((std::fabs(h(m - 1, m - 1)) + std::fabs(h(m, m))) + std::fabs(h(m + 1, m + 1)));
    return lhs <= rhs;
}

// Why the screen of the chain kernel `screen_start_rows` is safe: a row it rules out fails the
// test of may_start. Write g = H[m, m−1], p = H[m+1, m], the scaled vector w = v/T with T its
// magnitude sum, σ the row's scale, e = hmm − σ₂ and d = hmm − σ₁ as computed, and u = 2⁻⁵³. When
// every operation of bulge_vector and may_start keeps its relative error within u, the test's
// lhs ≥ |g|·|w₂| ≥ |g|·|p|·|H[m+2, m+1]|/(σ·T)·(1 − u)⁴ and its
// rhs ≤ ε·D·(|p|·|H[m, m+1]| + |d|·|e| + |σ₁ᵢ|·|σ₂ᵢ|)/(σ·T)·(1 + u)¹⁰ (+ one half unit of the
// least subnormal from the last product), D the sum of the three diagonal magnitudes: so
// L = |g|·|p|·|H[m+2, m+1]| > 2·ε·D·Q, both sides computed by the screen with a few roundings
// each, implies lhs > rhs. The screen's range conditions keep every quotient and product of
// bulge_vector and may_start normal: |g|, |p|, |H[m+2, m+1]| in [2⁻²⁰⁰, 2²⁰⁰]; H[m, m+1], σ₁ᵢ,
// σ₂ᵢ, d and e zero or there, D zero or at least 2⁻²⁰⁰, the other magnitudes at most 2²⁰⁰ (then
// σ ≤ 2²⁰³, every nonzero term of v₀ is at least 2⁻⁶⁰³, so a nonzero v₀ is at least 2⁻⁶⁵⁵,
// T ≤ 2²⁰⁵, |w₂| ≥ 2⁻⁸⁰⁸ and lhs ≥ 2⁻¹⁰⁰⁸). Any NaN or infinity fails a range condition, and
// the row is then formed and tested.

}  // namespace

StartingRow find_starting_row(const WorkMatrix& h, std::size_t l, std::size_t i, const Shifts& s, double eps,
                              const sabrik::ChainKernels& kernels) noexcept {
    const double shifts[4] = {s.rt1r, s.rt1i, s.rt2r, s.rt2i};
    // Rows rarely pass the test, so the search usually walks up to l: the vector of row l is formed
    // first, side by side with the screen rather than after it, and the screen passes over the rows
    // that provably fail the test without their six divisions.
    const std::array<double, 3> at_l = bulge_vector(h, l, s);
    // With a single row above l the screen's call costs more than the divisions it saves.
    const bool screened = i - 2 - l >= 2;
    for (std::size_t m = i - 2;; --m) {
        if (m > l && screened) m = kernels.screen_start_rows(h.data(), h.rows(), l + 1, m, shifts, eps);
        if (m == l) return {l, at_l};
        const std::array<double, 3> v = bulge_vector(h, m, s);
        if (may_start(h, m, v, eps)) return {m, v};
    }
}

StartingRow find_starting_row_reference(const WorkMatrix& h, std::size_t l, std::size_t i, const Shifts& s,
                                        double eps) noexcept {
    for (std::size_t m = i - 2;; --m) {
        const std::array<double, 3> v = bulge_vector(h, m, s);
        if (m == l || may_start(h, m, v, eps)) return {m, v};
    }
}

Status francis_iteration(WorkMatrix& h, WorkMatrix* qt, Road road, const FrancisControls& controls) {
    const std::size_t n = h.rows();
    const double eps = machine_constants().eps;
    const double smlnum = deflation_floor(h);
    const std::size_t itmax = controls.iteration_limit ? *controls.iteration_limit : 30 * std::max<std::size_t>(10, n);
    const bool deferred = controls.deferred_chase.value_or(n >= DEFERRED_CHASE_MIN_ORDER);
    ChaseWorkspace ws;
    const sabrik::ChainKernels& chain = sabrik::kernels().f64.chain;
    std::size_t i = n - 1;
    std::size_t its = 0;
    while (i > 0) {
        const std::size_t l = find_small_subdiagonal(h, i, smlnum, its >= 20);
        if (l + 1 >= i) {
            // one eigenvalue (l = i) or a 2×2 block (l = i−1) has converged
            i = l == i ? i - 1 : (i >= 2 ? i - 2 : 0);
            its = 0;
            continue;
        }
        its += 1;
        if (its > itmax) return not_converged(itmax, smallest_relative_subdiagonal(h, l, i), eps);
        const Shifts shifts = choose_shifts(h, l, i, its);
        const StartingRow start = find_starting_row(h, l, i, shifts, eps, chain);
        chase_bulge(h, qt, road, BulgeWindow{l, start.m, i}, start.v, ws, deferred);
    }
    return {};
}

}  // namespace ruva::linalg::schur

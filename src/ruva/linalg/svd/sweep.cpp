// One sweep of the implicit QR iteration over the block ll..end, in the chase direction: a chain
// of rotations that alternately mixes two columns and two rows of B and pushes the bulge they
// create from one end of the block to the other. The zero-shift sweep (shift 0) keeps every entry
// to high relative accuracy; the shifted sweep starts from the first column of BᵀB − σ²·I (of
// B·Bᵀ − σ²·I bottom-up) and converges faster where a shift cannot spoil the small values.

// The two quotients c = f/ρ and s = g/ρ of every rotation lie on the sweep's chain of dependent
// operations; packed into one two-lane division (as the straight-line vectorizer likes to do) they
// come out later than as two scalar divisions issued back to back (measured: singular_values of
// order 64 about 6% faster without the packing). The results are the same either way.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize")
#endif
#include <algorithm>
#include <cmath>

#include "ruva/core/stop.hpp"
#include "ruva/linalg/scaling.hpp"
#include "ruva/linalg/svd/qr_steps.hpp"
#include "ruva/linalg/svd/rotation.hpp"

namespace ruva::linalg::svd {

namespace {

[[gnu::cold, noreturn]] void block_too_short() { stop("invariant: an oriented block has at least two rows"); }

// A companion takes one step at the start of each step of a sweep; when it returns false the sweep
// stops there (the caller takes the block back).
struct NoCompanion {
    bool step() const noexcept { return true; }
};

template <class Companion>
bool zero_shift_top_down(std::span<double> d, std::span<double> e, std::size_t ll, std::size_t end,
                         const Rotations& rot, Companion& companion) {
    const RotationRange range = rotation_range();
    double cs = 1.0, oldcs = 1.0, oldsn = 0.0;
    for (std::size_t i = ll; i < end; ++i) {
        if (!companion.step()) return false;
        const PlaneRotation right = make_rotation(d[i] * cs, e[i], range);
        cs = right.c;
        const double sn = right.s;
        rot.of_columns(i, i + 1, cs, sn);
        if (i > ll) e[i - 1] = oldsn * right.r;
        const PlaneRotation left = make_rotation(oldcs * right.r, d[i + 1] * sn, range);
        oldcs = left.c;
        oldsn = left.s;
        d[i] = left.r;
        rot.of_rows(i, i + 1, oldcs, oldsn);
    }
    const double z = d[end] * cs;
    d[end] = z * oldcs;
    e[end - 1] = z * oldsn;
    return true;
}

template <class Companion>
bool zero_shift_bottom_up(std::span<double> d, std::span<double> e, std::size_t ll, std::size_t end,
                          const Rotations& rot, Companion& companion) {
    const RotationRange range = rotation_range();
    double cs = 1.0, oldcs = 1.0, oldsn = 0.0;
    for (std::size_t i = end; i > ll; --i) {
        if (!companion.step()) return false;
        const PlaneRotation left = make_rotation(d[i] * cs, e[i - 1], range);
        cs = left.c;
        const double sn = left.s;
        rot.of_rows(i, i - 1, cs, sn);
        if (i < end) e[i] = oldsn * left.r;
        const PlaneRotation right = make_rotation(oldcs * left.r, d[i - 1] * sn, range);
        oldcs = right.c;
        oldsn = right.s;
        d[i] = right.r;
        rot.of_columns(i, i - 1, oldcs, oldsn);
    }
    const double z = d[ll] * cs;
    d[ll] = z * oldcs;
    e[ll] = z * oldsn;
    return true;
}

template <class Companion>
bool shifted_top_down(std::span<double> d, std::span<double> e, std::size_t ll, std::size_t end, double f, double g,
                      const Rotations& rot, Companion& companion) {
    const RotationRange range = rotation_range();
    for (std::size_t i = ll; i < end; ++i) {
        if (!companion.step()) return false;
        const PlaneRotation right = make_rotation(f, g, range);
        if (i > ll) e[i - 1] = right.r;
        const double cr = right.c, sr = right.s;
        f = cr * d[i] + sr * e[i];
        e[i] = cr * e[i] - sr * d[i];
        g = sr * d[i + 1];
        d[i + 1] = cr * d[i + 1];
        rot.of_columns(i, i + 1, cr, sr);
        const PlaneRotation left = make_rotation(f, g, range);
        d[i] = left.r;
        const double cl = left.c, sl = left.s;
        f = cl * e[i] + sl * d[i + 1];
        d[i + 1] = cl * d[i + 1] - sl * e[i];
        if (i + 1 < end) {
            g = sl * e[i + 1];
            e[i + 1] = cl * e[i + 1];
        }
        rot.of_rows(i, i + 1, cl, sl);
    }
    e[end - 1] = f;
    return true;
}

template <class Companion>
bool shifted_bottom_up(std::span<double> d, std::span<double> e, std::size_t ll, std::size_t end, double f, double g,
                       const Rotations& rot, Companion& companion) {
    const RotationRange range = rotation_range();
    for (std::size_t i = end; i > ll; --i) {
        if (!companion.step()) return false;
        const PlaneRotation left = make_rotation(f, g, range);
        if (i < end) e[i] = left.r;
        const double cr = left.c, sr = left.s;
        f = cr * d[i] + sr * e[i - 1];
        e[i - 1] = cr * e[i - 1] - sr * d[i];
        g = sr * d[i - 1];
        d[i - 1] = cr * d[i - 1];
        rot.of_rows(i, i - 1, cr, sr);
        const PlaneRotation right = make_rotation(f, g, range);
        d[i] = right.r;
        const double cl = right.c, sl = right.s;
        f = cl * e[i - 1] + sl * d[i - 1];
        d[i - 1] = cl * d[i - 1] - sl * e[i - 1];
        if (i > ll + 1) {
            g = sl * e[i - 2];
            e[i - 2] = cl * e[i - 2];
        }
        rot.of_columns(i, i - 1, cl, sl);
    }
    e[ll] = f;
    return true;
}

// The six entries the shift squares, in the chase direction: the far 2×2 corner [[a, b], [b, p]]
// of BᵀB (of B·Bᵀ bottom-up), a = d_far² + e_far², p = d_near² + e_near², b = d_near·e_far; and
// the leading pair (δ, η) where the sweep starts. e_near exists when the block has at least three
// rows, which every block that reaches a sweep has.
struct ShiftInputs {
    double d_far, e_far, d_near, e_near;
    double delta, eta;
    bool has_near;
};

ShiftInputs shift_inputs(std::span<const double> d, std::span<const double> e, std::size_t ll, std::size_t end,
                         ChaseDirection direction) noexcept {
    const bool has_near = ll + 2 <= end;
    if (direction == ChaseDirection::TopDown)
        return {d[end], e[end - 1], d[end - 1], has_near ? e[end - 2] : 0.0, d[ll], e[ll], has_near};
    return {d[ll], e[ll], d[ll + 1], has_near ? e[ll + 1] : 0.0, d[end], e[end - 1], has_near};
}

template <class Companion>
bool sweep_with(std::span<double> d, std::span<double> e, std::size_t ll, std::size_t end, ChaseDirection direction,
                const SweepPlan& plan, const Rotations& rot, Companion& companion) {
    if (end <= ll) block_too_short();
    rot.reserve(end - ll);
    const bool top_down = direction == ChaseDirection::TopDown;
    if (plan.zero_shift)
        return top_down ? zero_shift_top_down(d, e, ll, end, rot, companion)
                        : zero_shift_bottom_up(d, e, ll, end, rot, companion);
    return top_down ? shifted_top_down(d, e, ll, end, plan.f, plan.g, rot, companion)
                    : shifted_bottom_up(d, e, ll, end, plan.f, plan.g, rot, companion);
}

}  // namespace

SweepPlan plan_sweep(std::span<const double> d, std::span<const double> e, std::size_t ll, std::size_t end,
                     ChaseDirection direction) noexcept {
    ShiftInputs in = shift_inputs(d, e, ll, end, direction);
    // Scaled together by one power of two, so squares and products of squares stay in range.
    double m = 0.0;
    for (double v : {in.d_far, in.e_far, in.d_near, in.e_near, in.delta, in.eta}) m = std::max(m, std::fabs(v));
    const RotationRange range = rotation_range();
    if (m != 0.0 && std::isfinite(m) && (m < range.qmin || m > range.qmax)) {
        const int t = binary_exponent(m);
        for (double* v : {&in.d_far, &in.e_far, &in.d_near, &in.e_near, &in.delta, &in.eta})
            *v = scale_by_power_of_two(*v, -t);
    }
    const double a = in.d_far * in.d_far + in.e_far * in.e_far;
    const double p = in.has_near ? in.d_near * in.d_near + in.e_near * in.e_near : in.d_near * in.d_near;
    const double b = in.d_near * in.e_far;
    // σ² = the eigenvalue of [[a, b], [b, p]] nearer to a.
    const double w = (p - a) / 2.0;
    const double q = std::fabs(w) + std::sqrt(w * w + b * b);
    double shift = a;
    if (q != 0.0) shift = w >= 0.0 ? a - (b * b) / q : a + (b * b) / q;

    const double eps = machine_constants().eps;
    const double delta_sq = in.delta * in.delta;
    if (eps * delta_sq > std::fabs(shift)) return {true, 0.0, 0.0};
    return {false, delta_sq - shift, in.delta * in.eta};
}

void run_sweep(std::span<double> d, std::span<double> e, std::size_t ll, std::size_t end, ChaseDirection direction,
               const SweepPlan& plan, const Rotations& rot) {
    NoCompanion none;
    sweep_with(d, e, ll, end, direction, plan, rot, none);
}

namespace {

// The tests beside a sweep, and at every step a chunk of the rotations recorded before the sweep
// applied to one factor, U and V in turn: about as many as the sweep itself records, so the
// backlog stays near one sweep. One call per step hides best behind the chain (measured at orders
// 16 to 64: both factors in the same step, chunks of one rotation or of eight, each cost more).
struct TestsAndRotationsAhead {
    BesideTests tests;
    const Rotations* rot;
    Rotations::Mark limit;
    unsigned step_count = 0;

    bool step() {
        const unsigned phase = step_count++ % 2;
        if (phase == 0 && rot->rows) rot->rows->apply_ahead(limit.rows);
        if (phase == 1 && rot->columns) rot->columns->apply_ahead(limit.columns);
        return tests.step();
    }
};

}  // namespace

bool run_sweep_beside(std::span<double> d, std::span<double> e, std::size_t ll, std::size_t end,
                      ChaseDirection direction, const SweepPlan& plan, const Rotations& rot, BesideTests& tests) {
    if (rot.applies_ahead()) {
        TestsAndRotationsAhead local{tests, &rot, rot.mark()};
        const bool done = sweep_with(d, e, ll, end, direction, plan, rot, local);
        tests = local.tests;
        return done;
    }
    // A local copy, which the sweep's stores to d and e cannot reach, stays in registers.
    BesideTests local = tests;
    const bool done = sweep_with(d, e, ll, end, direction, plan, rot, local);
    tests = local;
    return done;
}

void zero_shift_sweep(std::span<double> d, std::span<double> e, std::size_t ll, std::size_t end,
                      ChaseDirection direction, const Rotations& rot) {
    run_sweep(d, e, ll, end, direction, {true, 0.0, 0.0}, rot);
}

void shifted_or_zero_shift_sweep(std::span<double> d, std::span<double> e, std::size_t ll, std::size_t end,
                                 ChaseDirection direction, const Rotations& rot) {
    run_sweep(d, e, ll, end, direction, plan_sweep(d, e, ll, end, direction), rot);
}

}  // namespace ruva::linalg::svd

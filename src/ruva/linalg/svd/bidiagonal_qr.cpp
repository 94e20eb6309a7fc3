#include "ruva/linalg/svd/bidiagonal_qr.hpp"

#include <algorithm>
#include <cmath>

#include "ruva/core/buffer.hpp"

#include "ruva/linalg/svd/qr_steps.hpp"
#include "ruva/linalg/svd/triangular_2x2.hpp"

namespace ruva::linalg::svd {

namespace {

// Exact text: callers and tests rely on it word for word.
[[gnu::cold]] std::unexpected<ArrayError> not_converged() {
    return storage_error("bidiagonal SVD QR failed to converge");
}

// The 2×2 block at end−1..end becomes diagonal; its rotations go to U and V.
void finish_2x2_block(std::span<double> d, std::span<double> e, std::size_t end, const Rotations& rot) {
    const Triangular2x2Svd t = triangular_2x2_svd(d[end - 1], e[end - 1], d[end]);
    d[end - 1] = t.ssmax;
    e[end - 1] = 0.0;
    d[end] = t.ssmin;
    rot.reserve(1);
    rot.of_columns(end - 1, end, t.csr, t.snr);
    rot.of_rows(end - 1, end, t.csl, t.snl);
}

}  // namespace

Status bidiagonal_qr(std::span<double> d, std::span<double> e, const Rotations& rot, const QrControls& controls) {
    const std::size_t budget = controls.budget;
    const std::size_t k = d.size();
    if (k <= 1) return {};
    const QrTolerances tol = qr_tolerances(d, e);
    std::size_t end = k - 1;
    std::size_t oldll = 0, oldend = 0;
    ChaseDirection direction = ChaseDirection::Undecided;
    std::size_t qr_sweeps = 0, chase_sweeps = 0;
    // The block as it was before a sweep that may be taken back (at the block's own positions);
    // on the stack for small orders, where an allocation costs as much as a few sweeps.
    constexpr std::size_t STACK_SAVED = 128;
    double stack_saved[STACK_SAVED];
    Buffer<double> heap_saved;
    double* saved = stack_saved;
    if (2 * k > STACK_SAVED) {
        heap_saved = Buffer<double>::uninitialized(2 * k);
        saved = heap_saved.data();
    }
    const std::span<double> saved_d(saved, k), saved_e(saved + k, k);
    while (end > 0) {
        if (e[end - 1] == 0.0) {
            --end;
            continue;
        }
        const std::size_t ll = find_block_start(e, end, tol.thresh);
        if (ll == end) continue;
        if (ll + 1 == end) {
            finish_2x2_block(d, e, end, rot);
            continue;
        }
        // A block that does not overlap the previous one chooses its direction anew.
        if (direction == ChaseDirection::Undecided || ll > oldend || end < oldll)
            direction = std::fabs(d[ll]) >= std::fabs(d[end]) ? ChaseDirection::TopDown : ChaseDirection::BottomUp;
        if (far_superdiagonal_negligible(d, e, ll, end, direction, tol.tol)) continue;
        if (controls.test_beside_sweep && qr_sweeps + chase_sweeps < budget && !last_diagonal_negligible(d, e, end)) {
            // The common case: a sweep follows unless the μ recurrence finds a negligible entry, a
            // diagonal entry is negligible or a zero shift is wanted. The sweep starts at once with
            // these tests beside it over a copy of the block; if the sweep was not the step wanted,
            // the block is taken back and the step the tests ask for follows, in the order of the
            // road below: the split, then the chase.
            std::copy(d.begin() + ll, d.begin() + end + 1, saved_d.begin() + ll);
            std::copy(e.begin() + ll, e.begin() + end, saved_e.begin() + ll);
            BesideTests tests(saved_d.data(), saved_e.data(), ll, end, direction, tol.tol);
            const SweepPlan plan = plan_sweep(d, e, ll, end, direction);
            rot.reserve(end - ll);
            const Rotations::Mark mark = rot.mark();
            const bool done = run_sweep_beside(d, e, ll, end, direction, plan, rot, tests);
            const auto take_back = [&] {
                std::copy(saved_d.begin() + ll, saved_d.begin() + end + 1, d.begin() + ll);
                std::copy(saved_e.begin() + ll, saved_e.begin() + end, e.begin() + ll);
                rot.rewind(mark);
            };
            if (!done) {
                take_back();
                e[*tests.negligible()] = 0.0;
                continue;
            }
            oldll = ll;
            oldend = end;
            if (tests.negligible_diagonal()) {
                take_back();
                row_chase(d, e, *find_negligible_diagonal(d, e, ll, end), end, rot);
                ++chase_sweeps;
                continue;
            }
            if (!plan.zero_shift && zero_shift_wanted_for(tests.smin(), tests.smax(), tol)) {
                take_back();
                zero_shift_sweep(d, e, ll, end, direction, rot);
            }
            ++qr_sweeps;
            continue;
        }
        // The μ recurrence of the convergence test also gives smin for the zero-shift decision:
        // d and e do not change in between.
        double smin = 0.0;
        if (split_negligible_superdiagonal(d, e, ll, end, direction, tol.tol, smin)) continue;
        if (qr_sweeps + chase_sweeps >= budget) return not_converged();

        oldll = ll;
        oldend = end;
        if (const auto i = find_negligible_diagonal(d, e, ll, end)) {
            row_chase(d, e, *i, end, rot);
            ++chase_sweeps;
            continue;
        }
        if (last_diagonal_negligible(d, e, end)) {
            column_chase(d, e, ll, end, rot);
            ++chase_sweeps;
            continue;
        }
        if (zero_shift_wanted(d, e, ll, end, smin, tol))
            zero_shift_sweep(d, e, ll, end, direction, rot);
        else
            shifted_or_zero_shift_sweep(d, e, ll, end, direction, rot);
        ++qr_sweeps;
    }
    return {};
}

}  // namespace ruva::linalg::svd

// The steps of the implicit bidiagonal QR iteration on the active block ll..end of an upper
// bidiagonal with diagonal d and superdiagonal e (e[i] = entry (i, i+1)): the tolerances, the
// deflation and convergence tests (deflation.cpp), the sweeps and their shift (sweep.cpp), and the
// chases that remove a negligible diagonal entry (chase.cpp).
//
// Every step that rotates reports each rotation to `Rotations`: a rotation of rows p, q of B to
// of_rows(p, q, c, s), of columns to of_columns, where p is the line holding the f of
// make_rotation and q the line holding its g.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <span>

#include "ruva/linalg/svd/rotation_log.hpp"

namespace ruva::linalg::svd {

enum class ChaseDirection { Undecided, TopDown, BottomUp };

// ---- deflation.cpp ------------------------------------------------------------------------------

struct QrTolerances {
    double tol;         // relative: ε^(7/8)
    double thresh;      // absolute: max(tol·sminoa/√k, safmin)
    std::size_t order;  // k
};

// From the whole bidiagonal before the iteration: sminoa, the smallest of the μ recurrence
// μ ← (μ/(|e[i]| + μ))·|d[i+1]| from μ = |d[0]| (stopped once it reaches 0), estimates the
// smallest singular value.
QrTolerances qr_tolerances(std::span<const double> d, std::span<const double> e) noexcept;

// The start ll of the block that ends at `end`: scanning j = end−1 down to 0, the first
// |e[j]| ≤ thresh is set to 0 and ll = j + 1; ll = 0 when there is none.
std::size_t find_block_start(std::span<double> e, std::size_t end, double thresh) noexcept;

// The μ recurrence of the relative convergence test in the chase direction, one step at a time:
// top-down μ starts at |d[ll]| and takes j = ll, …, end−1, bottom-up it starts at |d[end]| and
// takes j = end−1 down to ll; a step first tests |e[j]| ≤ tol·μ (then e[j] is negligible and the
// recurrence stops there), else moves on to μ ← (μ/(μ + |e[j]|))·|d[next]|. smin is the smallest
// μ so far, the start included: the estimate of the smallest singular value that the zero-shift
// decision needs. d and e are read through pointers indexed like the bidiagonal, so the
// recurrence can run over a copy of the block while a sweep changes the block itself.
class MuRecurrence {
public:
    MuRecurrence(const double* d, const double* e, std::size_t ll, std::size_t end, ChaseDirection direction,
                 double tol) noexcept
        : d_(d),
          e_(e),
          j_(direction == ChaseDirection::TopDown ? ll : end - 1),
          tol_(tol),
          top_down_(direction == ChaseDirection::TopDown) {
        mu_ = std::fabs(top_down_ ? d[ll] : d[end]);
        smin_ = mu_;
    }

    // One step; false when e[j] is negligible (negligible() names it). The caller takes exactly
    // end − ll steps unless one returns false.
    bool step() noexcept {
        const double ej = std::fabs(e_[j_]);
        if (ej <= tol_ * mu_) {
            negligible_ = j_;
            return false;
        }
        mu_ = (mu_ / (mu_ + ej)) * std::fabs(d_[top_down_ ? j_ + 1 : j_]);
        smin_ = mu_ < smin_ ? mu_ : smin_;
        j_ = top_down_ ? j_ + 1 : j_ - 1;
        return true;
    }
    std::optional<std::size_t> negligible() const noexcept { return negligible_; }
    double smin() const noexcept { return smin_; }

private:
    const double* d_;
    const double* e_;
    std::size_t j_;
    double tol_;
    bool top_down_;
    double mu_;
    double smin_;
    std::optional<std::size_t> negligible_;
};

// The tests that decide whether a sweep of the block ll..end is the step the iteration takes, one
// step of each beside every step of the sweep, over a copy of the block (so they see the block as
// it was before the sweep): the μ recurrence in the chase direction (MuRecurrence, whose stop
// stops the sweep), whether some diagonal entry of ll..end−1 is negligible by the test of
// find_negligible_diagonal, and the largest magnitude of the block (the smax of zero_shift_wanted).
// Each step j takes the entries d[j] and e[j] (j in the recurrence's order), the start d[end].
class BesideTests {
public:
    BesideTests(const double* d, const double* e, std::size_t ll, std::size_t end, ChaseDirection direction,
                double tol) noexcept
        : mu_(d, e, ll, end, direction, tol),
          d_(d),
          e_(e),
          ll_(ll),
          j_(direction == ChaseDirection::TopDown ? ll : end - 1),
          top_down_(direction == ChaseDirection::TopDown),
          smax_(std::fabs(d[end])) {}

    bool step() noexcept {
        const std::size_t j = j_;
        const double dj = std::fabs(d_[j]), ej = std::fabs(e_[j]);
        const double sigma = (j > ll_ ? std::fabs(e_[j - 1]) : 0.0) + ej;
        negligible_diagonal_ = negligible_diagonal_ || sigma + dj == sigma;
        const double m = dj > ej ? dj : ej;
        smax_ = m > smax_ ? m : smax_;
        j_ = top_down_ ? j + 1 : j - 1;
        return mu_.step();
    }
    std::optional<std::size_t> negligible() const noexcept { return mu_.negligible(); }
    double smin() const noexcept { return mu_.smin(); }
    // After all end − ll steps: whether a diagonal entry is negligible, and smax.
    bool negligible_diagonal() const noexcept { return negligible_diagonal_; }
    double smax() const noexcept { return smax_; }

private:
    MuRecurrence mu_;
    const double* d_;
    const double* e_;
    std::size_t ll_;
    std::size_t j_;
    bool top_down_;
    bool negligible_diagonal_ = false;
    double smax_;
};

// The first, direct test of the convergence test: |e[end−1]| ≤ tol·|d[end]| top-down,
// |e[ll]| ≤ tol·|d[ll]| bottom-up; a negligible entry is set to 0 and true returned.
bool far_superdiagonal_negligible(std::span<const double> d, std::span<double> e, std::size_t ll, std::size_t end,
                                  ChaseDirection direction, double tol) noexcept;

// The whole relative convergence test in the chase direction: the direct test, then the μ
// recurrence over the block. An entry e[j] found negligible is set to 0 and true is returned (the
// block splits there); otherwise `smin` receives the recurrence's smin.
bool split_negligible_superdiagonal(std::span<const double> d, std::span<double> e, std::size_t ll, std::size_t end,
                                    ChaseDirection direction, double tol, double& smin) noexcept;

// The first i in ll..end−1 with σ + |d[i]| = σ for σ = |e[i−1]| + |e[i]| (the first term 0 at
// i = ll): a diagonal entry negligible against its neighbours.
std::optional<std::size_t> find_negligible_diagonal(std::span<const double> d, std::span<const double> e,
                                                    std::size_t ll, std::size_t end) noexcept;

// Whether d[end] is negligible against e[end−1].
bool last_diagonal_negligible(std::span<const double> d, std::span<const double> e, std::size_t end) noexcept;

// Whether a shift would spoil relative accuracy: k·tol·(smin/smax) ≤ max(ε, tol/100), smin from
// the μ recurrence in the chase direction (MuRecurrence), smax the largest entry of the block.
bool zero_shift_wanted(std::span<const double> d, std::span<const double> e, std::size_t ll, std::size_t end,
                       double smin, const QrTolerances& tol) noexcept;
// The same decision with smax already known.
bool zero_shift_wanted_for(double smin, double smax, const QrTolerances& tol) noexcept;

// ---- sweep.cpp ----------------------------------------------------------------------------------

// The sweep chosen by the shift: the shift σ² is the eigenvalue nearer to a of the 2×2 corner
// [[a, b], [b, p]] of BᵀB at the far end of the chase (of B·Bᵀ for the bottom-up direction), from
// entries scaled together by a power of two into [qmin, qmax]. A zero-shift sweep when the leading
// pair (δ, η) has ε·δ² > |σ²|, else a shifted sweep from f = δ² − σ², g = δ·η.
struct SweepPlan {
    bool zero_shift;
    double f, g;
};
SweepPlan plan_sweep(std::span<const double> d, std::span<const double> e, std::size_t ll, std::size_t end,
                     ChaseDirection direction) noexcept;

void run_sweep(std::span<double> d, std::span<double> e, std::size_t ll, std::size_t end, ChaseDirection direction,
               const SweepPlan& plan, const Rotations& rot);

// The same sweep with the tests `tests` taking one step beside each step of the sweep (they and the
// sweep are independent chains of operations, so they overlap). When their μ recurrence finds a negligible
// entry the sweep stops where it is and false is returned: the caller takes the block back.
bool run_sweep_beside(std::span<double> d, std::span<double> e, std::size_t ll, std::size_t end,
                      ChaseDirection direction, const SweepPlan& plan, const Rotations& rot, BesideTests& tests);

void shifted_or_zero_shift_sweep(std::span<double> d, std::span<double> e, std::size_t ll, std::size_t end,
                                 ChaseDirection direction, const Rotations& rot);

void zero_shift_sweep(std::span<double> d, std::span<double> e, std::size_t ll, std::size_t end,
                      ChaseDirection direction, const Rotations& rot);

// ---- chase.cpp ----------------------------------------------------------------------------------

// d[i] (ll ≤ i < end) is negligible: set it to 0 and chase e[i] along row i to the end of the block
// with rotations of rows j and i (j = i+1..end), leaving row i zero.
void row_chase(std::span<double> d, std::span<double> e, std::size_t i, std::size_t end, const Rotations& rot);

// d[end] is negligible: set it to 0 and chase e[end−1] up column end with rotations of columns j
// and end (j = end−1 down to ll), leaving column end zero.
void column_chase(std::span<double> d, std::span<double> e, std::size_t ll, std::size_t end, const Rotations& rot);

}  // namespace ruva::linalg::svd

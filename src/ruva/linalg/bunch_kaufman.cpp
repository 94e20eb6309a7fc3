#include "ruva/linalg/bunch_kaufman.hpp"

#include <cmath>
#include <utility>

#include "ruva/linalg/checked_input.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {

namespace {

// A step of this factorization streams its whole trailing block (both triangles) with one fused
// multiply-add per entry, so it is bound by memory traffic, and rows handed to another core move
// between the cores' caches from one step to the next. Measured on the reference machine (2
// processors, one process): splitting the steps made n = 256 and n = 1000 slower (1000: 28 ms alone,
// 33 ms split), broke even at 1400 and gained at 2000 (318 ms alone, 220 ms split). So a step is
// split only from this many times the split's own threshold, a trailing block of about 1400 rows at
// the default; a threshold of 0 (every step split) stays 0.
constexpr std::size_t SPLIT_WORK_FACTOR = 80;

// (1 + √17)/8: balances the growth of a 1×1 step against that of a 2×2 step.
const double BUNCH_KAUFMAN_ALPHA = (1.0 + std::sqrt(17.0)) / 8.0;

// Working state of one factorization: W (the trailing block is updated in place, both triangles),
// L, D and perm, all n×n row-major except perm.
struct Factorization {
    std::size_t n;
    WorkMatrix& w;
    WorkMatrix& l;
    WorkMatrix& d;
    std::uint64_t* perm;
    const sabrik::ElementKernels<double>& kernels;
    const RowSplit& split;
    double* negated;  // the negated multipliers of the current step (2·n entries)

    double& W(std::size_t i, std::size_t j) const noexcept { return w(i, j); }
    double& L(std::size_t i, std::size_t j) const noexcept { return l(i, j); }
    double& D(std::size_t i, std::size_t j) const noexcept { return d(i, j); }
};

enum class PivotKind { Skip, OneByOne, TwoByTwo };

struct PivotChoice {
    PivotKind kind;
    std::size_t swap_with;  // interchange partner of the pivot position (itself for none)
};

// The largest |W[i, k]| below the diagonal and its row; a strictly larger entry replaces the
// running maximum (which starts at 0), so ties go to the smallest row.
std::pair<double, std::size_t> column_max_below(const Factorization& f, std::size_t k) noexcept {
    double colmax = 0.0;
    std::size_t r = k;
    for (std::size_t i = k + 1; i < f.n; ++i) {
        const double m = std::fabs(f.W(i, k));
        if (m > colmax) {
            colmax = m;
            r = i;
        }
    }
    return {colmax, r};
}

PivotChoice choose_pivot(const Factorization& f, std::size_t k) noexcept {
    const auto [colmax, r] = column_max_below(f, k);
    if (colmax == 0.0) return {PivotKind::Skip, k};
    const double alpha = BUNCH_KAUFMAN_ALPHA;
    const double absakk = std::fabs(f.W(k, k));
    if (absakk >= alpha * colmax) return {PivotKind::OneByOne, k};
    // Largest off-diagonal magnitude of column r within the trailing block (includes W[k, r]).
    double rowmax = 0.0;
    for (std::size_t l = k; l < f.n; ++l)
        if (l != r) rowmax = std::max(rowmax, std::fabs(f.W(l, r)));
    if (absakk * rowmax >= colmax * (alpha * colmax)) return {PivotKind::OneByOne, k};
    if (std::fabs(f.W(r, r)) >= alpha * rowmax) return {PivotKind::OneByOne, r};
    return {PivotKind::TwoByTwo, r};
}

// Symmetric interchange of positions s and t after k finished columns: rows and columns of W in
// full, the rows of L only in the columns already computed, and the permutation.
void interchange(const Factorization& f, std::size_t s, std::size_t t, std::size_t k) noexcept {
    if (s == t) return;
    swap_rows(f.w, s, t);
    swap_columns(f.w, s, t);
    for (std::size_t j = 0; j < k; ++j) std::swap(f.L(s, j), f.L(t, j));
    std::swap(f.perm[s], f.perm[t]);
}

// Multipliers from the pivot column, update from the pivot row:
// W[l, k+1..] ← fma(−L[l, k], W[k, k+1..], W[l, k+1..]) for every later row l, the rows of a range
// in one rank-1 update (one fused multiply-add per entry, the same as a row's axpy). The rows are
// independent of each other (each reads only the pivot row and itself), so large updates are split
// by rows over the executor.
void eliminate_one_by_one(const Factorization& f, std::size_t k) {
    const std::size_t n = f.n;
    const double p = f.W(k, k);
    f.D(k, k) = p;
    double* const neg = f.negated;  // −L[i, k] at neg[i − k − 1]
    for (std::size_t i = k + 1; i < n; ++i) {
        const double m = f.W(i, k) / p;
        f.L(i, k) = m;
        neg[i - k - 1] = -m;
    }
    const std::size_t tail = n - k - 1;
    if (tail == 0) return;
    const double* pivot_row = &f.W(k, k + 1);
    f.split.run(k + 1, n, tail, [&](std::size_t first, std::size_t last) {
        const std::size_t count = last - first;
        f.kernels.matrix
            .gemm_rank1_update({neg + (first - k - 1), count}, {pivot_row, tail},
                               {&f.W(first, k + 1), (count - 1) * n + tail}, n, count, tail)
            .value();
    });
}

[[gnu::cold]] std::unexpected<ArrayError> singular_two_by_two() {
    return storage_error("Bunch-Kaufman encountered a singular 2x2 pivot");
}

// The block [[d, e], [e, f]] is read from the upper side; each later row (o, q) of the pivot
// columns times the block's inverse gives that row's two multipliers. All multipliers are formed
// before any row is updated.
Status eliminate_two_by_two(const Factorization& f, std::size_t k) {
    const std::size_t n = f.n;
    const double d = f.W(k, k), e = f.W(k, k + 1), ff = f.W(k + 1, k + 1);
    const double g = d * ff - e * e;
    if (g == 0.0) return singular_two_by_two();  // a NaN g is not caught
    f.D(k, k) = d;
    f.D(k, k + 1) = e;
    f.D(k + 1, k) = e;
    f.D(k + 1, k + 1) = ff;
    const double neg_e_g = -e / g, f_g = ff / g, d_g = d / g;
    double* const neg = f.negated;  // −L[i, k], −L[i, k+1] at neg[2·(i − k − 2)], the next entry
    for (std::size_t i = k + 2; i < n; ++i) {
        const double o = f.W(i, k), q = f.W(i, k + 1);
        const double l0 = neg_e_g * q + f_g * o;
        const double l1 = d_g * q + o * neg_e_g;
        f.L(i, k) = l0;
        f.L(i, k + 1) = l1;
        neg[2 * (i - k - 2)] = -l0;
        neg[2 * (i - k - 2) + 1] = -l1;
    }
    const std::size_t tail = n - k - 2;
    if (tail == 0) return {};
    // Each entry takes the update of column k, then that of column k + 1: the product's two fused
    // multiply-adds in depth order, one pass over the row instead of two.
    f.split.run(k + 2, n, 2 * tail, [&](std::size_t first, std::size_t last) {
        f.kernels.matrix.product(neg + 2 * (first - k - 2), 2, &f.W(k, k + 2), n, &f.W(first, k + 2), n, last - first,
                                 tail, 2, false);
    });
    return {};
}

}  // namespace

Result<BunchKaufman> bunch_kaufman(const ArrayView<double, 2>& a, const RowSplit& split) {
    RUVA_TRY_ASSIGN(CheckedMatrix in, checked_square(a, "Bunch-Kaufman input contains a non-finite value"));
    const std::size_t n = in.w.rows();
    if (find_asymmetric_pair(in.w.data(), n, 1e-9 * in.max_magnitude))
        return storage_error("Bunch-Kaufman requires a symmetric matrix");

    WorkMatrix l = WorkMatrix::identity(n);
    WorkMatrix d = WorkMatrix::zeros(n, n);
    Buffer<std::uint64_t> perm = identity_permutation(n);
    Buffer<double> negated = Buffer<double>::uninitialized(2 * n);
    const RowSplit step_split{split.executor, split.min_work * SPLIT_WORK_FACTOR};
    const Factorization f{n, in.w, l, d, perm.data(), sabrik::kernels().f64, step_split, negated.data()};

    for (std::size_t k = 0; k < n;) {
        const PivotChoice choice = choose_pivot(f, k);
        switch (choice.kind) {
            case PivotKind::Skip:
                // Nothing to eliminate below: a (possibly zero) 1×1 block, no update.
                f.D(k, k) = f.W(k, k);
                k += 1;
                break;
            case PivotKind::OneByOne:
                interchange(f, k, choice.swap_with, k);
                eliminate_one_by_one(f, k);
                k += 1;
                break;
            case PivotKind::TwoByTwo:
                interchange(f, k + 1, choice.swap_with, k);
                RUVA_TRY(eliminate_two_by_two(f, k));
                k += 2;
                break;
        }
    }
    return BunchKaufman{std::move(l).into_array("L shape matches storage"),
                        std::move(d).into_array("D shape matches storage"), vector_result(std::move(perm))};
}

}  // namespace ruva::linalg

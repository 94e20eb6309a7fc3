#include "ruva/linalg/bunch_kaufman.hpp"

#include <cmath>
#include <utility>

#include "ruva/linalg/checked_input.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {

namespace {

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
// W[l, k+1..] ← fma(−L[l, k], W[k, k+1..], W[l, k+1..]) for every later row l. The rows are
// independent of each other (each reads only the pivot row and itself), so large updates are split
// by rows over the executor.
void eliminate_one_by_one(const Factorization& f, std::size_t k) {
    const std::size_t n = f.n;
    const double p = f.W(k, k);
    f.D(k, k) = p;
    for (std::size_t i = k + 1; i < n; ++i) f.L(i, k) = f.W(i, k) / p;
    const std::size_t tail = n - k - 1;
    const double* pivot_row = &f.W(k, k + 1);
    f.split.run(k + 1, n, tail, [&](std::size_t first, std::size_t last) {
        for (std::size_t l = first; l < last; ++l)
            f.kernels.axpy(-f.L(l, k), {pivot_row, tail}, {&f.W(l, k + 1), tail}).value();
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
    for (std::size_t i = k + 2; i < n; ++i) {
        const double o = f.W(i, k), q = f.W(i, k + 1);
        f.L(i, k) = neg_e_g * q + f_g * o;
        f.L(i, k + 1) = d_g * q + o * neg_e_g;
    }
    const std::size_t tail = n - k - 2;
    f.split.run(k + 2, n, 2 * tail, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            f.kernels.axpy(-f.L(i, k), {&f.W(k, k + 2), tail}, {&f.W(i, k + 2), tail}).value();
            f.kernels.axpy(-f.L(i, k + 1), {&f.W(k + 1, k + 2), tail}, {&f.W(i, k + 2), tail}).value();
        }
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
    const Factorization f{n, in.w, l, d, perm.data(), sabrik::kernels().f64, split};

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

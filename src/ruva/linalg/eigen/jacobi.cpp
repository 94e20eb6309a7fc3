#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>
#include <string>

#include "ruva/linalg/checked_input.hpp"
#include "ruva/linalg/eigen.hpp"
#include "ruva/linalg/scaling.hpp"

namespace ruva::linalg {

namespace {

[[gnu::cold]] std::unexpected<ArrayError> non_finite_entry(std::size_t i, std::size_t j) {
    return fail(InvalidInput{"symmetric eigensolver input has a non-finite entry at (" + std::to_string(i) + ", " +
                             std::to_string(j) + ")"});
}

[[gnu::cold]] std::unexpected<ArrayError> not_symmetric(std::size_t i, std::size_t j) {
    return fail(InvalidInput{"symmetric eigensolver input is not symmetric at (" + std::to_string(i) + ", " +
                             std::to_string(j) + ")"});
}

struct FrobeniusNorm {
    double value;        // N = M·√s
    double max_abs;      // M
    double relative_sq;  // s = Σ (W[i, j]/M)², in storage order
};

// N = M·√(Σ (W[i, j]/M)²) over all entries in storage order, 0 for the zero matrix.
FrobeniusNorm frobenius_norm(std::span<const double> w) noexcept {
    double m = 0.0;
    for (double v : w) m = std::max(m, std::fabs(v));
    if (m == 0.0) return {0.0, 0.0, 0.0};
    // The quotients of a chunk first (independent, so they vectorize), then their squares summed in
    // storage order.
    constexpr std::size_t CHUNK = 64;
    double q[CHUNK];
    double s = 0.0;
    for (std::size_t i = 0; i < w.size(); i += CHUNK) {
        const std::size_t k = std::min(CHUNK, w.size() - i);
        for (std::size_t j = 0; j < k; ++j) q[j] = w[i + j] / m;
        for (std::size_t j = 0; j < k; ++j) s = s + q[j] * q[j];
    }
    return {m * std::sqrt(s), m, s};
}

// The first pair (i, j), i < j, with |W[i, j] − W[j, i]| > (n + 2)·ε·N. When N overflows (entries
// near the top of the range) the same test is evaluated in units of 2^e(M), where the differences
// and the tolerance stay finite; dividing by a power of two does not change the comparison, so
// this only replaces a test that would otherwise accept every matrix.
std::optional<std::pair<std::size_t, std::size_t>> find_asymmetry(const double* w, std::size_t n,
                                                                  const FrobeniusNorm& norm, double eps) {
    const double factor = static_cast<double>(n + 2) * eps;
    if (std::isfinite(norm.value)) return find_asymmetric_pair(w, n, factor * norm.value);
    const int e = binary_exponent(norm.max_abs);
    const double tol = factor * (scale_by_power_of_two(norm.max_abs, -e) * std::sqrt(norm.relative_sq));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            const double d = scale_by_power_of_two(w[i * n + j], -e) - scale_by_power_of_two(w[j * n + i], -e);
            if (std::fabs(d) > tol) return std::pair{i, j};
        }
    return std::nullopt;
}

// 32·n², saturating when n ≥ 2³² or n² ≥ 2⁵⁹, and at least 1.
std::size_t rotation_budget(std::size_t n) noexcept {
    constexpr std::size_t saturated = std::numeric_limits<std::size_t>::max();
    if (n >= (std::size_t{1} << 32)) return saturated;
    const std::size_t sq = n * n;
    if (sq >= (std::size_t{1} << 59)) return saturated;
    return std::max<std::size_t>(32 * sq, 1);
}

// The plane rotation J (c on the diagonal at p and q, s at (p, q), −s at (q, p)) that makes the
// new W[p, q] zero, with the new diagonal entries of the plane.
sabrik::JacobiPlane plane_rotation(const double* w, std::size_t n, std::size_t p, std::size_t q) {
    return sabrik::jacobi_plane(w, n, p, q);
}

// W ← Jᵀ·W·J (through the pivot cache, which rotates W in the same pass as its own updates) and
// V ← V·J. V is held transposed (row p of vt is column p of V), so its update is a rotation of two
// contiguous rows; the row-rotation kernel computes (x, y) ← (c·x + s'·y, c·y − s'·x), which with
// s' = −s is (c·x − s·y, c·y + s·x) bit for bit, since negating a product is exact.
void rotate(const sabrik::ElementKernels<double>& kernels, jacobi::PivotRowCache& cache, double* vt, std::size_t n,
            const sabrik::JacobiPlane& plane) {
    cache.rotate(plane);
    const sabrik::RowRotation on_v{static_cast<std::uint32_t>(plane.p), static_cast<std::uint32_t>(plane.q), plane.c,
                                   -plane.s};
    kernels.rotate_rows({&on_v, 1}, {vt, n * n}, n, n, n).value();
}

[[gnu::cold]] std::unexpected<ArrayError> budget_spent(std::size_t budget, const jacobi::Pivot& pivot, double frobenius,
                                                       double eps) {
    return fail(ConvergenceError{budget, pivot.magnitude / frobenius, eps});
}

// Rotations until no entry qualifies, or the budget is spent with one still qualifying.
template <class Search>
Status iterate(const sabrik::ElementKernels<double>& kernels, jacobi::PivotRowCache& cache, double* w, double* vt,
               std::size_t n, std::size_t budget, double frobenius, double eps, std::vector<jacobi::Pivot>* trace,
               Search&& search) {
    for (std::size_t steps = 0;; ++steps) {
        const std::optional<jacobi::Pivot> pivot = search();
        if (!pivot) return {};
        if (steps == budget) return budget_spent(budget, *pivot, frobenius, eps);
        if (trace) trace->push_back(*pivot);
        rotate(kernels, cache, vt, n, plane_rotation(w, n, pivot->p, pivot->q));
    }
}

// Rotations of vt collected before the kernel applies them together: 16 per row, up to 4096. Each
// batch passes over vt once, strip by strip, instead of once per rotation. Below
// JACOBI_BATCH_FROM the kernel rotates vt at once and the log is not used.
std::size_t v_rotation_batch(std::size_t n) noexcept {
    return n < sabrik::JACOBI_BATCH_FROM ? 1 : std::min<std::size_t>(16 * n, 4096);
}
// Pivots taken per kernel call when a trace is kept.
constexpr std::size_t TRACE_CHUNK = 4096;

// Row stride of the kernel's copy of W: from order 32 an odd number of cache lines, so that the
// entries of a column, which every rotation writes, fall into different cache sets (with a
// power-of-two row length they would crowd a few sets and evict each other).
std::size_t padded_stride(std::size_t n) noexcept { return n < 32 ? n : (((n + 7) / 8) | 1) * 8; }

// Storage aligned to a cache line, from the allocation function (which starts the lifetime of the
// doubles and integers placed in it).
struct AlignedScratch {
    explicit AlignedScratch(std::size_t bytes) : data(::operator new (bytes, std::align_val_t{64})) {}
    AlignedScratch(const AlignedScratch&) = delete;
    AlignedScratch& operator=(const AlignedScratch&) = delete;
    ~AlignedScratch() { ::operator delete (data, std::align_val_t{64}); }
    void* data;
};

// The row-cache iteration in one kernel call (a trace splits it into calls of TRACE_CHUNK
// rotations; each call finds the rows' bests anew from W, so the split changes nothing).
Status iterate_in_kernel(const sabrik::ElementKernels<double>& kernels, double* w, double* vt, std::size_t n,
                         std::size_t budget, double frobenius, double floor, double eps,
                         std::vector<jacobi::Pivot>* trace) {
    // The kernel reads and writes t, the bests and the stale list a block of lanes at a time: each
    // starts a cache line of its own.
    const std::size_t stale_len = n + sabrik::JACOBI_STALE_ROOM;
    const std::size_t line_entries = (stale_len + 7) / 8 * 8;
    const AlignedScratch space(4 * line_entries * sizeof(double));
    double* const doubles = static_cast<double*>(space.data);
    std::uint64_t* const indices = static_cast<std::uint64_t*>(space.data) + 2 * line_entries;
    std::vector<sabrik::RowRotation> log(v_rotation_batch(n));
    const sabrik::JacobiScratch scratch{
        {doubles, n}, {doubles + line_entries, n}, {indices, n}, {indices + line_entries, stale_len}, log};
    std::vector<sabrik::JacobiPivot> pivots(trace ? TRACE_CHUNK : 0);
    const std::size_t stride = padded_stride(n);
    WorkMatrix padded;
    double* wk = w;
    if (stride != n) {
        padded = WorkMatrix::uninitialized(n, stride);
        for (std::size_t i = 0; i < n; ++i) std::copy_n(w + i * n, n, padded.row(i));
        wk = padded.data();
    }
    const std::span<double> wspan{wk, n == 0 ? 0 : (n - 1) * stride + n};
    const auto copy_back = [&] {
        if (stride != n)
            for (std::size_t i = 0; i < n; ++i) std::copy_n(padded.row(i), n, w + i * n);
    };
    for (std::size_t done = 0;;) {
        const std::size_t limit = trace ? std::min(budget - done, TRACE_CHUNK) : budget - done;
        const sabrik::JacobiRun run = kernels
                                          .jacobi_iterate(wspan, n, stride, {vt, n * n}, {floor, eps}, limit,
                                                          {pivots.data(), trace ? limit : 0}, scratch)
                                          .value();
        if (trace)
            for (std::size_t k = 0; k < run.rotations; ++k)
                trace->push_back({pivots[k].p, pivots[k].q, pivots[k].magnitude});
        done += run.rotations;
        if (!run.pending) {
            copy_back();
            return {};
        }
        if (done == budget) return budget_spent(budget, {run.next.p, run.next.q, run.next.magnitude}, frobenius, eps);
    }
}

}  // namespace

Result<SymmetricEigen> jacobi_eigen(const ArrayView<double, 2>& a) { return jacobi_eigen_with(a, {}); }

Result<SymmetricEigen> jacobi_eigen_with(const ArrayView<double, 2>& a, const JacobiControls& controls) {
    const MachineConstants& mc = machine_constants();
    RUVA_TRY_ASSIGN(const std::size_t n, square_order(a));
    WorkMatrix wbuf = WorkMatrix::copy_of(a);
    double* w = wbuf.data();
    if (const auto bad = scan_entries(wbuf.span()).first_non_finite) return non_finite_entry(*bad / n, *bad % n);
    const FrobeniusNorm input_norm = frobenius_norm(wbuf.span());
    if (const auto pair = find_asymmetry(w, n, input_norm, mc.eps)) return not_symmetric(pair->first, pair->second);
    bool mirror_changed = false;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            mirror_changed = mirror_changed || w[j * n + i] != w[i * n + j];
            w[j * n + i] = w[i * n + j];
        }

    // Scale so that the largest magnitude lies in [2⁻⁹⁷⁰, huge·2^(−K−1)], K bounding ‖W‖_F/max|W|.
    int gamma = 0;
    const double largest = scan_entries(wbuf.span()).max_magnitude;
    if (largest != 0.0) {
        const int k = frobenius_exponent_bound(wbuf.span(), largest);
        RUVA_TRY_ASSIGN(const ScalingWindow window, symmetric_eigen_window(k));
        if (const auto fit = fit_exponent(largest, window.lower, window.upper)) {
            gamma = *fit;
            scale_by_power_of_two(wbuf.span(), -gamma);
        }
    }

    WorkMatrix vt = WorkMatrix::identity(n);
    const std::size_t budget = controls.budget ? *controls.budget : rotation_budget(n);
    // An exactly symmetric input that was not scaled is W entry for entry (equal values, ±0 alike,
    // give the same maximum and the same squares), so its norm is the input's, bit for bit.
    const double frobenius = gamma == 0 && !mirror_changed ? input_norm.value : frobenius_norm(wbuf.span()).value;
    const double floor = mc.eps * frobenius;

    const sabrik::ElementKernels<double>& kernels = controls.kernels ? *controls.kernels : sabrik::kernels().f64;
    if (controls.search == JacobiPivotSearch::RowCache) {
        RUVA_TRY(iterate_in_kernel(kernels, w, vt.data(), n, budget, frobenius, floor, mc.eps, controls.trace));
    } else {
        jacobi::PivotRowCache cache(w, n, floor, mc.eps, kernels);
        std::vector<double> t(n);
        RUVA_TRY(iterate(kernels, cache, w, vt.data(), n, budget, frobenius, mc.eps, controls.trace,
                         [&] { return jacobi::find_pivot_full_scan(w, n, floor, mc.eps, t.data()); }));
    }

    // Eigenvalues back at their true magnitude, ascending (stable: equal values keep index order).
    Buffer<double> lambda = Buffer<double>::uninitialized(n);
    for (std::size_t i = 0; i < n; ++i) {
        lambda[i] = scale_by_power_of_two(w[i * n + i], gamma);
        if (!std::isfinite(lambda[i])) return overflow("Jacobi eigensolver: an eigenvalue exceeds the scalar range");
    }
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto ascending = [&](std::size_t i, std::size_t j) { return lambda[i] < lambda[j]; };
    if (n <= 32) {
        // Insertion sort: stable, and without the merge buffer for the common small orders.
        for (std::size_t k = 1; k < n; ++k) {
            const std::size_t moving = order[k];
            std::size_t at = k;
            for (; at > 0 && ascending(moving, order[at - 1]); --at) order[at] = order[at - 1];
            order[at] = moving;
        }
    } else {
        std::stable_sort(order.begin(), order.end(), ascending);
    }

    Buffer<double> values = Buffer<double>::uninitialized(n);
    WorkMatrix vectors = WorkMatrix::uninitialized(n, n);
    for (std::size_t j = 0; j < n; ++j) {
        values[j] = lambda[order[j]];
        const double* column = vt.row(order[j]);
        for (std::size_t m = 0; m < n; ++m) vectors(m, j) = column[m];
    }
    return SymmetricEigen{vector_result(std::move(values)),
                          std::move(vectors).into_array("eigenvector shape matches storage")};
}

}  // namespace ruva::linalg

// The values-only bidiagonal reduction on a column-major copy: only d and e are kept.
//
// Step k: the reflector of column k (rows k..m−1) gives d[k]; with z = (1, v₁, v₂, …) and τ the
// block rows k..m−1, columns k+1..n−1 become (I − τ·z·zᵀ)·block as w = blockᵀ·z (gemv over the
// contiguous columns), w ← −τ·w, block += z·wᵀ (a rank-one update, column j gaining w_j·z). Then
// the reflector of row k (columns k+1..n−1, gathered; row k itself is never needed again) gives
// e[k], and the block rows k+1..m−1, columns k+1..n−1 become block·(I − τ'·z'·z'ᵀ) as
// w' = block·z' (gemv_transpose), w' ← −τ'·w', block += w'·z'ᵀ.
//
// The reflectors come from the generator below, which prescales only vectors whose largest
// magnitude leaves [small, big], so the common case runs without any scaling.
#include <algorithm>
#include <cmath>

#include "ruva/core/stop.hpp"
#include "ruva/linalg/bidiagonal.hpp"
#include "ruva/linalg/scaling.hpp"
#include "sabrik/kernel_form.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {

namespace bidiagonal {



namespace {

// small = √safmin·(1 + ε); big = √(huge / 2^⌈log₂ max(m, 1)⌉)·(1 − ε): inside [small, big] the
// sum of the squares of up to m entries can neither overflow nor lose its smallest terms to
// underflow.
struct GeneratorRange {
    double small;
    double big;
};

GeneratorRange generator_range(std::size_t m) noexcept {
    const MachineConstants& mc = machine_constants();
    const double headroom = scale_by_power_of_two(mc.huge, -ceil_log2(std::max<std::size_t>(m, 1)));
    return {std::sqrt(mc.safmin) * (1.0 + mc.eps), std::sqrt(headroom) * (1.0 - mc.eps)};
}

struct ReflectorStep {
    double tau;   // 0: no reflection (H = I)
    double beta;  // the value the reflection maps x onto (x₀ itself when τ = 0)
};

// The first pass of the generator: the largest magnitude of x and the sum of squares of x₁… as it
// is when no scaling is needed (the common case).
sabrik::GeneratorSums generator_sums(std::span<const double> x) noexcept {
    const std::size_t len = x.size();
    // One pass gives the largest magnitude and the sum of squares as it is when no scaling is
    // needed (the common case), so the sum's chain of dependent additions runs beside the search.
    // The largest magnitude goes into four running maxima: the maximum of a set is the same in any
    // order (a NaN is passed over by every comparison, as in a single running maximum).
    double l0 = std::max(0.0, std::fabs(x[0])), l1 = 0.0, l2 = 0.0, l3 = 0.0;
    double sigma = 0.0;
    std::size_t q = 1;
    for (; q + 4 <= len; q += 4) {
        const double x0 = x[q], x1 = x[q + 1], x2 = x[q + 2], x3 = x[q + 3];
        l0 = std::max(l0, std::fabs(x0));
        l1 = std::max(l1, std::fabs(x1));
        l2 = std::max(l2, std::fabs(x2));
        l3 = std::max(l3, std::fabs(x3));
        sigma = sigma + x0 * x0;
        sigma = sigma + x1 * x1;
        sigma = sigma + x2 * x2;
        sigma = sigma + x3 * x3;
    }
    for (; q < len; ++q) {
        l0 = std::max(l0, std::fabs(x[q]));
        sigma = sigma + x[q] * x[q];
    }
    return {std::max(std::max(l0, l1), std::max(l2, l3)), sigma};
}

// The rest of the generator, from its first pass over x (len ≥ 2).
ReflectorStep finish_reflector(std::span<double> x, const GeneratorRange& range,
                               const sabrik::GeneratorSums& sums) noexcept {
    const std::size_t len = x.size();
    const double largest = sums.largest;
    double sigma = sums.sigma;
    int s = 0;
    if (largest != 0.0 && std::isfinite(largest) && (largest < range.small || largest > range.big))
        s = binary_exponent(largest);

    const double alpha = s == 0 ? x[0] : scale_by_power_of_two(x[0], -s);
    if (s != 0) {
        sigma = 0.0;
        for (std::size_t i = 1; i < len; ++i) {
            const double xi = scale_by_power_of_two(x[i], -s);
            sigma = sigma + xi * xi;
        }
    }
    if (sigma == 0.0) return {0.0, x[0]};
    const double root = std::sqrt(alpha * alpha + sigma);
    const double beta = alpha > 0.0 ? -root : root;
    const double inverse = 1.0 / (alpha - beta);
    if (s == 0) {
        for (std::size_t i = 1; i < len; ++i) x[i] = x[i] * inverse;
    } else {
        for (std::size_t i = 1; i < len; ++i) x[i] = scale_by_power_of_two(x[i], -s) * inverse;
    }
    const double tau = (beta - alpha) / beta;
    const double beta_unscaled = s == 0 ? beta : scale_by_power_of_two(beta, s);
    x[0] = beta_unscaled;
    return {tau, beta_unscaled};
}

// The reflector of x in place: x₀ ← β and x_i ← v_i for i ≥ 1 (v₀ = 1 implicitly), so that
// (I − τ·v·vᵀ)·x = β·e₁. When the largest magnitude M is nonzero, finite and outside the range,
// x is taken times 2⁻ˢ (s the binary exponent of M, an exact shift) and β is shifted back.
ReflectorStep generate_reflector(std::span<double> x, const GeneratorRange& range) noexcept {
    const std::size_t len = x.size();
    if (len == 0) return {0.0, 0.0};
    if (len == 1) return {0.0, x[0]};
    return finish_reflector(x, range, generator_sums(x));
}

using Kernels = sabrik::ElementKernels<double>;

[[gnu::cold, noreturn]] void kernel_refused() { stop("invariant: a bidiagonal step's product fits its matrix"); }

// out[0..n) += alpha·x[0..n), one fused multiply-add per entry (the axpy kernel).
inline void axpy(const Kernels& k, double alpha, const double* x, double* out, std::size_t n) {
    if (!k.axpy(alpha, {x, n}, {out, n})) kernel_refused();
}

// w = −τ·(blockᵀ·z) for the block of rows j..m−1 and the `rest` columns right of j (columns ld
// apart).
void left_product(const Kernels& k, double* c, std::size_t m, std::size_t ld, std::size_t j, const double* z,
                  std::size_t rest, double tau, double* w) {
    const double* block = c + (j + 1) * ld + j;
    std::fill(w, w + rest, 0.0);
    if (!k.gemv({block, (rest - 1) * ld + (m - j)}, {z, m - j}, {w, rest}, rest, m - j, ld)) kernel_refused();
    for (std::size_t t = 0; t < rest; ++t) w[t] = -tau * w[t];
}

// out[j·stride + i] += x[j]·y[i] for j < rows, i < len: one fused multiply-add fma(x[j], y[i], out)
// per entry, the arithmetic of an axpy per output row, in one call of the rank-one kernel (the
// calls of an axpy per row cost more than their work at small orders).
void add_rank_one(const Kernels& k, const double* x, std::size_t rows, const double* y, std::size_t len, double* out,
                  std::size_t stride) {
    if (rows == 0 || len == 0) return;
    if (!k.matrix.gemm_rank1_update({x, rows}, {y, len}, {out, (rows - 1) * stride + len}, stride, rows, len))
        kernel_refused();
}

}  // namespace

// Measured on one core of a processor with both forms, the step's kernels at order 64: fused
// 0.50 us against 0.61 us unfused in the 512-bit form, 0.93 us against 0.63 us in the 256-bit one.
bool fused_values_passes() noexcept { return sabrik::kernel_form() == sabrik::KernelForm::Avx512; }

namespace {

// Where the fused passes pay: steps whose columns below the diagonal hold at most FUSED_MAX_ROWS
// entries, and every step of a matrix whose columns lie a multiple of 4 KiB apart, where the
// separate passes' columns fall into the same first-level cache sets. Measured on one core, the
// reduction alone, fused everywhere against separate: 0.76 at orders 32 to 64, 1.02 to 1.18 at 128
// to 384, 768 and 1000, 0.44 at 512 and 0.46 at 1024; with this rule no order tried is slower than
// the separate passes (0.92 at 100, 0.96 at 128, 0.97 at 1000). The values road pads such columns
// (page_aliasing_stride), which is faster still: singular_values 512 took 18.0 ms fused throughout
// and 13.0 ms padded, 1024 117 and 84 ms (two processors); the rule keeps other callers' columns
// from the worst case.
constexpr std::size_t FUSED_MAX_ROWS = 64;
constexpr std::size_t ALIASING_STRIDE = 512;  // entries: 4 KiB

bool fuse_step(std::size_t ld, std::size_t below) noexcept {
    return below <= FUSED_MAX_ROWS || ld % ALIASING_STRIDE == 0;
}

}  // namespace

// A step whose trailing block is large runs in two passes over its columns instead of four, with
// the arithmetic of the four unchanged: every kernel works column by column in its own order, and
// each column's entries depend only on that column and the step's vectors.
//   pass 1: the left rank-one update of a column, then that column's term of the right product
//           w' = Σ_t z'_t·(column t below row j), in column order (gemv_transpose's order). z'
//           comes first from row j as the left update leaves it: C[j, t] + w_t·z₀ with z₀ = 1,
//           the rank-one kernel's fused multiply-add (with z₀ = 1, one rounded sum).
//   pass 2: the right rank-one update of a column; the first column is then complete, so the next
//           step's left reflector is made from it, and each further column gives its entry of the
//           next left product (its own gemv row: the kernel computes each row on its own).
// Each pass is one call of its sabrik kernel (values_left, values_right), which keeps the step's
// vectors in registers while the columns stream past. Measured against the four passes on two
// processors: singular_values 256 about 9% faster, 1000 about 40%; at 64 and 16 the same within the
// spread at first, and a few percent of the reduction faster once the first row of the left pass
// became one scalar fused multiply-add per column (so now every step takes the two passes; the
// four remain for tests and callers that pass a larger block).
// When the next step has a left reflector, pass 2 also applies its left update to each column
// right after that column's product (values_right_left): the product is that column's entry of
// the next w, so the column is loaded and stored once for both updates, and the next step's pass 1
// only reads (its product). Row j+1 then already holds the next right reflector's row. Measured on
// one core: the reduction of order 64 from about 20.3 to 17.0 us. Without them (`fused` false, the
// default of the 256-bit form) each step takes values_left and values_right as before.
void reduce_values(std::span<double> cs, std::size_t m, std::size_t n, std::size_t ld, std::span<double> d,
                   std::span<double> e, std::size_t two_pass_block, bool fused) {
    if (ld < m || (n > 0 && cs.size() < (n - 1) * ld + m))
        stop("invariant: a column-major working copy holds its columns");
    const Kernels& k = sabrik::kernels().f64;
    const GeneratorRange range = generator_range(m);
    double* c = cs.data();
    // w: the left product of this step; next_w: the next step's (made in pass 2); wp: the right
    // product; row: the gathered row, then z'; next_row: the next step's row when pass 2 makes it.
    // On the stack for small matrices (no allocation).
    constexpr std::size_t STACK_SCRATCH = 512;
    double stack_scratch[STACK_SCRATCH];
    Buffer<double> heap_scratch;
    double* w = stack_scratch;
    if (4 * n + m > STACK_SCRATCH) {
        heap_scratch = Buffer<double>::uninitialized(4 * n + m);
        w = heap_scratch.data();
    }
    double* next_w = w + n;
    double* wp = next_w + n;
    double* row = wp + m;
    double* next_row = row + n;
    sabrik::GeneratorSums row_sums{};
    std::fill(e.begin(), e.end(), 0.0);
    bool left_ready = false;  // d[j], left_tau and w already made by the previous step's pass 2
    // The previous step's pass 2 also applied this step's left update to the columns right of j
    // (rows j..m−1) and gave row j of them, the row of the right reflector, in `row` with the
    // generator's first pass over it in row_sums.
    bool left_applied = false;
    double left_tau = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t rest = n - j - 1, below = m - j - 1;  // columns right of j, rows below j
        double* z = c + j * ld + j;  // (1, v₁, …) in place of column j, its first entry in d[j]
        if (!left_ready) {
            const ReflectorStep left = generate_reflector({z, m - j}, range);
            d[j] = left.beta;
            left_tau = left.tau;
            if (left_tau != 0.0 && rest > 0) {
                z[0] = 1.0;
                left_product(k, c, m, ld, j, z, rest, left_tau, w);
            }
        }
        left_ready = false;
        if (rest == 0) break;
        const bool left_active = left_tau != 0.0 && !left_applied;
        const bool two_pass = below * rest >= two_pass_block;
        if (left_active && !two_pass) add_rank_one(k, w, rest, z, m - j, c + (j + 1) * ld + j, ld);
        ReflectorStep right{0.0, 0.0};
        if (left_applied) {
            right = rest == 1 ? ReflectorStep{0.0, row[0]} : finish_reflector({row, rest}, range, row_sums);
        } else {
            // fma(w_t, 1, C) rounds w_t + C once, which is the plain sum: the rank-one kernel's value.
            for (std::size_t t = 0; t < rest; ++t) {
                const double entry = c[(j + 1 + t) * ld + j];
                row[t] = left_active && two_pass ? w[t] + entry : entry;
            }
            right = generate_reflector({row, rest}, range);
        }
        const bool applied = left_applied;
        left_applied = false;
        e[j] = right.beta;
        const bool right_active = right.tau != 0.0 && below > 0;
        if (right_active) row[0] = 1.0;
        if (right_active && !(applied && two_pass)) std::fill(wp, wp + below, 0.0);
        double* block = c + (j + 1) * ld + (j + 1);  // rows j+1..m−1 of columns j+1..n−1
        if (!two_pass) {
            if (!right_active) continue;
            if (!k.gemv_transpose({block, (rest - 1) * ld + below}, {row, rest}, {wp, below}, rest, below, ld))
                kernel_refused();
            for (std::size_t t = 0; t < below; ++t) wp[t] = -right.tau * wp[t];
            add_rank_one(k, row, rest, wp, below, block, ld);
            continue;
        }

        const std::span<double> columns{c + (j + 1) * ld + j, (rest - 1) * ld + (m - j)};
        double* next_z = block;
        ReflectorStep next{0.0, 0.0};
        if (applied && right_active) {
            // The columns carry this step's left update already: the right product alone, with
            // its scaling, the next column and the generator's first pass over it in one call.
            sabrik::GeneratorSums sums{};
            if (!k.values_product_next(columns, rest, m - j, ld, {row, rest}, -right.tau, {wp, below}, sums))
                kernel_refused();
            next = below == 1 ? ReflectorStep{0.0, next_z[0]} : finish_reflector({next_z, below}, range, sums);
        } else {
            if (left_active || right_active) {
                const std::span<const double> none;
                if (!k.values_left(columns, rest, m - j, ld, left_active ? std::span<const double>{w, rest} : none,
                                   {z, m - j}, right_active ? std::span<const double>{row, rest} : none, {wp, below}))
                    kernel_refused();
            }
            if (!right_active) continue;
            for (std::size_t t = 0; t < below; ++t) wp[t] = -right.tau * wp[t];
            axpy(k, row[0], wp, next_z, below);
            next = generate_reflector({next_z, below}, range);
        }
        d[j + 1] = next.beta;
        left_tau = next.tau;
        left_ready = true;
        if (rest == 1) continue;
        const std::span<double> right_columns{block + ld, (rest - 2) * ld + below};
        if (left_tau != 0.0 && fused && fuse_step(ld, below)) {
            // The right update and product of each column, then the next step's left update of
            // it, in one pass (the next product w comes out one column at a time).
            next_z[0] = 1.0;
            if (!k.values_right_left(right_columns, rest - 1, below, ld, {row + 1, rest - 1}, {wp, below},
                                     {next_z, below}, -left_tau, {next_row, rest - 1}, row_sums))
                kernel_refused();
            std::swap(row, next_row);
            left_applied = true;
            continue;
        }
        const bool next_active = left_tau != 0.0;
        if (next_active) {
            next_z[0] = 1.0;
            std::fill(next_w, next_w + rest - 1, 0.0);
        }
        if (!k.values_right(right_columns, rest - 1, below, ld, {row + 1, rest - 1}, {wp, below},
                            next_active ? std::span<const double>{next_z, below} : std::span<const double>{},
                            {next_w, rest - 1}))
            kernel_refused();
        if (next_active)
            for (std::size_t t = 0; t + 1 < rest; ++t) next_w[t] = -left_tau * next_w[t];
        std::swap(w, next_w);
    }
}

}  // namespace bidiagonal

Result<BidiagonalValues> reduce_to_bidiagonal_colmajor(const ArrayView<double, 2>& a) {
    const std::size_t m = a.dim(0), n = a.dim(1);
    if (m < n) return fail(ShapeMismatch{{m, n}, {n, n}});
    Buffer<double> c = Buffer<double>::uninitialized(m * n);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < m; ++i) c[j * m + i] = a.at(i, j);
    BidiagonalValues out{Buffer<double>::zeroed(n), Buffer<double>::zeroed(n)};
    bidiagonal::reduce_values(c.span(), m, n, m, out.d.span(), out.e.span());
    return out;
}

}  // namespace ruva::linalg

// Reduction of the working copy to R, column by column inside a panel, panel by panel across the
// matrix (the trailing columns of a panel are updated at once through the block reflector).
#include "ruva/linalg/qr/decompose.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "ruva/core/buffer.hpp"
#include "ruva/linalg/householder.hpp"
#include "ruva/linalg/reflector_block.hpp"
#include "ruva/linalg/scaling.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg::qr_steps {

namespace {

constexpr std::size_t BLOCKED_FROM_COLUMNS = 192;
constexpr std::size_t BLOCKED_PANEL_WIDTH = 32;

// Callers rely on this text word for word.
[[gnu::cold]] std::unexpected<ArrayError> zero_column(std::size_t k) {
    return storage_error("QR pivot column " + std::to_string(k) + " has zero norm: matrix is rank-deficient");
}

// Column k of W from the diagonal down, gathered into `x` (entry i is W[k + i, k]): the reflector
// reads it several times, and down a column of W every entry lies on a cache line of its own.
std::span<double> gather_column_tail(const WorkMatrix& w, std::size_t k, GatherBuffer& store) {
    const std::size_t n = w.stride(), len = w.rows() - k;
    const std::span<double> x = store.take(len);
    const double* p = w.row(k) + k;
    for (std::size_t i = 0; i < len; ++i) x[i] = p[i * n];
    return x;
}

void scatter_column_tail(WorkMatrix& w, std::size_t k, std::span<const double> x) noexcept {
    const std::size_t n = w.stride();
    double* p = w.row(k) + k;
    for (std::size_t i = 0; i < x.size(); ++i) p[i * n] = x[i];
}

double largest_magnitude(std::span<const double> x) noexcept {
    double largest = 0.0;
    for (double e : x) largest = std::max(largest, std::fabs(e));
    return largest;
}

struct ColumnReflector {
    double beta;  // H·x = β·e₁
    double v0;
    double tau;
};

// The reflector of x (largest magnitude `largest`, not zero), x overwritten by the tail of v:
//   s = Σ x[i]² (ascending); β = −√s when x₀ > 0, else +√s (x₀ = 0 gives +√s); v₀ = x₀ − β;
//   ‖v‖² = v₀² + x₁² + x₂² + … (ascending); τ = 2/‖v‖².
// x is first multiplied by the power of two 2⁻ᵉ that brings its largest magnitude into [1, 2), and
// β is multiplied back. The reflector does not change (H = I − τ·v·vᵀ is the same for c·v and τ/c²),
// and as long as nothing over- or underflows every step of the arithmetic is the unscaled step times
// a power of two, so the results are the same bits as without the scaling. What the scaling buys
// is that nothing does over- or underflow: the squares of a column far from 1 in magnitude, and the
// products of its v with the entries of the other columns, stay normal numbers.
ColumnReflector column_reflector(std::span<double> x, double largest) noexcept {
    const int e = binary_exponent(largest);
    double s = 0.0;
    if (e == 0) {
        for (std::size_t i = 0; i < x.size(); ++i) s = s + x[i] * x[i];
    } else {
        // One product by 2⁻ᵉ is the exact shift when 2⁻ᵉ is a normal number; a subnormal largest
        // magnitude (e < −1022) needs the shift itself.
        const bool normal_factor = e >= -1023 && e <= 1022;
        const double factor = scale_by_power_of_two(1.0, -e);
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] = normal_factor ? x[i] * factor : scale_by_power_of_two(x[i], -e);
            s = s + x[i] * x[i];
        }
    }
    const double x0 = x[0];
    const double root = std::sqrt(s);
    const double beta = x0 > 0.0 ? -root : root;
    const double v0 = x0 - beta;
    double norm = v0 * v0;
    for (std::size_t i = 1; i < x.size(); ++i) norm = norm + x[i] * x[i];
    return {scale_by_power_of_two(beta, e), v0, 2.0 / norm};
}

// Reflector k (its tail W[k+1.., k] also in `tail`) applied to the panel columns j = k+1..end−1:
//   w_j = τ·(v₀·W[k, j] + Σ_{r>k} W[r, k]·W[r, j]),  W[k, j] −= w_j·v₀,  W[r, j] −= w_j·W[r, k],
// each sum starting from v₀·W[k, j] and adding its products in ascending r (the rounded reflector
// kernel, which carries a chunk of columns at once).
void reflect_panel_columns(WorkMatrix& w, std::size_t k, std::size_t end, const ColumnReflector& h,
                           const double* tail, const sabrik::ElementKernels<double>& kernels) {
    if (k + 1 >= end) return;
    kernels.reflect_rounded(h.v0, h.tau, tail, 1, w.row(k) + k + 1, w.stride(),
                            w.rows() - k - 1, end - k - 1);
}

// The reflectors of the panel [i, pe) applied to the columns pe.. as one block reflector: V holds
// reflector i + j in column j (v₀ on the diagonal, the tail below it from W, zeros above), T from
// the panel's factors, and the trailing block of W, rows i.., takes H_{pe−1}·…·H_i in place.
void update_trailing_columns(WorkMatrix& w, std::size_t i, std::size_t pe, std::span<const double> v0,
                             std::span<const double> tau) {
    const std::size_t m = w.rows(), n = w.cols();
    if (pe >= n) return;
    const std::size_t b = pe - i, rows = m - i;
    Buffer<double> v = Buffer<double>::zeroed(rows * b);
    for (std::size_t r = 0; r < rows; ++r) {
        const double* row = w.row(i + r) + i;
        double* out = v.data() + r * b;
        for (std::size_t j = 0; j < std::min(r, b); ++j) out[j] = row[j];
        if (r < b) out[r] = v0[i + r];
    }
    const ReflectorBlock block{v.span(), rows, accumulate_block_factor(v.span(), rows, tau.subspan(i, b))};
    apply_block_transpose(block, w.row(i) + pe, w.stride(), n - pe);
}

}  // namespace

std::size_t panel_width(std::size_t cols) noexcept {
    return cols < BLOCKED_FROM_COLUMNS ? std::max<std::size_t>(cols, 1) : BLOCKED_PANEL_WIDTH;
}

Status reduce_to_triangular(WorkMatrix& w, std::span<double> v0, std::span<double> tau) {
    const std::size_t n = w.cols();
    const std::size_t nb = panel_width(n);
    const sabrik::ElementKernels<double>& kernels = sabrik::kernels().f64;
    GatherBuffer column;
    for (std::size_t i = 0; i < n; i += nb) {
        const std::size_t end = std::min(i + nb, n);
        for (std::size_t k = i; k < end; ++k) {
            const std::span<double> x = gather_column_tail(w, k, column);
            const double largest = largest_magnitude(x);
            if (largest == 0.0) return zero_column(k);
            const ColumnReflector h = column_reflector(x, largest);
            x[0] = h.beta;
            scatter_column_tail(w, k, x);
            v0[k] = h.v0;
            tau[k] = h.tau;
            reflect_panel_columns(w, k, end, h, x.data() + 1, kernels);
        }
        update_trailing_columns(w, i, end, v0, tau);
    }
    return {};
}

}  // namespace ruva::linalg::qr_steps

// Portable form of the contiguous slice kernels: the form taken on processors without AVX2 and
// FMA. Compiled without any instruction-set flags. The float64 sum has this form's order on
// every processor (the vector forms' tables name it too).
//
// Orders that are part of the contract:
//   arithmetic:  4-lane groups, two per step, one more group, then the last 0..3 elements; every
//                element is the single IEEE operation of its inputs.
//   axpy:        16 float32 / 8 float64 elements per step, each with the correctly rounded fma.
//   sum:         four 4-lane accumulators over blocks of 16 (+0.0 + first block, later blocks
//                added), folded (acc1 + acc0) + (acc2 + acc3); whole groups of 4 added into the
//                fold (+0.0 when n < 16); c = l3 + (l2 + (l1 + l0)); a rest of 1..3 elements
//                gives (((x(m) + x(m+1)) + x(m+2)) + 0.0) + c with absent elements as 0.0.
//   dot float32: four 4-lane accumulators from +0.0, fmaf per block of 16, folded
//                acc3 + (acc2 + (acc1 + acc0)); whole groups of 4 fused into the fold;
//                c = l3 + (l2 + (l0 + l1)); a rest of products p_k = fmaf(a, b, 0) adds
//                p2 + (p1 + p0) to c.
//   dot float64: four 2-lane accumulators from +0.0, fma per block of 8, folded
//                acc3 + (acc2 + (acc1 + acc0)); whole pairs fused into the fold; c = l0 + l1;
//                an odd last product fma(a, b, 0) is added to c.
//   abs_sum:     four 2-lane accumulators of magnitudes over blocks of 8, folded
//                (acc1 + acc0) + (acc2 + acc3); whole pairs added (+0.0 when n < 8);
//                lane 1 + lane 0; an odd last magnitude added last.
//   max_abs:     the abs_sum structure with max; exact for NaN-free input.
//   dots:        dot float64 for each slice.
//   forward_sums: per entry s = +0.0, s = s + c·u for the rows above in ascending order, u −= s.
//   subtract_scaled_rows: per entry x = x − row·scale for the rows in ascending order.
#include <cmath>

#include "sabrik/forms.hpp"
#include "sabrik/lu/unit_solves.hpp"

namespace sabrik::portable {

namespace {

template <class Op>
VectorOpStatus elementwise(std::span<const float> as, std::span<const float> bs, std::span<float> outs, Op op) {
    if (as.size() != bs.size()) return std::unexpected(VectorOpError::LengthMismatch);
    if (outs.size() < as.size()) return std::unexpected(VectorOpError::OutputTooShort);
    const std::size_t n = as.size();
    const float* a = as.data();
    const float* b = bs.data();
    float* out = outs.data();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (std::size_t l = 0; l < 4; ++l) out[i + l] = op(a[i + l], b[i + l]);
        for (std::size_t l = 4; l < 8; ++l) out[i + l] = op(a[i + l], b[i + l]);
    }
    if (i + 4 <= n) {
        for (std::size_t l = 0; l < 4; ++l) out[i + l] = op(a[i + l], b[i + l]);
        i += 4;
    }
    for (; i < n; ++i) out[i] = op(a[i], b[i]);
    return {};
}

template <class T>
T sum_impl(const T* x, std::size_t n) {
    T v[4] = {T(0), T(0), T(0), T(0)};
    std::size_t i = 0;
    if (n >= 16) {
        T acc[4][4];
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t l = 0; l < 4; ++l) acc[k][l] = T(0) + x[4 * k + l];
        for (i = 16; i + 16 <= n; i += 16)
            for (std::size_t k = 0; k < 4; ++k)
                for (std::size_t l = 0; l < 4; ++l) acc[k][l] = acc[k][l] + x[i + 4 * k + l];
        for (std::size_t l = 0; l < 4; ++l) v[l] = (acc[1][l] + acc[0][l]) + (acc[2][l] + acc[3][l]);
    }
    for (; i + 4 <= n; i += 4)
        for (std::size_t l = 0; l < 4; ++l) v[l] = v[l] + x[i + l];
    const T c = v[3] + (v[2] + (v[1] + v[0]));
    const std::size_t rest = n - i;
    if (rest == 0) return c;
    const T x0 = x[i];
    const T x1 = rest > 1 ? x[i + 1] : T(0);
    const T x2 = rest > 2 ? x[i + 2] : T(0);
    return (((x0 + x1) + x2) + T(0)) + c;
}

// One lane structure for both magnitude reductions: `combine` is addition or the maximum.
template <bool TakeMax, class T>
T abs_reduce(const T* x, std::size_t n) {
    const auto combine = [](T acc, T y) {
        if constexpr (TakeMax)
            return y > acc ? y : acc;
        else
            return acc + y;
    };
    T v[2] = {T(0), T(0)};
    std::size_t i = 0;
    if (n >= 8) {
        T acc[4][2];
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t l = 0; l < 2; ++l) acc[k][l] = std::fabs(x[2 * k + l]);
        for (i = 8; i + 8 <= n; i += 8)
            for (std::size_t k = 0; k < 4; ++k)
                for (std::size_t l = 0; l < 2; ++l) acc[k][l] = combine(acc[k][l], std::fabs(x[i + 2 * k + l]));
        for (std::size_t l = 0; l < 2; ++l)
            v[l] = combine(combine(acc[1][l], acc[0][l]), combine(acc[2][l], acc[3][l]));
    }
    for (; i + 2 <= n; i += 2)
        for (std::size_t l = 0; l < 2; ++l) v[l] = combine(v[l], std::fabs(x[i + l]));
    T r = combine(v[1], v[0]);
    if (i < n) r = combine(r, std::fabs(x[i]));
    return r;
}

float dot_impl(const float* a, const float* b, std::size_t n) {
    float acc[4][4] = {};
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t l = 0; l < 4; ++l) acc[k][l] = std::fmaf(a[i + 4 * k + l], b[i + 4 * k + l], acc[k][l]);
    float v[4];
    for (std::size_t l = 0; l < 4; ++l) v[l] = acc[3][l] + (acc[2][l] + (acc[1][l] + acc[0][l]));
    for (; i + 4 <= n; i += 4)
        for (std::size_t l = 0; l < 4; ++l) v[l] = std::fmaf(a[i + l], b[i + l], v[l]);
    const float c = v[3] + (v[2] + (v[0] + v[1]));
    switch (n - i) {
        case 1: return c + std::fmaf(a[i], b[i], 0.0f);
        case 2: {
            const float p0 = std::fmaf(a[i], b[i], 0.0f);
            const float p1 = std::fmaf(a[i + 1], b[i + 1], 0.0f);
            return c + (p1 + p0);
        }
        case 3: {
            const float p0 = std::fmaf(a[i], b[i], 0.0f);
            const float p1 = std::fmaf(a[i + 1], b[i + 1], 0.0f);
            const float p2 = std::fmaf(a[i + 2], b[i + 2], 0.0f);
            return c + (p2 + (p1 + p0));
        }
        default: return c;
    }
}

double dot_impl(const double* a, const double* b, std::size_t n) {
    double acc[4][2] = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t l = 0; l < 2; ++l) acc[k][l] = std::fma(a[i + 2 * k + l], b[i + 2 * k + l], acc[k][l]);
    double v[2];
    for (std::size_t l = 0; l < 2; ++l) v[l] = acc[3][l] + (acc[2][l] + (acc[1][l] + acc[0][l]));
    for (; i + 2 <= n; i += 2)
        for (std::size_t l = 0; l < 2; ++l) v[l] = std::fma(a[i + l], b[i + l], v[l]);
    const double c = v[0] + v[1];
    if (i < n) return c + std::fma(a[i], b[i], 0.0);
    return c;
}

// `Step` elements per unrolled step (16 float32, 8 float64), each the correctly rounded fma.
template <std::size_t Step, class T>
void axpy_impl(T alpha, const T* x, T* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + Step <= n; i += Step)
        for (std::size_t l = 0; l < Step; ++l) out[i + l] = std::fma(alpha, x[i + l], out[i + l]);
    for (; i < n; ++i) out[i] = std::fma(alpha, x[i], out[i]);
}

}  // namespace

VectorOpStatus add(std::span<const float> a, std::span<const float> b, std::span<float> out) {
    return elementwise(a, b, out, [](float x, float y) { return x + y; });
}
VectorOpStatus sub(std::span<const float> a, std::span<const float> b, std::span<float> out) {
    return elementwise(a, b, out, [](float x, float y) { return x - y; });
}
VectorOpStatus mul(std::span<const float> a, std::span<const float> b, std::span<float> out) {
    return elementwise(a, b, out, [](float x, float y) { return x * y; });
}
VectorOpStatus div(std::span<const float> a, std::span<const float> b, std::span<float> out) {
    return elementwise(a, b, out, [](float x, float y) { return x / y; });
}

float sum(std::span<const float> a) { return sum_impl(a.data(), a.size()); }
double sum(std::span<const double> a) { return sum_impl(a.data(), a.size()); }

std::expected<float, VectorOpError> dot(std::span<const float> as, std::span<const float> bs) {
    if (as.size() != bs.size()) return std::unexpected(VectorOpError::LengthMismatch);
    return dot_impl(as.data(), bs.data(), as.size());
}

std::expected<double, VectorOpError> dot(std::span<const double> as, std::span<const double> bs) {
    if (as.size() != bs.size()) return std::unexpected(VectorOpError::LengthMismatch);
    return dot_impl(as.data(), bs.data(), as.size());
}

VectorOpStatus axpy(float alpha, std::span<const float> x, std::span<float> out) {
    if (x.size() != out.size()) return std::unexpected(VectorOpError::LengthMismatch);
    axpy_impl<16>(alpha, x.data(), out.data(), x.size());
    return {};
}

VectorOpStatus axpy(double alpha, std::span<const double> x, std::span<double> out) {
    if (x.size() != out.size()) return std::unexpected(VectorOpError::LengthMismatch);
    axpy_impl<8>(alpha, x.data(), out.data(), x.size());
    return {};
}

VectorOpStatus dots(std::span<const double> a, std::span<const double> b, std::size_t ldb, std::span<double> out) {
    if (!dots_fit(a.size(), b.size(), ldb, out.size())) return std::unexpected(VectorOpError::LengthMismatch);
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = dot_impl(a.data(), b.data() + k * ldb, a.size());
    return {};
}

// The dot products are inlined into the substitutions (flatten): at n = 16 a call per factor row
// cost about a twentieth of the inverse.
[[gnu::flatten]] void unit_solves(const double* f, std::size_t n, std::size_t q0, std::size_t width,
                                  double* xs) noexcept {
    unit_solves_detail::unit_solves(
        f, n, q0, width, xs,
        [](const double* a, const double* b, std::size_t ldb, std::size_t len, std::size_t count, double* out) {
            for (std::size_t k = 0; k < count; ++k) out[k] = dot_impl(a, b + k * ldb, len);
        });
}

// Flattened like unit_solves.
[[gnu::flatten]] void lu_substitute(const double* f, std::size_t n, double* x) noexcept {
    unit_solves_detail::substitute(
        f, n, x,
        [](const double* a, const double* b, std::size_t ldb, std::size_t len, std::size_t count, double* out) {
            for (std::size_t k = 0; k < count; ++k) out[k] = dot_impl(a, b + k * ldb, len);
        });
}

VectorOpStatus forward_sums(std::span<const double> cs, std::size_t ldc, std::span<double> us, std::size_t ldu,
                            std::size_t w, std::size_t n) {
    if (!forward_sums_fit(cs.size(), ldc, us.size(), ldu, w, n)) return std::unexpected(VectorOpError::LengthMismatch);
    const double* c = cs.data();
    double* u = us.data();
    for (std::size_t k = 1; k < w; ++k)
        for (std::size_t j = 0; j < n; ++j) {
            double s = 0.0;
            for (std::size_t l = 0; l < k; ++l) s = s + c[k * ldc + l] * u[l * ldu + j];
            u[k * ldu + j] = u[k * ldu + j] - s;
        }
    return {};
}

VectorOpStatus subtract_scaled_rows(std::span<const double> scales, std::span<const double> rows, std::size_t stride,
                                    std::span<double> out) {
    if (!subtract_rows_fit(rows.size(), stride, scales.size(), out.size()))
        return std::unexpected(VectorOpError::LengthMismatch);
    for (std::size_t c = 0; c < out.size(); ++c) {
        double x = out[c];
        for (std::size_t k = 0; k < scales.size(); ++k) x = x - rows[k * stride + c] * scales[k];
        out[c] = x;
    }
    return {};
}

double abs_sum(std::span<const double> x) { return abs_reduce<false>(x.data(), x.size()); }
double max_abs(std::span<const double> x) { return abs_reduce<true>(x.data(), x.size()); }

}  // namespace sabrik::portable

// 512-bit form of the GEMV kernels: 8 float64 lanes.
//
// Assumptions: compiled with AVX-512F and called only on processors that have it. Tails use the
// AVX-512F masked loads and stores, which never touch masked-out memory.
#include <immintrin.h>

#include "sabrik/forms.hpp"
#include "sabrik/gemv/gemv.hpp"
#include "sabrik/gemv/gemv_vector_body.hpp"

namespace sabrik::avx512 {

namespace {

struct Lanes {
    using V = __m512d;
    static constexpr std::size_t W = 8;
    static constexpr std::size_t REGISTERS = 32;
    static __mmask8 mask(std::size_t r) { return static_cast<__mmask8>((1u << r) - 1u); }
    static V zero() { return _mm512_setzero_pd(); }
    static V load(const double* p) { return _mm512_loadu_pd(p); }
    static V maskz_load(std::size_t r, const double* p) { return _mm512_maskz_loadu_pd(mask(r), p); }
    static void store(double* p, V v) { _mm512_storeu_pd(p, v); }
    static void mask_store(std::size_t r, double* p, V v) { _mm512_mask_storeu_pd(p, mask(r), v); }
    static V set1(double x) { return _mm512_set1_pd(x); }
    static V fma(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
    static double first(V v) { return _mm512_cvtsd_f64(v); }
    static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V abs(V v) { return _mm512_abs_pd(v); }
    // The second operand where either is a NaN, so max(|v|, largest) passes a NaN over. The
    // all-lanes masked form, for the reason given at halve().
    static V max(V a, V b) { return _mm512_mask_max_pd(b, 0xFF, a, b); }
    // Lane i + lane i+4, then i + i+2, then lane 0 + lane 1. The 256-bit halves are taken with the
    // all-lanes masked extract (the plain intrinsic's undefined pass-through operand trips a false
    // uninitialised-value warning in GCC 12's headers).
    static double halve(V v) {
        const __m256d lo = _mm512_mask_extractf64x4_pd(_mm256_setzero_pd(), 0xFF, v, 0);
        const __m256d hi = _mm512_mask_extractf64x4_pd(_mm256_setzero_pd(), 0xFF, v, 1);
        const __m256d s4 = _mm256_add_pd(lo, hi);
        const __m128d s2 = _mm_add_pd(_mm256_castpd256_pd128(s4), _mm256_extractf128_pd(s4, 1));
        return _mm_cvtsd_f64(_mm_add_sd(s2, _mm_unpackhi_pd(s2, s2)));
    }
};

}  // namespace

GemvStatus gemv(std::span<const double> a, std::span<const double> x, std::span<double> y, std::size_t rows,
                std::size_t cols, std::size_t stride) {
    return checked_gemv<Lanes>(a, x, y, rows, cols, stride);
}

GemvStatus gemv_transpose(std::span<const double> a, std::span<const double> x, std::span<double> y, std::size_t rows,
                          std::size_t cols, std::size_t stride) {
    return checked_gemv_transpose<Lanes>(a, x, y, rows, cols, stride);
}

GemvStatus values_left(std::span<double> a, std::size_t cols, std::size_t len, std::size_t stride,
                       std::span<const double> w, std::span<const double> z, std::span<const double> x,
                       std::span<double> y) {
    return checked_values_left<Lanes>(a, cols, len, stride, w, z, x, y);
}

GemvStatus values_right(std::span<double> a, std::size_t cols, std::size_t len, std::size_t stride,
                        std::span<const double> x, std::span<const double> u, std::span<const double> z,
                        std::span<double> y) {
    return checked_values_right<Lanes>(a, cols, len, stride, x, u, z, y);
}

GemvStatus values_right_left(std::span<double> a, std::size_t cols, std::size_t len, std::size_t stride,
                             std::span<const double> x, std::span<const double> u, std::span<const double> z,
                             double scale, std::span<double> r, GeneratorSums& sums) {
    return checked_values_right_left<Lanes>(a, cols, len, stride, x, u, z, scale, r, sums);
}

GemvStatus values_product_next(std::span<double> a, std::size_t cols, std::size_t len, std::size_t stride,
                               std::span<const double> x, double scale, std::span<double> y, GeneratorSums& sums) {
    return checked_values_product_next<Lanes>(a, cols, len, stride, x, scale, y, sums);
}

}  // namespace sabrik::avx512

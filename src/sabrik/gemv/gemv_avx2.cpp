// 256-bit form of the GEMV kernels: 4 float64 lanes.
//
// Assumptions: compiled with AVX2 and FMA and called only on processors that have both. Tails use
// the AVX masked loads and stores (vmaskmovpd), which never touch masked-out memory.
#include <immintrin.h>

#include "sabrik/forms.hpp"
#include "sabrik/gemv/gemv.hpp"
#include "sabrik/gemv/gemv_vector_body.hpp"

namespace sabrik::avx2 {

namespace {

struct Lanes {
    using V = __m256d;
    static constexpr std::size_t W = 4;
    static constexpr std::size_t REGISTERS = 16;
    // All bits set in the first r 64-bit lanes.
    static __m256i mask(std::size_t r) {
        return _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(r)), _mm256_set_epi64x(3, 2, 1, 0));
    }
    static V zero() { return _mm256_setzero_pd(); }
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static V maskz_load(std::size_t r, const double* p) { return _mm256_maskload_pd(p, mask(r)); }
    static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
    static void mask_store(std::size_t r, double* p, V v) { _mm256_maskstore_pd(p, mask(r), v); }
    static V set1(double x) { return _mm256_set1_pd(x); }
    static V fma(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
    static double first(V v) { return _mm256_cvtsd_f64(v); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V abs(V v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
    // The second operand where either is a NaN, so max(|v|, largest) passes a NaN over.
    static V max(V a, V b) { return _mm256_max_pd(a, b); }
    // Lane i + lane i+2, then lane 0 + lane 1.
    static double halve(V v) {
        const __m128d s2 = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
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

}  // namespace sabrik::avx2

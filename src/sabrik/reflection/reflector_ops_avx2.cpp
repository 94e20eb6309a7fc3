// 256-bit form of the reflector kernels: 4 float64 lanes, eight vectors (32 columns) per chunk.
// Assumptions: compiled with AVX2 and FMA and called only on processors that have them.
#include <immintrin.h>

#include <cstdint>

#include "sabrik/forms.hpp"
#include "sabrik/reflection/reflector_body.hpp"

namespace sabrik::avx2 {

namespace {

struct Lanes {
    using V = __m256d;
    static constexpr std::size_t W = 4;
    // Lane k takes part when its mask element has the sign bit set.
    static __m256i mask(std::size_t r) {
        const __m256i lanes = _mm256_setr_epi64x(0, 1, 2, 3);
        return _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<std::int64_t>(r)), lanes);
    }
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
    static V maskz_load(std::size_t r, const double* p) { return _mm256_maskload_pd(p, mask(r)); }
    static void mask_store(std::size_t r, double* p, V v) { _mm256_maskstore_pd(p, mask(r), v); }
    static V set1(double x) { return _mm256_set1_pd(x); }
    static V zero() { return _mm256_setzero_pd(); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V fma(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
    // Lane i + lane (i + 2), then lane 0 + lane 1: the halving of the `dot` kernel.
    static double halve(V v) {
        const __m128d s2 = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
        const __m128d s1 = _mm_add_sd(s2, _mm_unpackhi_pd(s2, s2));
        return _mm_cvtsd_f64(s1);
    }
    static void prefetch(const double* p, std::size_t n) {
        for (std::size_t k = 0; k < n; k += 8) _mm_prefetch(reinterpret_cast<const char*>(p + k), _MM_HINT_T0);
    }
};

}  // namespace

void reflect_rounded(double v0, double tau, const double* coeff, std::ptrdiff_t coeff_stride, double* block,
                     std::size_t stride, std::size_t count, std::size_t cols) noexcept {
    reflector_body::rounded<Lanes, 8>(v0, tau, coeff, coeff_stride, block, stride, count, cols);
}

void reflect_fused_pair(const double* vp, const double* wp, const double* vh, double* wh, double* block,
                        std::size_t stride, std::size_t rows, std::size_t cols) noexcept {
    reflector_body::fused_pair<Lanes, 8>(vp, wp, vh, wh, block, stride, rows, cols);
}

void reflect_rounded_pair(const double* vp, const double* tp, const double* vn, double tau_n, double* tn, double* block,
                          std::size_t stride, std::size_t count, std::size_t cols) noexcept {
    reflector_body::rounded_pair<Lanes, 8>(vp, tp, vn, tau_n, tn, block, stride, count, cols);
}

void reflect_right_pair(const double* vp, const double* alpha, const double* vn, std::size_t n, double* block,
                        std::size_t stride, std::size_t count, double* d) noexcept {
    reflector_body::right_pair<Lanes, 2>(vp, alpha, vn, n, block, stride, count, d);
}

}  // namespace sabrik::avx2

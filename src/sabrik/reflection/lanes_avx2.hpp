// The float64 lanes of the 256-bit reflector kernels (reflect_rows_avx2.cpp, reflector_ops_avx2.cpp):
// the operations the bodies are written over, each one instruction on 4 lanes. Included only by
// translation units compiled with AVX2 and FMA; the type has internal linkage.
//
// Tails use the AVX masked loads and stores (vmaskmovpd), which never touch masked-out memory; the
// halving is the one of the 256-bit `dot` kernel.
#pragma once

#include <immintrin.h>

#include <cstddef>

namespace sabrik::avx2 {
namespace {

struct Lanes {
    using V = __m256d;
    static constexpr std::size_t W = 4;
    // Lane k takes part when its mask element has the sign bit set.
    static __m256i mask(std::size_t r) {
        return _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(r)), _mm256_setr_epi64x(0, 1, 2, 3));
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
    // Lane i + lane (i + 2), then lane 0 + lane 1.
    static double halve(V v) {
        const __m128d s2 = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
        return _mm_cvtsd_f64(_mm_add_sd(s2, _mm_unpackhi_pd(s2, s2)));
    }
    static void prefetch(const double* p, std::size_t n) {
        for (std::size_t k = 0; k < n; k += 8) _mm_prefetch(reinterpret_cast<const char*>(p + k), _MM_HINT_T0);
    }
};

}  // namespace
}  // namespace sabrik::avx2

// The float64 lanes of the 512-bit reflector kernels (reflect_rows_avx512.cpp,
// reflector_ops_avx512.cpp): the operations the bodies are written over, each one instruction on 8
// lanes. Included only by translation units compiled with AVX-512F (plus AVX2 and FMA); the type
// has internal linkage.
//
// Tails use the AVX-512F masked loads and stores, which never touch masked-out memory; the halving
// is the one of the 512-bit `dot` kernel.
#pragma once

#include <immintrin.h>

#include <cstddef>

namespace sabrik::avx512 {
namespace {

struct Lanes {
    using V = __m512d;
    static constexpr std::size_t W = 8;
    static __mmask8 mask(std::size_t r) { return static_cast<__mmask8>((1u << r) - 1u); }
    static V load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, V v) { _mm512_storeu_pd(p, v); }
    static V maskz_load(std::size_t r, const double* p) { return _mm512_maskz_loadu_pd(mask(r), p); }
    static void mask_store(std::size_t r, double* p, V v) { _mm512_mask_storeu_pd(p, mask(r), v); }
    static V set1(double x) { return _mm512_set1_pd(x); }
    static V zero() { return _mm512_setzero_pd(); }
    static V add(V a, V b) { return _mm512_add_pd(a, b); }
    static V sub(V a, V b) { return _mm512_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V fma(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
    // Lane i + lane (i + 4), then i + (i + 2), then lane 0 + lane 1 (the all-lanes masked extract
    // is the plain one; GCC 12's headers give a false uninitialised-value warning on the plain form).
    static double halve(V v) {
        const __m256d lo = _mm512_mask_extractf64x4_pd(_mm256_setzero_pd(), 0xFF, v, 0);
        const __m256d hi = _mm512_mask_extractf64x4_pd(_mm256_setzero_pd(), 0xFF, v, 1);
        const __m256d s4 = _mm256_add_pd(lo, hi);
        const __m128d s2 = _mm_add_pd(_mm256_castpd256_pd128(s4), _mm256_extractf128_pd(s4, 1));
        return _mm_cvtsd_f64(_mm_add_sd(s2, _mm_unpackhi_pd(s2, s2)));
    }
    static void prefetch(const double* p, std::size_t n) {
        for (std::size_t k = 0; k < n; k += 8) _mm_prefetch(reinterpret_cast<const char*>(p + k), _MM_HINT_T0);
    }
};

}  // namespace
}  // namespace sabrik::avx512

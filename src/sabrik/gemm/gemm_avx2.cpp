// 256-bit form of the matrix kernels (AVX2 with FMA): the vector primitives, the tile shapes and
// the block sizes.
//
// Assumptions: compiled with AVX2 and FMA and called only on processors that have both. Masked
// loads and stores (vmaskmov) never touch masked-out memory.
//
// Tiles: 6 rows × 2 vectors (float32 6 × 16, float64 6 × 8), packed and in place: 12
// accumulators, 2 vector loads and one broadcast register fit the 16 vector registers.
#include <immintrin.h>

#include "sabrik/gemm/define_form.hpp"

namespace sabrik::avx2 {

namespace {

struct F32 {
    using T = float;
    using V = __m256;
    using Mask = __m256i;
    static constexpr std::size_t W = 8, VECTORS_PER_LINE = 2;
    static Mask mask(std::size_t lanes) {
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(lanes)),
                                  _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }
    static V zero() { return _mm256_setzero_ps(); }
    static V load(const T* p) { return _mm256_loadu_ps(p); }
    static V load(const T* p, Mask m) { return _mm256_maskload_ps(p, m); }
    static V load_aligned(const T* p) { return _mm256_load_ps(p); }
    static void store(T* p, V v) { _mm256_storeu_ps(p, v); }
    static void store(T* p, V v, Mask m) { _mm256_maskstore_ps(p, m, v); }
    static V broadcast(T x) { return _mm256_set1_ps(x); }
    static V fma(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static void prefetch(const T* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0); }
};

struct F64 {
    using T = double;
    using V = __m256d;
    using Mask = __m256i;
    static constexpr std::size_t W = 4, VECTORS_PER_LINE = 2;
    static Mask mask(std::size_t lanes) {
        return _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(lanes)), _mm256_setr_epi64x(0, 1, 2, 3));
    }
    static V zero() { return _mm256_setzero_pd(); }
    static V load(const T* p) { return _mm256_loadu_pd(p); }
    static V load(const T* p, Mask m) { return _mm256_maskload_pd(p, m); }
    static V load_aligned(const T* p) { return _mm256_load_pd(p); }
    static void store(T* p, V v) { _mm256_storeu_pd(p, v); }
    static void store(T* p, V v, Mask m) { _mm256_maskstore_pd(p, m, v); }
    static V broadcast(T x) { return _mm256_set1_pd(x); }
    static V fma(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
    static void prefetch(const T* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0); }
};

struct F32Shape {
    using P = F32;
    static constexpr std::size_t MR = 6, NV = 2, KC = 384, MC = 240, DIRECT_MR = 6, DIRECT_NV = 2,
                                 DIRECT_NARROW_MR = 12;
};
struct F64Shape {
    using P = F64;
    static constexpr std::size_t MR = 6, NV = 2, KC = 384, MC = 240, DIRECT_MR = 6, DIRECT_NV = 2,
                                 DIRECT_NARROW_MR = 12;
};

}  // namespace

SABRIK_GEMM_DEFINE_FORM(F32Shape, F64Shape)

}  // namespace sabrik::avx2

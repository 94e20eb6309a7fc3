// 512-bit form of the matrix kernels: the vector primitives, the tile shapes and the block sizes.
//
// Assumptions: compiled with AVX-512F (plus AVX2/FMA) and called only on processors that have
// them. Masked loads and stores (AVX-512F) never touch masked-out memory, so tails read and write
// only the columns that exist.
//
// Shapes, measured on a 2-core Xeon (48 KiB L1d, 2 MiB L2 per core) with the thread's CPU time:
// packed tile 8 rows × 3 vectors (float32 8 × 48, float64 8 × 24): 24 accumulators, 3 vector
// loads of b and 8 broadcasts of a per depth step; it ran a little ahead of 12 × 2 and 6 × 4
// vectors (about 180 GFLOPS of the 213 peak with everything in the first-level cache). float32
// depth chunks of 512 and row blocks of 240 gave the best whole products at n = 1000 and 2000.
// In-place tiles up to 6 rows × 4 vectors (best at n = 64), 16 rows for one-vector outputs.
#include <immintrin.h>

#include "sabrik/gemm/define_form.hpp"

namespace sabrik::avx512 {

namespace {

struct F32 {
    using T = float;
    using V = __m512;
    using Mask = __mmask16;
    static constexpr std::size_t W = 16, VECTORS_PER_LINE = 1;
    static Mask mask(std::size_t lanes) { return static_cast<Mask>((1u << lanes) - 1u); }
    static V zero() { return _mm512_setzero_ps(); }
    static V load(const T* p) { return _mm512_loadu_ps(p); }
    static V load(const T* p, Mask m) { return _mm512_maskz_loadu_ps(m, p); }
    static V load_aligned(const T* p) { return _mm512_load_ps(p); }
    static void store(T* p, V v) { _mm512_storeu_ps(p, v); }
    static void store(T* p, V v, Mask m) { _mm512_mask_storeu_ps(p, m, v); }
    static V broadcast(T x) { return _mm512_set1_ps(x); }
    static V fma(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
    static void prefetch(const T* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0); }
};

struct F64 {
    using T = double;
    using V = __m512d;
    using Mask = __mmask8;
    static constexpr std::size_t W = 8, VECTORS_PER_LINE = 1;
    static Mask mask(std::size_t lanes) { return static_cast<Mask>((1u << lanes) - 1u); }
    static V zero() { return _mm512_setzero_pd(); }
    static V load(const T* p) { return _mm512_loadu_pd(p); }
    static V load(const T* p, Mask m) { return _mm512_maskz_loadu_pd(m, p); }
    static V load_aligned(const T* p) { return _mm512_load_pd(p); }
    static void store(T* p, V v) { _mm512_storeu_pd(p, v); }
    static void store(T* p, V v, Mask m) { _mm512_mask_storeu_pd(p, m, v); }
    static V broadcast(T x) { return _mm512_set1_pd(x); }
    static V fma(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
    static void prefetch(const T* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0); }
};

struct F32Shape {
    using P = F32;
    static constexpr std::size_t MR = 8, NV = 3, KC = 512, MC = 240, DIRECT_MR = 6, DIRECT_NV = 4,
                                 DIRECT_NARROW_MR = 16;
};
struct F64Shape {
    using P = F64;
    static constexpr std::size_t MR = 8, NV = 3, KC = 256, MC = 240, DIRECT_MR = 8, DIRECT_NV = 2,
                                 DIRECT_NARROW_MR = 16;
};

}  // namespace

SABRIK_GEMM_DEFINE_FORM(F32Shape, F64Shape)

}  // namespace sabrik::avx512

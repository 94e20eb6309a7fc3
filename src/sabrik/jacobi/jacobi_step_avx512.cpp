// 512-bit form of the Jacobi kernels: 8 lanes, AVX-512F lane masks, columns read by gather and
// written by scatter.
//
// Assumptions: compiled with AVX-512F and called only on processors that have it. The tails use
// masked loads, stores, gathers and scatters, which never touch masked-out memory.
#include <immintrin.h>

#include "sabrik/forms.hpp"
#include "sabrik/jacobi/jacobi_step.hpp"
#include "sabrik/jacobi/jacobi_step_body.hpp"

namespace sabrik::avx512 {

namespace {

struct Lanes {
    using V = __m512d;
    using I = __m512i;
    using M = __mmask8;
    static constexpr std::size_t W = 8;
    static M first(std::size_t r) { return static_cast<M>((1u << r) - 1u); }
    static V load(const double* p) { return _mm512_loadu_pd(p); }
    static V maskz_load(M m, const double* p) { return _mm512_maskz_loadu_pd(m, p); }
    static I maskz_load_i(M m, const std::uint64_t* p) { return _mm512_maskz_loadu_epi64(m, p); }
    static void mask_store(M m, double* p, V v) { _mm512_mask_storeu_pd(p, m, v); }
    static void mask_store_i(M m, std::uint64_t* p, I v) { _mm512_mask_storeu_epi64(p, m, v); }
    // Lane l from base[offset[l]] (the lanes outside m keep `rest`), lane l to base[offset[l]].
    static V gather(M m, const double* base, I offset, V rest) {
        return _mm512_mask_i64gather_pd(rest, m, offset, base, 8);
    }
    static void scatter(M m, double* base, I offset, V v) { _mm512_mask_i64scatter_pd(base, m, offset, v, 8); }
    // Lane l to base[l·stride], as single stores (cheaper than a scatter of all lanes).
    static void store_down(double* base, std::size_t stride, V v) {
        const __m256d lo = half<0>(v), hi = half<1>(v);
        const __m128d q0 = _mm256_castpd256_pd128(lo), q1 = _mm256_extractf128_pd(lo, 1);
        const __m128d q2 = _mm256_castpd256_pd128(hi), q3 = _mm256_extractf128_pd(hi, 1);
        _mm_storel_pd(base, q0);
        _mm_storeh_pd(base + stride, q0);
        _mm_storel_pd(base + 2 * stride, q1);
        _mm_storeh_pd(base + 3 * stride, q1);
        _mm_storel_pd(base + 4 * stride, q2);
        _mm_storeh_pd(base + 5 * stride, q2);
        _mm_storel_pd(base + 6 * stride, q3);
        _mm_storeh_pd(base + 7 * stride, q3);
    }
    static V set1(double x) { return _mm512_set1_pd(x); }
    static I set1_i(std::uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
    static V zero() { return _mm512_setzero_pd(); }
    static V iota() { return _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0); }
    static I iota_i() { return _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0); }
    static I times_iota(std::size_t n) { return _mm512_mullox_epi64(iota_i(), set1_i(n)); }  // lane l: l·n
    static V abs(V a) { return _mm512_abs_pd(a); }
    static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V add(V a, V b) { return _mm512_add_pd(a, b); }
    static V sub(V a, V b) { return _mm512_sub_pd(a, b); }
    static I add_i(I a, I b) { return _mm512_add_epi64(a, b); }
    static M gt(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static M eq(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static M ne(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_NEQ_UQ); }
    static M eq_i(I a, I b) { return _mm512_cmpeq_epi64_mask(a, b); }
    static M lt_i(I a, I b) { return _mm512_cmplt_epi64_mask(a, b); }
    static M and_(M a, M b) { return static_cast<M>(a & b); }
    static M or_(M a, M b) { return static_cast<M>(a | b); }
    static M andnot(M a, M b) { return static_cast<M>(a & ~b); }  // a and not b
    static V select(M m, V a, V b) { return _mm512_mask_blend_pd(m, b, a); }
    static I select_i(M m, I a, I b) { return _mm512_mask_blend_epi64(m, b, a); }
    // a > b ? a : b (vmaxpd, by its merge-masking form with every lane selected: the plain
    // intrinsic's undefined pass-through operand trips GCC 12's false warning, see `half`);
    // floor_max is `scale < floor ? floor : scale` (NaN scale included).
    static V max(V a, V b) { return _mm512_mask_max_pd(a, 0xFF, a, b); }
    static V floor_max(V floor, V scale) { return max(floor, scale); }
    static unsigned bits(M m) { return m; }
    // The rows first + l of the lanes l in m, packed to the front of out[0..W) (all W written);
    // their count.
    static std::size_t append(M m, std::uint64_t* out, std::size_t first) {
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi64(m, _mm512_add_epi64(set1_i(first), iota_i())));
        return static_cast<std::size_t>(__builtin_popcount(m));
    }
    // Halves by the masked extract with every lane selected (the plain intrinsics' undefined
    // pass-through operand trips a false uninitialised-value warning in GCC 12's headers).
    template <int Upper>
    static __m256d half(V v) {
        return _mm512_mask_extractf64x4_pd(_mm256_setzero_pd(), 0xFF, v, Upper);
    }
    static double max_lane(V v) {
        const __m256d h4 = _mm256_max_pd(half<0>(v), half<1>(v));
        const __m128d h2 = _mm_max_pd(_mm256_castpd256_pd128(h4), _mm256_extractf128_pd(h4, 1));
        return _mm_cvtsd_f64(_mm_max_sd(h2, _mm_unpackhi_pd(h2, h2)));
    }
    static double min_lane(V v) {
        const __m256d h4 = _mm256_min_pd(half<0>(v), half<1>(v));
        const __m128d h2 = _mm_min_pd(_mm256_castpd256_pd128(h4), _mm256_extractf128_pd(h4, 1));
        return _mm_cvtsd_f64(_mm_min_sd(h2, _mm_unpackhi_pd(h2, h2)));
    }
};

}  // namespace

std::expected<QualifiedEntry, VectorOpError> best_qualifying(std::span<const double> row, std::span<const double> t,
                                                             double t_row, const QualifyRule& rule) {
    return checked_best_qualifying<Lanes>(row, t, t_row, rule);
}

QualifiedEntry largest_positive(std::span<const double> values) { return largest_positive_body<Lanes>(values); }

std::expected<JacobiStep, VectorOpError> jacobi_rotate(std::span<double> w, std::size_t n, const JacobiPlane& plane,
                                                       std::span<const double> t, const QualifyRule& rule,
                                                       std::span<double> best_mag, std::span<std::uint64_t> best_col,
                                                       std::span<std::uint64_t> stale) {
    return checked_jacobi_rotate<Lanes>(w, n, plane, t, rule, best_mag, best_col, stale);
}

std::expected<JacobiRun, VectorOpError> jacobi_iterate(std::span<double> w, std::size_t n, std::size_t stride,
                                                       std::span<double> vt, const QualifyRule& rule, std::size_t limit,
                                                       std::span<JacobiPivot> trace, const JacobiScratch& scratch) {
    return checked_jacobi_iterate<Lanes>(w, n, stride, vt, rule, limit, trace, scratch, rotate_rows);
}

}  // namespace sabrik::avx512

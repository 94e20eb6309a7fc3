// 256-bit form of the Jacobi kernels: 4 lanes, masks held as all-ones lanes, columns read by gather
// and written lane by lane.
//
// Assumptions: compiled with AVX2 and called only on processors that have it (no fused operation
// is used). The tails use the AVX masked loads, stores and gathers (vmaskmovpd, vpmaskmovq,
// vgatherqpd), which never touch masked-out memory.
#include <immintrin.h>

#include "sabrik/forms.hpp"
#include "sabrik/jacobi/jacobi_step.hpp"
#include "sabrik/jacobi/jacobi_step_body.hpp"

namespace sabrik::avx2 {

namespace {

struct Lanes {
    using V = __m256d;
    using I = __m256i;
    using M = __m256d;
    static constexpr std::size_t W = 4;
    static M first(std::size_t r) {
        return _mm256_castsi256_pd(
            _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(r)), _mm256_set_epi64x(3, 2, 1, 0)));
    }
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static V maskz_load(M m, const double* p) { return _mm256_maskload_pd(p, _mm256_castpd_si256(m)); }
    static I maskz_load_i(M m, const std::uint64_t* p) {
        return _mm256_maskload_epi64(reinterpret_cast<const long long*>(p), _mm256_castpd_si256(m));
    }
    static void mask_store(M m, double* p, V v) { _mm256_maskstore_pd(p, _mm256_castpd_si256(m), v); }
    static void mask_store_i(M m, std::uint64_t* p, I v) {
        _mm256_maskstore_epi64(reinterpret_cast<long long*>(p), _mm256_castpd_si256(m), v);
    }
    // Lane l from base[offset[l]] (the lanes outside m keep `rest`), lane l to base[offset[l]].
    static V gather(M m, const double* base, I offset, V rest) {
        return _mm256_mask_i64gather_pd(rest, base, offset, m, 8);
    }
    static void scatter(M m, double* base, I offset, V v) {
        alignas(32) double lanes[W];
        alignas(32) std::uint64_t at[W];
        _mm256_store_pd(lanes, v);
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), offset);
        for (unsigned live = bits(m); live != 0; live &= live - 1) {
            const unsigned l = static_cast<unsigned>(__builtin_ctz(live));
            base[at[l]] = lanes[l];
        }
    }
    // Lane l to base[l·stride].
    static void store_down(double* base, std::size_t stride, V v) {
        const __m128d lo = _mm256_castpd256_pd128(v), hi = _mm256_extractf128_pd(v, 1);
        _mm_storel_pd(base, lo);
        _mm_storeh_pd(base + stride, lo);
        _mm_storel_pd(base + 2 * stride, hi);
        _mm_storeh_pd(base + 3 * stride, hi);
    }
    static V set1(double x) { return _mm256_set1_pd(x); }
    static I set1_i(std::uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
    static V zero() { return _mm256_setzero_pd(); }
    static V iota() { return _mm256_set_pd(3, 2, 1, 0); }
    static I iota_i() { return _mm256_set_epi64x(3, 2, 1, 0); }
    // Lane l: l·n (the low 32 bits of each factor multiplied; n·n fits in 64 bits, so n < 2^32).
    static I times_iota(std::size_t n) { return _mm256_mul_epu32(iota_i(), set1_i(n)); }
    static V abs(V a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static I add_i(I a, I b) { return _mm256_add_epi64(a, b); }
    static M gt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static M eq(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static M ne(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ); }
    static M eq_i(I a, I b) { return _mm256_castsi256_pd(_mm256_cmpeq_epi64(a, b)); }
    static M lt_i(I a, I b) { return _mm256_castsi256_pd(_mm256_cmpgt_epi64(b, a)); }
    static M and_(M a, M b) { return _mm256_and_pd(a, b); }
    static M or_(M a, M b) { return _mm256_or_pd(a, b); }
    static M andnot(M a, M b) { return _mm256_andnot_pd(b, a); }  // a and not b
    static V select(M m, V a, V b) { return _mm256_blendv_pd(b, a, m); }
    static I select_i(M m, I a, I b) {
        return _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(b), _mm256_castsi256_pd(a), m));
    }
    // a > b ? a : b; floor_max is `scale < floor ? floor : scale` (NaN scale included).
    static V max(V a, V b) { return _mm256_max_pd(a, b); }
    static V floor_max(V floor, V scale) { return _mm256_max_pd(floor, scale); }
    static unsigned bits(M m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
    // The rows first + l of the lanes l in m, packed to the front of out; their count.
    static std::size_t append(M m, std::uint64_t* out, std::size_t first) {
        std::size_t count = 0;
        for (unsigned live = bits(m); live != 0; live &= live - 1)
            out[count++] = first + static_cast<std::size_t>(__builtin_ctz(live));
        return count;
    }
    static double max_lane(V v) {
        const __m128d h = _mm_max_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
        return _mm_cvtsd_f64(_mm_max_sd(h, _mm_unpackhi_pd(h, h)));
    }
    static double min_lane(V v) {
        const __m128d h = _mm_min_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
        return _mm_cvtsd_f64(_mm_min_sd(h, _mm_unpackhi_pd(h, h)));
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

}  // namespace sabrik::avx2

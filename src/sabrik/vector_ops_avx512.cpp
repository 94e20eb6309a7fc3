// 512-bit form of the contiguous slice kernels: 16 float32 or 8 float64 lanes.
//
// Assumptions: compiled with AVX-512F (plus AVX2/FMA) and called only on processors that have
// them. Only AVX-512F instructions are used on 512-bit registers (no DQ/BW/VL forms): 256-bit
// halves are taken with the 64-bit-element extract, magnitudes with the integer AND of the
// sign bit, tails with the F masked loads and stores (which never touch masked-out memory).
//
// Orders that are part of the contract (every other form has its own; they differ on purpose):
//   dot:     acc_k = products of the first block of 4W, then fma per block of 4W;
//            fold ((acc0 + acc1) + acc2) + acc3; whole groups of W fused into the fold;
//            halving; tail = halving of fma(a, b, +0) over a zero-filled masked vector;
//            result = main + tail.
//   sum:     acc_k = +0.0 + first block, then added per block of 4W;
//            fold (acc3 + acc2) + (acc1 + acc0); whole groups of W added; halving;
//            result = main + halving(zero-filled masked tail).
//   abs_sum: as sum on magnitudes (first block loaded as magnitudes, no +0.0 needed since
//            |x| is never -0.0), result = tail + main.
// The reductions may be unrolled over several blocks (for prefetching) only where each
// accumulator still sees its additions in the same sequence.
#include <immintrin.h>

#include <cstdint>

#include "sabrik/dots.hpp"
#include "sabrik/forms.hpp"
#include "sabrik/forward_sums.hpp"
#include "sabrik/lu/unit_solves.hpp"
#include "sabrik/subtract_rows.hpp"

namespace sabrik::avx512 {

namespace {

constexpr std::size_t W32 = 16;
constexpr std::size_t W64 = 8;

// Prefetch distance of the long reductions, in bytes ahead of the current block. Requests go to
// the second-level cache: measured on a 2 MiB-L2 server part, 1 KiB ahead into L2 with every
// line of the block requested gave the best single-thread streaming rate for sum and dot.
constexpr std::size_t PREFETCH_BYTES = 1024;

inline __mmask16 tail_mask32(std::size_t r) { return static_cast<__mmask16>((1u << r) - 1u); }
inline __mmask8 tail_mask64(std::size_t r) { return static_cast<__mmask8>((1u << r) - 1u); }

// 256-bit half of a 512-bit register. The masked extract with every lane selected is the same
// instruction as the plain one; it is spelled this way because the plain intrinsic's undefined
// pass-through operand trips a false uninitialised-value warning in GCC 12's headers.
template <int Upper>
inline __m256d half(__m512d v) {
    return _mm512_mask_extractf64x4_pd(_mm256_setzero_pd(), 0xFF, v, Upper);
}

// Lane-wise maximum, spelled as the all-lanes masked form for the same reason as `half`.
inline __m512d max_lanes(__m512d a, __m512d b) { return _mm512_mask_max_pd(a, 0xFF, a, b); }

// Halving reductions: lane i + lane (i + W/2), then i + (i + W/4), ..., lane 0 + lane 1.
inline float halve(__m512 v) {
    const __m256 lo = _mm256_castpd_ps(half<0>(_mm512_castps_pd(v)));
    const __m256 hi = _mm256_castpd_ps(half<1>(_mm512_castps_pd(v)));
    const __m256 s8 = _mm256_add_ps(lo, hi);
    const __m128 s4 = _mm_add_ps(_mm256_castps256_ps128(s8), _mm256_extractf128_ps(s8, 1));
    const __m128 s2 = _mm_add_ps(s4, _mm_movehl_ps(s4, s4));
    const __m128 s1 = _mm_add_ss(s2, _mm_movehdup_ps(s2));
    return _mm_cvtss_f32(s1);
}

inline double halve(__m512d v) {
    const __m256d lo = half<0>(v);
    const __m256d hi = half<1>(v);
    const __m256d s4 = _mm256_add_pd(lo, hi);
    const __m128d s2 = _mm_add_pd(_mm256_castpd256_pd128(s4), _mm256_extractf128_pd(s4, 1));
    const __m128d s1 = _mm_add_sd(s2, _mm_unpackhi_pd(s2, s2));
    return _mm_cvtsd_f64(s1);
}

inline double halve_max(__m512d v) {
    const __m256d lo = half<0>(v);
    const __m256d hi = half<1>(v);
    const __m256d s4 = _mm256_max_pd(lo, hi);
    const __m128d s2 = _mm_max_pd(_mm256_castpd256_pd128(s4), _mm256_extractf128_pd(s4, 1));
    const __m128d s1 = _mm_max_sd(s2, _mm_unpackhi_pd(s2, s2));
    return _mm_cvtsd_f64(s1);
}

// Requests the four cache lines of the block of 4W elements that starts PREFETCH_BYTES after p.
inline void prefetch_block(const void* p) {
    const char* c = static_cast<const char*>(p) + PREFETCH_BYTES;
    _mm_prefetch(c, _MM_HINT_T1);
    _mm_prefetch(c + 64, _MM_HINT_T1);
    _mm_prefetch(c + 128, _MM_HINT_T1);
    _mm_prefetch(c + 192, _MM_HINT_T1);
}

// ---- elementwise ----------------------------------------------------------------------------

struct Add {
    static __m512 vec(__m512 a, __m512 b) { return _mm512_add_ps(a, b); }
    static float one(float a, float b) { return a + b; }
};
struct Sub {
    static __m512 vec(__m512 a, __m512 b) { return _mm512_sub_ps(a, b); }
    static float one(float a, float b) { return a - b; }
};
struct Mul {
    static __m512 vec(__m512 a, __m512 b) { return _mm512_mul_ps(a, b); }
    static float one(float a, float b) { return a * b; }
};
struct Div {
    static __m512 vec(__m512 a, __m512 b) { return _mm512_div_ps(a, b); }
    static float one(float a, float b) { return a / b; }
};

// Regular path: two vectors per step, one more vector, then one masked vector. Slices of four
// vectors or more first take one masked vector up to the first 64-byte aligned output position,
// so that no store of the body splits a cache line (stores that straddle two lines cost about as
// much as the arithmetic here). Each element is still the single operation of its inputs.
template <class Op>
void elementwise_regular(const float* a, const float* b, float* out, std::size_t n) {
    std::size_t i = 0;
    const std::uintptr_t addr = reinterpret_cast<std::uintptr_t>(out);
    if (n >= 4 * W32 && addr % sizeof(float) == 0) {
        const std::size_t head = static_cast<std::size_t>((std::uintptr_t{0} - addr) / 4 % W32);
        if (head != 0) {
            const __mmask16 m = tail_mask32(head);
            _mm512_mask_storeu_ps(out, m, Op::vec(_mm512_maskz_loadu_ps(m, a), _mm512_maskz_loadu_ps(m, b)));
            i = head;
        }
    }
    for (; i + 2 * W32 <= n; i += 2 * W32) {
        const __m512 v0 = Op::vec(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i));
        const __m512 v1 = Op::vec(_mm512_loadu_ps(a + i + W32), _mm512_loadu_ps(b + i + W32));
        _mm512_storeu_ps(out + i, v0);
        _mm512_storeu_ps(out + i + W32, v1);
    }
    if (i + W32 <= n) {
        _mm512_storeu_ps(out + i, Op::vec(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i)));
        i += W32;
    }
    if (i < n) {
        const __mmask16 m = tail_mask32(n - i);
        const __m512 v = Op::vec(_mm512_maskz_loadu_ps(m, a + i), _mm512_maskz_loadu_ps(m, b + i));
        _mm512_mask_storeu_ps(out + i, m, v);
    }
}

// Streaming path: scalar head up to the first 64-byte aligned output position, aligned
// non-temporal stores for the body, a store fence, then the scalar rest.
template <class Op>
void elementwise_streaming(const float* a, const float* b, float* out, std::size_t n) {
    const std::uintptr_t addr = reinterpret_cast<std::uintptr_t>(out);
    const std::size_t head = static_cast<std::size_t>((std::uintptr_t{0} - addr) / 4 % W32);
    std::size_t i = 0;
    for (; i < head; ++i) out[i] = Op::one(a[i], b[i]);
    const std::size_t body_end = head + (n - head) / W32 * W32;
    for (; i < body_end; i += W32) {
        _mm512_stream_ps(out + i, Op::vec(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i)));
    }
    _mm_sfence();
    for (; i < n; ++i) out[i] = Op::one(a[i], b[i]);
}

template <class Op>
VectorOpStatus elementwise(std::span<const float> a, std::span<const float> b, std::span<float> out) {
    if (a.size() != b.size()) return std::unexpected(VectorOpError::LengthMismatch);
    if (out.size() < a.size()) return std::unexpected(VectorOpError::OutputTooShort);
    const std::size_t n = a.size();
    // A float pointer that is not 4-byte aligned can never reach a 64-byte boundary in whole
    // elements, so such an output stays on the regular (unaligned-store) path.
    const bool element_aligned = reinterpret_cast<std::uintptr_t>(out.data()) % sizeof(float) == 0;
    if (n >= STREAM_THRESHOLD && element_aligned) {
        elementwise_streaming<Op>(a.data(), b.data(), out.data(), n);
    } else {
        elementwise_regular<Op>(a.data(), b.data(), out.data(), n);
    }
    return {};
}

// ---- axpy -----------------------------------------------------------------------------------

template <class T>
struct Lanes;
template <>
struct Lanes<float> {
    using V = __m512;
    static constexpr std::size_t W = W32;
    static V load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, V v) { _mm512_storeu_ps(p, v); }
    static V set1(float x) { return _mm512_set1_ps(x); }
    static V fma(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
    static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
    static V add(V a, V b) { return _mm512_add_ps(a, b); }
    static V zero() { return _mm512_setzero_ps(); }
    static V maskz_load(std::size_t r, const float* p) { return _mm512_maskz_loadu_ps(tail_mask32(r), p); }
    static void mask_store(std::size_t r, float* p, V v) { _mm512_mask_storeu_ps(p, tail_mask32(r), v); }
};
template <>
struct Lanes<double> {
    using V = __m512d;
    static constexpr std::size_t W = W64;
    static V load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, V v) { _mm512_storeu_pd(p, v); }
    static V set1(double x) { return _mm512_set1_pd(x); }
    static V fma(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
    static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V add(V a, V b) { return _mm512_add_pd(a, b); }
    static V sub(V a, V b) { return _mm512_sub_pd(a, b); }
    static V zero() { return _mm512_setzero_pd(); }
    static V maskz_load(std::size_t r, const double* p) { return _mm512_maskz_loadu_pd(tail_mask64(r), p); }
    static void mask_store(std::size_t r, double* p, V v) { _mm512_mask_storeu_pd(p, tail_mask64(r), v); }
};

template <class T>
VectorOpStatus axpy_impl(T alpha, std::span<const T> xs, std::span<T> outs) {
    using L = Lanes<T>;
    constexpr std::size_t W = L::W;
    if (xs.size() != outs.size()) return std::unexpected(VectorOpError::LengthMismatch);
    const std::size_t n = xs.size();
    const T* x = xs.data();
    T* out = outs.data();
    const typename L::V va = L::set1(alpha);
    std::size_t i = 0;
    for (; i + 4 * W <= n; i += 4 * W) {
        const auto r0 = L::fma(va, L::load(x + i), L::load(out + i));
        const auto r1 = L::fma(va, L::load(x + i + W), L::load(out + i + W));
        const auto r2 = L::fma(va, L::load(x + i + 2 * W), L::load(out + i + 2 * W));
        const auto r3 = L::fma(va, L::load(x + i + 3 * W), L::load(out + i + 3 * W));
        L::store(out + i, r0);
        L::store(out + i + W, r1);
        L::store(out + i + 2 * W, r2);
        L::store(out + i + 3 * W, r3);
    }
    for (; i + W <= n; i += W) L::store(out + i, L::fma(va, L::load(x + i), L::load(out + i)));
    if (i < n) {
        const std::size_t r = n - i;
        L::mask_store(r, out + i, L::fma(va, L::maskz_load(r, x + i), L::maskz_load(r, out + i)));
    }
    return {};
}

// ---- dot ------------------------------------------------------------------------------------

template <class T>
T dot_impl(const T* a, const T* b, std::size_t n) {
    using L = Lanes<T>;
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    std::size_t i = 0;
    V v = L::zero();
    if (n >= 4 * W) {
        V acc0 = L::mul(L::load(a), L::load(b));
        V acc1 = L::mul(L::load(a + W), L::load(b + W));
        V acc2 = L::mul(L::load(a + 2 * W), L::load(b + 2 * W));
        V acc3 = L::mul(L::load(a + 3 * W), L::load(b + 3 * W));
        i = 4 * W;
        // Each accumulator takes its blocks in order; the prefetches only run ahead.
        for (; i + 4 * W <= n; i += 4 * W) {
            prefetch_block(a + i);
            prefetch_block(b + i);
            acc0 = L::fma(L::load(a + i), L::load(b + i), acc0);
            acc1 = L::fma(L::load(a + i + W), L::load(b + i + W), acc1);
            acc2 = L::fma(L::load(a + i + 2 * W), L::load(b + i + 2 * W), acc2);
            acc3 = L::fma(L::load(a + i + 3 * W), L::load(b + i + 3 * W), acc3);
        }
        v = L::add(L::add(L::add(acc0, acc1), acc2), acc3);
    } else if (n >= W) {
        v = L::mul(L::load(a), L::load(b));
        i = W;
    }
    for (; i + W <= n; i += W) v = L::fma(L::load(a + i), L::load(b + i), v);
    const T main = halve(v);
    T tail = T(0);
    if (i < n) {
        const std::size_t r = n - i;
        tail = halve(L::fma(L::maskz_load(r, a + i), L::maskz_load(r, b + i), L::zero()));
    }
    return main + tail;
}

// The traits of this form's float64 dot, for the shared `dots` body (sabrik/dots.hpp).
struct DotForm {
    using L = Lanes<double>;
    static double halve(L::V v) { return ::sabrik::avx512::halve(v); }
    static void prefetch(const void* p) { prefetch_block(p); }
};

}  // namespace

VectorOpStatus add(std::span<const float> a, std::span<const float> b, std::span<float> out) {
    return elementwise<Add>(a, b, out);
}
VectorOpStatus sub(std::span<const float> a, std::span<const float> b, std::span<float> out) {
    return elementwise<Sub>(a, b, out);
}
VectorOpStatus mul(std::span<const float> a, std::span<const float> b, std::span<float> out) {
    return elementwise<Mul>(a, b, out);
}
VectorOpStatus div(std::span<const float> a, std::span<const float> b, std::span<float> out) {
    return elementwise<Div>(a, b, out);
}

std::expected<float, VectorOpError> dot(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size()) return std::unexpected(VectorOpError::LengthMismatch);
    return dot_impl<float>(a.data(), b.data(), a.size());
}

std::expected<double, VectorOpError> dot(std::span<const double> a, std::span<const double> b) {
    if (a.size() != b.size()) return std::unexpected(VectorOpError::LengthMismatch);
    return dot_impl<double>(a.data(), b.data(), a.size());
}

// The form's block of dot products: 4 accumulator sets of four vectors each fit its vector registers.
constexpr auto form_dots = [](const double* a, const double* b, std::size_t ldb, std::size_t len, std::size_t count,
                              double* out) { dots_detail::dots<DotForm, 4>(a, b, ldb, len, count, out); };

VectorOpStatus dots(std::span<const double> a, std::span<const double> b, std::size_t ldb, std::span<double> out) {
    if (!dots_fit(a.size(), b.size(), ldb, out.size())) return std::unexpected(VectorOpError::LengthMismatch);
    form_dots(a.data(), b.data(), ldb, a.size(), out.size(), out.data());
    return {};
}

// The dot products are inlined into the substitutions (flatten): at n = 16 a call per factor row
// cost about a twentieth of the inverse.
[[gnu::flatten]] void unit_solves(const double* f, std::size_t n, std::size_t q0, std::size_t width,
                                  double* xs) noexcept {
    unit_solves_detail::unit_solves(f, n, q0, width, xs, form_dots);
}

// Flattened like unit_solves.
[[gnu::flatten]] void lu_substitute(const double* f, std::size_t n, double* x) noexcept {
    unit_solves_detail::substitute(f, n, x, form_dots);
}

VectorOpStatus forward_sums(std::span<const double> c, std::size_t ldc, std::span<double> u, std::size_t ldu,
                            std::size_t w, std::size_t n) {
    if (!forward_sums_fit(c.size(), ldc, u.size(), ldu, w, n)) return std::unexpected(VectorOpError::LengthMismatch);
    forward_sums_detail::forward_sums<Lanes<double>>(c.data(), ldc, u.data(), ldu, w, n);
    return {};
}

VectorOpStatus subtract_scaled_rows(std::span<const double> scales, std::span<const double> rows, std::size_t stride,
                                    std::span<double> out) {
    if (!subtract_rows_fit(rows.size(), stride, scales.size(), out.size()))
        return std::unexpected(VectorOpError::LengthMismatch);
    subtract_rows_detail::subtract_scaled_rows<Lanes<double>>(scales.data(), scales.size(), rows.data(), stride,
                                                              out.data(), out.size());
    return {};
}

VectorOpStatus axpy(float alpha, std::span<const float> x, std::span<float> out) {
    return axpy_impl<float>(alpha, x, out);
}

VectorOpStatus axpy(double alpha, std::span<const double> x, std::span<double> out) {
    return axpy_impl<double>(alpha, x, out);
}

float sum(std::span<const float> xs) {
    const float* x = xs.data();
    const std::size_t n = xs.size();
    std::size_t i = 0;
    __m512 v = _mm512_setzero_ps();
    if (n >= 4 * W32) {
        const __m512 zero = _mm512_setzero_ps();
        __m512 acc0 = _mm512_add_ps(zero, _mm512_loadu_ps(x));
        __m512 acc1 = _mm512_add_ps(zero, _mm512_loadu_ps(x + W32));
        __m512 acc2 = _mm512_add_ps(zero, _mm512_loadu_ps(x + 2 * W32));
        __m512 acc3 = _mm512_add_ps(zero, _mm512_loadu_ps(x + 3 * W32));
        i = 4 * W32;
        for (; i + 4 * W32 <= n; i += 4 * W32) {
            prefetch_block(x + i);
            acc0 = _mm512_add_ps(acc0, _mm512_loadu_ps(x + i));
            acc1 = _mm512_add_ps(acc1, _mm512_loadu_ps(x + i + W32));
            acc2 = _mm512_add_ps(acc2, _mm512_loadu_ps(x + i + 2 * W32));
            acc3 = _mm512_add_ps(acc3, _mm512_loadu_ps(x + i + 3 * W32));
        }
        v = _mm512_add_ps(_mm512_add_ps(acc3, acc2), _mm512_add_ps(acc1, acc0));
    }
    for (; i + W32 <= n; i += W32) v = _mm512_add_ps(v, _mm512_loadu_ps(x + i));
    const float main = halve(v);
    float tail = 0.0f;
    if (i < n) tail = halve(_mm512_maskz_loadu_ps(tail_mask32(n - i), x + i));
    return main + tail;
}

// The magnitude reductions share one lane structure: four 8-lane accumulators over blocks of 32,
// folded (acc3 · acc2) · (acc1 · acc0), then whole vectors, then the lanes by halving, then the
// masked tail reduced the same way and combined last. `Combine` is the sum or the maximum.
struct SumOfMagnitudes {
    static __m512d lanes(__m512d a, __m512d b) { return _mm512_add_pd(a, b); }
    static double reduce(__m512d v) { return halve(v); }
    static double finish(double main, double tail) { return tail + main; }
};
struct MaxOfMagnitudes {
    static __m512d lanes(__m512d a, __m512d b) { return max_lanes(a, b); }
    static double reduce(__m512d v) { return halve_max(v); }
    static double finish(double main, double tail) { return tail > main ? tail : main; }
};

template <class Combine>
double reduce_magnitudes(std::span<const double> xs) {
    const double* x = xs.data();
    const std::size_t n = xs.size();
    std::size_t i = 0;
    __m512d v = _mm512_setzero_pd();
    if (n >= 4 * W64) {
        __m512d acc0 = _mm512_abs_pd(_mm512_loadu_pd(x));
        __m512d acc1 = _mm512_abs_pd(_mm512_loadu_pd(x + W64));
        __m512d acc2 = _mm512_abs_pd(_mm512_loadu_pd(x + 2 * W64));
        __m512d acc3 = _mm512_abs_pd(_mm512_loadu_pd(x + 3 * W64));
        i = 4 * W64;
        for (; i + 4 * W64 <= n; i += 4 * W64) {
            prefetch_block(x + i);
            acc0 = Combine::lanes(acc0, _mm512_abs_pd(_mm512_loadu_pd(x + i)));
            acc1 = Combine::lanes(acc1, _mm512_abs_pd(_mm512_loadu_pd(x + i + W64)));
            acc2 = Combine::lanes(acc2, _mm512_abs_pd(_mm512_loadu_pd(x + i + 2 * W64)));
            acc3 = Combine::lanes(acc3, _mm512_abs_pd(_mm512_loadu_pd(x + i + 3 * W64)));
        }
        v = Combine::lanes(Combine::lanes(acc3, acc2), Combine::lanes(acc1, acc0));
    }
    for (; i + W64 <= n; i += W64) v = Combine::lanes(v, _mm512_abs_pd(_mm512_loadu_pd(x + i)));
    const double main = Combine::reduce(v);
    if (i == n) return main;
    const double tail = Combine::reduce(_mm512_abs_pd(_mm512_maskz_loadu_pd(tail_mask64(n - i), x + i)));
    return Combine::finish(main, tail);
}

double abs_sum(std::span<const double> xs) { return reduce_magnitudes<SumOfMagnitudes>(xs); }

// For NaN-free input the maximum does not depend on the lane structure.
double max_abs(std::span<const double> xs) { return reduce_magnitudes<MaxOfMagnitudes>(xs); }

}  // namespace sabrik::avx512

// 512-bit form of the row rotations: 8 float64 lanes, strips of 32 columns.
//
// Assumptions: compiled with AVX-512F and called only on processors that have it. Tails use the
// AVX-512F masked loads and stores, which never touch masked-out memory.
#include <immintrin.h>

#include "sabrik/forms.hpp"
#include "sabrik/rotation/rotate_rows.hpp"
#include "sabrik/rotation/rotate_rows_body.hpp"

namespace sabrik::avx512 {

namespace {

struct Lanes {
    using V = __m512d;
    static constexpr std::size_t W = 8;
    static __mmask8 mask(std::size_t r) { return static_cast<__mmask8>((1u << r) - 1u); }
    static V load(const double* p) { return _mm512_loadu_pd(p); }
    static V maskz_load(std::size_t r, const double* p) { return _mm512_maskz_loadu_pd(mask(r), p); }
    static void store(double* p, V v) { _mm512_storeu_pd(p, v); }
    static void mask_store(std::size_t r, double* p, V v) { _mm512_mask_storeu_pd(p, mask(r), v); }
    static V set1(double x) { return _mm512_set1_pd(x); }
    static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V add(V a, V b) { return _mm512_add_pd(a, b); }
    static V sub(V a, V b) { return _mm512_sub_pd(a, b); }
};

}  // namespace

RotateStatus rotate_rows(std::span<const RowRotation> seq, std::span<double> data, std::size_t rows, std::size_t stride,
                         std::size_t width) {
    return checked_rotate_rows<Lanes>(seq, data, rows, stride, width);
}

RotateStatus rotate_rows_wide(std::span<const RowRotation> seq, std::span<double> data, std::size_t rows,
                              std::size_t stride, std::size_t width) {
    return checked_rotate_rows<Lanes, true>(seq, data, rows, stride, width);
}

}  // namespace sabrik::avx512

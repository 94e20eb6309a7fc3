// 256-bit form of the row rotations: 4 float64 lanes, strips of 16 columns.
//
// Assumptions: compiled with AVX2 and FMA and called only on processors that have both (no fused
// operation is used). Tails use the AVX masked loads and stores (vmaskmovpd), which never touch
// masked-out memory.
#include <immintrin.h>

#include "sabrik/forms.hpp"
#include "sabrik/rotation/rotate_rows.hpp"
#include "sabrik/rotation/rotate_rows_body.hpp"

namespace sabrik::avx2 {

namespace {

struct Lanes {
    using V = __m256d;
    static constexpr std::size_t W = 4;
    static __m256i mask(std::size_t r) {
        return _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(r)), _mm256_set_epi64x(3, 2, 1, 0));
    }
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static V maskz_load(std::size_t r, const double* p) { return _mm256_maskload_pd(p, mask(r)); }
    static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
    static void mask_store(std::size_t r, double* p, V v) { _mm256_maskstore_pd(p, mask(r), v); }
    static V set1(double x) { return _mm256_set1_pd(x); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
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

}  // namespace sabrik::avx2

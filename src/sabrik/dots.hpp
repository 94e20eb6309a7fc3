// The body of `dots`, written once over a vector form's traits `F`: F::L the lane traits of double
// (load, mul, fma, add, zero, maskz_load; W lanes), F::halve the form's halving reduction and
// F::prefetch its block prefetch. Included only by the form files.
//
// Each product is the form's `dot` operation for operation: four accumulators over blocks of 4W
// (products for the first block, fused multiply-adds after), folded ((0 + 1) + 2) + 3, whole
// groups of W fused in (a plain product first when n < 4W), halved, and the halved masked tail
// (fused into +0.0) added last. Only the loads of a are shared, K products at a time.
#pragma once

#include <cstddef>

namespace sabrik::dots_detail {

template <class F, std::size_t K>
void dot_group(const double* a, const double* b, std::size_t ldb, std::size_t n, double* out) {
    using L = typename F::L;
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    std::size_t i = 0;
    V v[K];
    if (n >= 4 * W) {
        V acc[K][4];
        for (std::size_t q = 0; q < 4; ++q) {
            const V aq = L::load(a + q * W);
            for (std::size_t k = 0; k < K; ++k) acc[k][q] = L::mul(aq, L::load(b + k * ldb + q * W));
        }
        for (i = 4 * W; i + 4 * W <= n; i += 4 * W) {
            F::prefetch(a + i);
            for (std::size_t q = 0; q < 4; ++q) {
                const V aq = L::load(a + i + q * W);
                for (std::size_t k = 0; k < K; ++k) acc[k][q] = L::fma(aq, L::load(b + k * ldb + i + q * W), acc[k][q]);
            }
        }
        for (std::size_t k = 0; k < K; ++k) v[k] = L::add(L::add(L::add(acc[k][0], acc[k][1]), acc[k][2]), acc[k][3]);
    } else if (n >= W) {
        const V a0 = L::load(a);
        for (std::size_t k = 0; k < K; ++k) v[k] = L::mul(a0, L::load(b + k * ldb));
        i = W;
    } else {
        for (std::size_t k = 0; k < K; ++k) v[k] = L::zero();
    }
    for (; i + W <= n; i += W) {
        const V ai = L::load(a + i);
        for (std::size_t k = 0; k < K; ++k) v[k] = L::fma(ai, L::load(b + k * ldb + i), v[k]);
    }
    if (i < n) {
        const std::size_t r = n - i;
        const V ai = L::maskz_load(r, a + i);
        for (std::size_t k = 0; k < K; ++k)
            out[k] = F::halve(v[k]) + F::halve(L::fma(ai, L::maskz_load(r, b + k * ldb + i), L::zero()));
    } else {
        for (std::size_t k = 0; k < K; ++k) out[k] = F::halve(v[k]) + 0.0;
    }
}

// out[k] = dot(a, b + k·ldb, n) for k < count, K at a time (K accumulator sets fit the form's
// registers), the rest one by one.
template <class F, std::size_t K>
void dots(const double* a, const double* b, std::size_t ldb, std::size_t n, std::size_t count, double* out) {
    std::size_t k = 0;
    for (; k + K <= count; k += K) dot_group<F, K>(a, b + k * ldb, ldb, n, out + k);
    for (; k < count; ++k) dot_group<F, 1>(a, b + k * ldb, ldb, n, out + k);
}

}  // namespace sabrik::dots_detail

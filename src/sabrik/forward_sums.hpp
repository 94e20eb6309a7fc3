// The body of `forward_sums`, written once over a vector form's lane traits `L` (load, store, set1,
// mul, add, sub, zero, maskz_load, mask_store; W lanes of double). Included only by the form files.
//
// Order (the contract of every form): for each row k = 1..w−1 and column j, s := +0.0; for l = 0..k−1
// in ascending order s := s + c[k·ldc + l]·u[l·ldu + j] (the product rounded, then the sum);
// finally u[k·ldu + j] := u[k·ldu + j] − s. Row k reads rows l < k after their own update, so the
// rows are finished in ascending order; columns are independent and go W lanes at a time.
#pragma once

#include <cstddef>

namespace sabrik::forward_sums_detail {

// Columns [j, j + NV·W) (the last vector masked to `tail` lanes when tail ≠ 0) of all rows, two rows
// per pass: both take the products of the rows above them with shared loads, then the first is
// finished and the second takes its product with it.
template <class L, std::size_t NV>
void column_block(const double* c, std::size_t ldc, double* u, std::size_t ldu, std::size_t w, std::size_t tail) {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    const auto load = [&](const double* p, std::size_t v) {
        return tail != 0 && v == NV - 1 ? L::maskz_load(tail, p + v * W) : L::load(p + v * W);
    };
    const auto store = [&](double* p, std::size_t v, V x) {
        if (tail != 0 && v == NV - 1)
            L::mask_store(tail, p + v * W, x);
        else
            L::store(p + v * W, x);
    };
    std::size_t k = 1;
    for (; k + 1 < w; k += 2) {
        V s0[NV], s1[NV];
        for (std::size_t v = 0; v < NV; ++v) s0[v] = s1[v] = L::zero();
        const double* c0 = c + k * ldc;
        const double* c1 = c0 + ldc;
        for (std::size_t l = 0; l < k; ++l) {
            const V a0 = L::set1(c0[l]), a1 = L::set1(c1[l]);
            const double* ul = u + l * ldu;
            for (std::size_t v = 0; v < NV; ++v) {
                const V x = load(ul, v);
                s0[v] = L::add(s0[v], L::mul(a0, x));
                s1[v] = L::add(s1[v], L::mul(a1, x));
            }
        }
        double* u0 = u + k * ldu;
        double* u1 = u0 + ldu;
        const V a1 = L::set1(c1[k]);
        for (std::size_t v = 0; v < NV; ++v) {
            const V x = L::sub(load(u0, v), s0[v]);
            store(u0, v, x);
            store(u1, v, L::sub(load(u1, v), L::add(s1[v], L::mul(a1, x))));
        }
    }
    if (k < w) {
        V s[NV];
        for (std::size_t v = 0; v < NV; ++v) s[v] = L::zero();
        const double* ck = c + k * ldc;
        for (std::size_t l = 0; l < k; ++l) {
            const V a = L::set1(ck[l]);
            for (std::size_t v = 0; v < NV; ++v) s[v] = L::add(s[v], L::mul(a, load(u + l * ldu, v)));
        }
        double* uk = u + k * ldu;
        for (std::size_t v = 0; v < NV; ++v) store(uk, v, L::sub(load(uk, v), s[v]));
    }
}

template <class L>
void forward_sums(const double* c, std::size_t ldc, double* u, std::size_t ldu, std::size_t w, std::size_t n) {
    constexpr std::size_t W = L::W;
    constexpr std::size_t NV = 4;
    std::size_t j = 0;
    for (; j + NV * W <= n; j += NV * W) column_block<L, NV>(c, ldc, u + j, ldu, w, 0);
    for (; j + W <= n; j += W) column_block<L, 1>(c, ldc, u + j, ldu, w, 0);
    if (j < n) column_block<L, 1>(c, ldc, u + j, ldu, w, n - j);
}

}  // namespace sabrik::forward_sums_detail

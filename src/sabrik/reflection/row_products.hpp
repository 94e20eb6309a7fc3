// The dot products and axpys of several rows at once for the vector forms of the reflector kernels
// (reflect_rows_body.hpp and reflector_body.hpp), written once over a lane type L (V, W, load,
// store, maskz_load / mask_store of the first r lanes, set1, zero, add, mul, fma, halve). Each row
// gets exactly the operations of the form's own `dot` and `axpy` kernels (vector_ops); several rows
// only share the loads of the vector they are multiplied with.
#pragma once

#include <cstddef>

namespace sabrik::reflection {

// The dot products of R rows with v over n entries, in the order of the form's `dot` kernel: with
// n ≥ 4W, four accumulators start as the products of the first 4W entries and take every further
// whole block of 4W by fused steps, folded ((acc0 + acc1) + acc2) + acc3; otherwise the first whole
// vector (if any) is a plain product; the remaining whole vectors are fused into the fold; the
// lanes are halved down (L::halve); the last n mod W products are fused into +0.0 in a zero-filled
// masked vector, halved, and added last (+0.0 is added when there is no partial vector). Row
// entries come from `row_vec(q, i)` and `row_tail(q, i, r)`, which may update them on the way;
// for each i they are asked for row after row, q = 0 first.
template <class L, std::size_t R, class RowVec, class RowTail>
inline void dot_rows(const double* v, std::size_t n, RowVec&& row_vec, RowTail&& row_tail, double* out) noexcept {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    std::size_t i = 0;
    V fold[R];
    for (std::size_t q = 0; q < R; ++q) fold[q] = L::zero();
    if (n >= 4 * W) {
        V acc[R][4];
        for (std::size_t u = 0; u < 4; ++u) {
            const V b = L::load(v + u * W);
            for (std::size_t q = 0; q < R; ++q) acc[q][u] = L::mul(row_vec(q, u * W), b);
        }
        for (i = 4 * W; i + 4 * W <= n; i += 4 * W)
            for (std::size_t u = 0; u < 4; ++u) {
                const V b = L::load(v + i + u * W);
                for (std::size_t q = 0; q < R; ++q) acc[q][u] = L::fma(row_vec(q, i + u * W), b, acc[q][u]);
            }
        for (std::size_t q = 0; q < R; ++q)
            fold[q] = L::add(L::add(L::add(acc[q][0], acc[q][1]), acc[q][2]), acc[q][3]);
    } else if (n >= W) {
        const V b = L::load(v);
        for (std::size_t q = 0; q < R; ++q) fold[q] = L::mul(row_vec(q, 0), b);
        i = W;
    }
    for (; i + W <= n; i += W) {
        const V b = L::load(v + i);
        for (std::size_t q = 0; q < R; ++q) fold[q] = L::fma(row_vec(q, i), b, fold[q]);
    }
    for (std::size_t q = 0; q < R; ++q) out[q] = L::halve(fold[q]);
    if (i < n) {
        const std::size_t r = n - i;
        const V b = L::maskz_load(r, v + i);
        for (std::size_t q = 0; q < R; ++q) out[q] = out[q] + L::halve(L::fma(row_tail(q, i, r), b, L::zero()));
    } else {
        for (std::size_t q = 0; q < R; ++q) out[q] = out[q] + 0.0;
    }
}

// The dot products of the R rows a[q][0..n) with b[0..n), read as they are.
template <class L, std::size_t R>
inline void dot_rows(double* const* a, const double* b, std::size_t n, double* out) noexcept {
    const double* row[R];
    for (std::size_t q = 0; q < R; ++q) row[q] = a[q];
    dot_rows<L, R>(
        b, n, [&](std::size_t q, std::size_t i) { return L::load(row[q] + i); },
        [&](std::size_t q, std::size_t i, std::size_t r) { return L::maskz_load(r, row[q] + i); }, out);
}

// a[q][0..n) = fma(alpha[q], x[0..n), a[q][0..n)) for the R rows, one fused multiply-add per entry
// (the `axpy` kernel's arithmetic).
template <class L, std::size_t R>
inline void axpy_rows(const double* alpha, const double* x, double* const* a, std::size_t n) noexcept {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    V va[R];
    for (std::size_t q = 0; q < R; ++q) va[q] = L::set1(alpha[q]);
    // The row pointers in locals: read through `a` they would be read again after every store to
    // a row, which might have changed them.
    double* row[R];
    for (std::size_t q = 0; q < R; ++q) row[q] = a[q];
    std::size_t i = 0;
    for (; i + W <= n; i += W) {
        const V xi = L::load(x + i);
        for (std::size_t q = 0; q < R; ++q) L::store(row[q] + i, L::fma(va[q], xi, L::load(row[q] + i)));
    }
    if (i < n) {
        const std::size_t r = n - i;
        const V xi = L::maskz_load(r, x + i);
        for (std::size_t q = 0; q < R; ++q)
            L::mask_store(r, row[q] + i, L::fma(va[q], xi, L::maskz_load(r, row[q] + i)));
    }
}

}  // namespace sabrik::reflection

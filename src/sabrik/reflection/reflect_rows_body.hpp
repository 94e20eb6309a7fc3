// The row loop of `reflect_rows` for the two vector forms, written once over a lane-traits type
// `L` (vector type V, width W, loads, zero-filled masked loads and stores of the first r lanes,
// broadcast, mul, add, fma, the halving sum). Included by the two vector form files only, each
// with its own flags and traits; everything here is a template in an unnamed namespace.
//
// The dot follows the vector forms' dot kernel to the operation: with n entries, four
// accumulators take the products of the first block of 4W and then one fused multiply-add per
// block of 4W, folded ((acc0 + acc1) + acc2) + acc3 (a single accumulator from the first W
// products when n < 4W); whole vectors of W are fused into the fold; its lanes are summed by
// halving; a partial last vector is one zero-filled masked vector fused into +0.0 and summed by
// halving; the result is main + tail (tail = +0.0 without a partial vector).
//
// Assumptions: sizes were checked by reflect_rows_fit; masked loads and stores never touch the
// lanes they leave out.
#pragma once

#include <cstddef>

#include "sabrik/reflection/reflect_rows.hpp"

namespace sabrik {
namespace {

// t[k] = dot(a[k][0..n), b[0..n)) for the R rows a[k], each in the dot kernel's order.
template <class L, std::size_t R>
inline void dot_rows(double* const* a, const double* b, std::size_t n, double* t) {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    V v[R];
    for (std::size_t k = 0; k < R; ++k) v[k] = L::zero();
    std::size_t i = 0;
    if (n >= 4 * W) {
        V acc[R][4];
        for (std::size_t j = 0; j < 4; ++j) {
            const V bj = L::load(b + j * W);
            for (std::size_t k = 0; k < R; ++k) acc[k][j] = L::mul(L::load(a[k] + j * W), bj);
        }
        for (i = 4 * W; i + 4 * W <= n; i += 4 * W) {
            for (std::size_t j = 0; j < 4; ++j) {
                const V bj = L::load(b + i + j * W);
                for (std::size_t k = 0; k < R; ++k) acc[k][j] = L::fma(L::load(a[k] + i + j * W), bj, acc[k][j]);
            }
        }
        for (std::size_t k = 0; k < R; ++k) v[k] = L::add(L::add(L::add(acc[k][0], acc[k][1]), acc[k][2]), acc[k][3]);
    } else if (n >= W) {
        const V b0 = L::load(b);
        for (std::size_t k = 0; k < R; ++k) v[k] = L::mul(L::load(a[k]), b0);
        i = W;
    }
    for (; i + W <= n; i += W) {
        const V bi = L::load(b + i);
        for (std::size_t k = 0; k < R; ++k) v[k] = L::fma(L::load(a[k] + i), bi, v[k]);
    }
    for (std::size_t k = 0; k < R; ++k) t[k] = L::halve(v[k]);
    if (i < n) {
        const std::size_t r = n - i;
        const V bt = L::maskz_load(r, b + i);
        for (std::size_t k = 0; k < R; ++k) t[k] = t[k] + L::halve(L::fma(L::maskz_load(r, a[k] + i), bt, L::zero()));
    } else {
        for (std::size_t k = 0; k < R; ++k) t[k] = t[k] + 0.0;
    }
}

// a[k][0..n) += alpha[k]·x[0..n), one fused multiply-add per entry.
template <class L, std::size_t R>
inline void axpy_rows(const double* alpha, const double* x, double* const* a, std::size_t n) {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    V va[R];
    for (std::size_t k = 0; k < R; ++k) va[k] = L::set1(alpha[k]);
    std::size_t i = 0;
    for (; i + W <= n; i += W) {
        const V xi = L::load(x + i);
        for (std::size_t k = 0; k < R; ++k) L::store(a[k] + i, L::fma(va[k], xi, L::load(a[k] + i)));
    }
    if (i < n) {
        const std::size_t r = n - i;
        const V xi = L::maskz_load(r, x + i);
        for (std::size_t k = 0; k < R; ++k) L::mask_store(r, a[k] + i, L::fma(va[k], xi, L::maskz_load(r, a[k] + i)));
    }
}

template <class L, std::size_t R>
inline void reflect_row_group(std::span<const RowReflector> reflectors, double* const* rows, std::size_t len) {
    for (const RowReflector& h : reflectors) {
        const std::size_t s = h.start;
        double* seg[R];
        for (std::size_t k = 0; k < R; ++k) seg[k] = rows[k] + s;
        double t[R], alpha[R];
        dot_rows<L, R>(seg, h.v + s, len - s, t);
        for (std::size_t k = 0; k < R; ++k) alpha[k] = -(t[k] * h.tau);
        axpy_rows<L, R>(alpha, h.v + s, seg, len - s);
    }
}

template <class L>
ReflectStatus checked_reflect_rows(std::span<const RowReflector> reflectors, std::span<double> data, std::size_t rows,
                                   std::size_t stride, std::size_t len) {
    if (!reflect_rows_fit(reflectors, data.size(), rows, stride, len))
        return std::unexpected(ReflectError::SizesRefused);
    double* base = data.data();
    std::size_t r = 0;
    for (; r + 2 <= rows; r += 2) {
        double* pair[2] = {base + r * stride, base + (r + 1) * stride};
        reflect_row_group<L, 2>(reflectors, pair, len);
    }
    if (r < rows) {
        double* one[1] = {base + r * stride};
        reflect_row_group<L, 1>(reflectors, one, len);
    }
    return {};
}

}  // namespace
}  // namespace sabrik

// The loop structure of the two vector forms of `gemv` and `gemv_transpose`, written once over a
// lane-traits type `L` (vector type V, width W, loads, masked loads and stores of the first r
// lanes, fused multiply-add, halving sum). Only gemv_avx512.cpp and gemv_avx2.cpp include it, each
// with its own flags and its own traits; everything here is a template in an unnamed namespace,
// so each translation unit keeps its own copy.
//
// Assumptions: sizes were checked by gemv_sizes_fit; masked loads never touch the lanes they leave
// out, so no element past a row's `cols` entries, past x or past y is read or written.
#pragma once

#include <cstddef>

#include "sabrik/gemv/gemv.hpp"

namespace sabrik {
namespace {

// Rows i..i+R−1 of y += A·x: one accumulator per row, lanes in the order of the contract. Two
// vectors per step share the loads of x; each accumulator still takes its columns in ascending
// order.
template <class L, std::size_t R>
inline void gemv_row_block(const double* a, std::size_t stride, const double* x, double* y, std::size_t cols) {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    V acc[R];
    for (std::size_t r = 0; r < R; ++r) acc[r] = L::zero();
    std::size_t j = 0;
    for (; j + 2 * W <= cols; j += 2 * W) {
        const V x0 = L::load(x + j);
        const V x1 = L::load(x + j + W);
        for (std::size_t r = 0; r < R; ++r) acc[r] = L::fma(L::load(a + r * stride + j), x0, acc[r]);
        for (std::size_t r = 0; r < R; ++r) acc[r] = L::fma(L::load(a + r * stride + j + W), x1, acc[r]);
    }
    if (j + W <= cols) {
        const V x0 = L::load(x + j);
        for (std::size_t r = 0; r < R; ++r) acc[r] = L::fma(L::load(a + r * stride + j), x0, acc[r]);
        j += W;
    }
    if (j < cols) {
        const std::size_t rest = cols - j;
        const V x0 = L::maskz_load(rest, x + j);
        for (std::size_t r = 0; r < R; ++r) acc[r] = L::fma(L::maskz_load(rest, a + r * stride + j), x0, acc[r]);
    }
    for (std::size_t r = 0; r < R; ++r) y[r] = L::halve(acc[r]) + y[r];
}

template <class L>
void gemv_body(const double* a, const double* x, double* y, std::size_t rows, std::size_t cols, std::size_t stride) {
    std::size_t i = 0;
    for (; i + 4 <= rows; i += 4) gemv_row_block<L, 4>(a + i * stride, stride, x, y + i, cols);
    for (; i < rows; ++i) gemv_row_block<L, 1>(a + i * stride, stride, x, y + i, cols);
}

// y[j..j+W) += Σ_i x[i]·A[i, j..j+W), rows R at a time: each y lane takes its rows in ascending i.
template <class L>
inline typename L::V transpose_column_vector(const double* a, std::size_t stride, const double* x, std::size_t rows,
                                             typename L::V acc) {
    std::size_t i = 0;
    for (; i + 4 <= rows; i += 4) {
        acc = L::fma(L::set1(x[i]), L::load(a + i * stride), acc);
        acc = L::fma(L::set1(x[i + 1]), L::load(a + (i + 1) * stride), acc);
        acc = L::fma(L::set1(x[i + 2]), L::load(a + (i + 2) * stride), acc);
        acc = L::fma(L::set1(x[i + 3]), L::load(a + (i + 3) * stride), acc);
    }
    for (; i < rows; ++i) acc = L::fma(L::set1(x[i]), L::load(a + i * stride), acc);
    return acc;
}

template <class L>
void gemv_transpose_body(const double* a, const double* x, double* y, std::size_t rows, std::size_t cols,
                         std::size_t stride) {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    std::size_t j = 0;
    // Four vectors of y stay in registers while the rows stream past, two rows per step.
    for (; j + 4 * W <= cols; j += 4 * W) {
        V acc[4];
        for (std::size_t k = 0; k < 4; ++k) acc[k] = L::load(y + j + k * W);
        std::size_t i = 0;
        for (; i + 2 <= rows; i += 2) {
            const V x0 = L::set1(x[i]);
            const V x1 = L::set1(x[i + 1]);
            const double* a0 = a + i * stride + j;
            const double* a1 = a0 + stride;
            for (std::size_t k = 0; k < 4; ++k) acc[k] = L::fma(x0, L::load(a0 + k * W), acc[k]);
            for (std::size_t k = 0; k < 4; ++k) acc[k] = L::fma(x1, L::load(a1 + k * W), acc[k]);
        }
        if (i < rows) {
            const V x0 = L::set1(x[i]);
            const double* a0 = a + i * stride + j;
            for (std::size_t k = 0; k < 4; ++k) acc[k] = L::fma(x0, L::load(a0 + k * W), acc[k]);
        }
        for (std::size_t k = 0; k < 4; ++k) L::store(y + j + k * W, acc[k]);
    }
    for (; j + W <= cols; j += W) L::store(y + j, transpose_column_vector<L>(a + j, stride, x, rows, L::load(y + j)));
    if (j < cols) {
        const std::size_t rest = cols - j;
        V acc = L::maskz_load(rest, y + j);
        for (std::size_t i = 0; i < rows; ++i)
            acc = L::fma(L::set1(x[i]), L::maskz_load(rest, a + i * stride + j), acc);
        L::mask_store(rest, y + j, acc);
    }
}

template <class L>
GemvStatus checked_gemv(std::span<const double> a, std::span<const double> x, std::span<double> y, std::size_t rows,
                        std::size_t cols, std::size_t stride) {
    if (!gemv_sizes_fit(a.size(), x.size(), y.size(), rows, cols, stride, false))
        return std::unexpected(GemvError::SizesRefused);
    if (rows != 0 && cols != 0) gemv_body<L>(a.data(), x.data(), y.data(), rows, cols, stride);
    return {};
}

template <class L>
GemvStatus checked_gemv_transpose(std::span<const double> a, std::span<const double> x, std::span<double> y,
                                  std::size_t rows, std::size_t cols, std::size_t stride) {
    if (!gemv_sizes_fit(a.size(), x.size(), y.size(), rows, cols, stride, true))
        return std::unexpected(GemvError::SizesRefused);
    if (rows != 0 && cols != 0) gemv_transpose_body<L>(a.data(), x.data(), y.data(), rows, cols, stride);
    return {};
}

}  // namespace
}  // namespace sabrik

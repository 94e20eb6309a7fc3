// The loop structure of the two vector forms of `gemv` and `gemv_transpose`, written once over a
// lane-traits type `L` (vector type V, width W, loads, masked loads and stores of the first r
// lanes, fused multiply-add, halving sum). Only gemv_avx512.cpp and gemv_avx2.cpp include it, each
// with its own flags and its own traits; everything here is a template in an unnamed namespace,
// so each translation unit keeps its own copy.
//
// Assumptions: sizes were checked by gemv_sizes_fit; masked loads never touch the lanes they leave
// out, so no element past a row's `cols` entries, past x or past y is read or written.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "sabrik/gemv/gemv.hpp"

namespace sabrik {
namespace {

// Calls f(std::integral_constant<std::size_t, U>{}) with U = count for counts 1..MAX−1 and U = MAX
// for every other count: a run-time count of vectors turned into a template argument, so the
// chunk it picks keeps its vectors in registers.
template <std::size_t MAX, class F, std::size_t... U>
inline void with_count_of(std::size_t count, F&& f, std::index_sequence<U...>) {
    const bool done = ((count == U + 1 ? (f(std::integral_constant<std::size_t, U + 1>{}), true) : false) || ...);
    if (!done) f(std::integral_constant<std::size_t, MAX>{});
}
template <std::size_t MAX, class F>
inline void with_count(std::size_t count, F&& f) {
    with_count_of<MAX>(count, f, std::make_index_sequence<MAX - 1>{});
}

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

// One chunk of values_left: rows 1 + i0 … of every column against VC vectors of y (the last
// one holding `tail` lanes when TAIL), which stay in registers with the matching vectors of z
// while the columns stream past; an updated entry is multiplied into y while it is in a register.
// LEFT and RIGHT say whether w and x are given; as template arguments they leave no test in the
// column loop, so the compiler keeps zv and acc in registers (as run-time tests, it kept them on
// the stack and every update of acc went through memory).
template <class L, std::size_t VC, bool LEFT, bool RIGHT, bool TAIL>
inline void values_left_chunk(double* a, std::size_t cols, std::size_t stride, std::size_t i0, std::size_t tail,
                              const double* w, const double* z, const double* x, double* y) {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    V zv[VC], acc[VC];
    for (std::size_t k = 0; k < VC; ++k) {
        const bool part = TAIL && k + 1 == VC;
        if constexpr (LEFT) zv[k] = part ? L::maskz_load(tail, z + 1 + i0 + k * W) : L::load(z + 1 + i0 + k * W);
        if constexpr (RIGHT) acc[k] = part ? L::maskz_load(tail, y + i0 + k * W) : L::load(y + i0 + k * W);
    }
    for (std::size_t t = 0; t < cols; ++t) {
        double* col = a + t * stride + 1 + i0;
        V wt{}, xt{};
        if constexpr (LEFT) wt = L::set1(w[t]);
        if constexpr (RIGHT) xt = L::set1(x[t]);
        for (std::size_t k = 0; k < VC; ++k) {
            const bool part = TAIL && k + 1 == VC;
            V c = part ? L::maskz_load(tail, col + k * W) : L::load(col + k * W);
            if constexpr (LEFT) {
                c = L::fma(wt, zv[k], c);
                if (part)
                    L::mask_store(tail, col + k * W, c);
                else
                    L::store(col + k * W, c);
            }
            if constexpr (RIGHT) acc[k] = L::fma(xt, c, acc[k]);
        }
    }
    if constexpr (RIGHT)
        for (std::size_t k = 0; k < VC; ++k) {
            if (TAIL && k + 1 == VC)
                L::mask_store(tail, y + i0 + k * W, acc[k]);
            else
                L::store(y + i0 + k * W, acc[k]);
        }
}

// The chunks of values_left below row 0 for one choice of the given vectors.
template <class L, bool LEFT, bool RIGHT>
void values_left_rows(double* a, std::size_t cols, std::size_t below, std::size_t stride, const double* w,
                      const double* z, const double* x, double* y) {
    constexpr std::size_t W = L::W;
    std::size_t i0 = 0;
    for (; i0 + 4 * W <= below; i0 += 4 * W)
        values_left_chunk<L, 4, LEFT, RIGHT, false>(a, cols, stride, i0, 0, w, z, x, y);
    const std::size_t rest = below - i0;
    if (rest == 0) return;
    const std::size_t tail = rest % W;
    const std::size_t vectors = (rest + W - 1) / W;
    if (tail == 0) {
        with_count<3>(vectors, [&](auto u) {
            values_left_chunk<L, decltype(u)::value, LEFT, RIGHT, false>(a, cols, stride, i0, 0, w, z, x, y);
        });
        return;
    }
    with_count<4>(vectors, [&](auto u) {
        values_left_chunk<L, decltype(u)::value, LEFT, RIGHT, true>(a, cols, stride, i0, tail, w, z, x, y);
    });
}

// values_left (gemv.hpp) in chunks of up to four vectors of y; row 0 of each column (above
// y) is updated first.
template <class L>
void values_left_body(double* a, std::size_t cols, std::size_t len, std::size_t stride, const double* w,
                      const double* z, const double* x, double* y) {
    if (len == 0) return;
    // One fused multiply-add per column, the lane operation of the vectors (both vector forms are
    // compiled with FMA, so this is the processor's scalar fused instruction).
    if (w != nullptr) {
        const double z0 = z[0];
        for (std::size_t t = 0; t < cols; ++t) {
            double* col = a + t * stride;
            col[0] = std::fma(w[t], z0, col[0]);
        }
    }
    const std::size_t below = len - 1;
    if (w != nullptr && x != nullptr)
        values_left_rows<L, true, true>(a, cols, below, stride, w, z, x, y);
    else if (w != nullptr)
        values_left_rows<L, true, false>(a, cols, below, stride, w, z, x, y);
    else if (x != nullptr)
        values_left_rows<L, false, true>(a, cols, below, stride, w, z, x, y);
}

template <class L, std::size_t R>
inline void values_right_columns(double* a, std::size_t len, std::size_t stride, const double* x, const double* u,
                                 const double* z, double* y) {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    const std::size_t whole = len / W * W, tail = len - whole;
    V xt[R], acc[R];
    for (std::size_t r = 0; r < R; ++r) {
        xt[r] = L::set1(x[r]);
        acc[r] = L::zero();
    }
    for (std::size_t i = 0; i < whole; i += W) {
        const V ui = L::load(u + i);
        const V zi = z != nullptr ? L::load(z + i) : L::zero();
        for (std::size_t r = 0; r < R; ++r) {
            double* col = a + r * stride + i;
            const V c = L::fma(xt[r], ui, L::load(col));
            L::store(col, c);
            if (z != nullptr) acc[r] = L::fma(c, zi, acc[r]);
        }
    }
    if (tail != 0) {
        const V ui = L::maskz_load(tail, u + whole);
        const V zi = z != nullptr ? L::maskz_load(tail, z + whole) : L::zero();
        for (std::size_t r = 0; r < R; ++r) {
            double* col = a + r * stride + whole;
            const V c = L::fma(xt[r], ui, L::maskz_load(tail, col));
            L::mask_store(tail, col, c);
            if (z != nullptr) acc[r] = L::fma(c, zi, acc[r]);
        }
    }
    if (z != nullptr && len != 0)
        for (std::size_t r = 0; r < R; ++r) y[r] = L::halve(acc[r]) + y[r];
}

// values_right (gemv.hpp): each column's update, and its product with z in gemv's row order
// (one accumulator over the whole vectors in ascending order, the zero-filled last vector fused
// into it, halved, added to y[t]) from the updated entries while they are in registers; four
// columns at a time, sharing the loads of u and z.
template <class L>
void values_right_body(double* a, std::size_t cols, std::size_t len, std::size_t stride, const double* x,
                       const double* u, const double* z, double* y) {
    std::size_t t = 0;
    for (; t + 4 <= cols; t += 4)
        values_right_columns<L, 4>(a + t * stride, len, stride, x + t, u, z, z != nullptr ? y + t : nullptr);
    for (; t < cols; ++t)
        values_right_columns<L, 1>(a + t * stride, len, stride, x + t, u, z, z != nullptr ? y + t : nullptr);
}

// One chunk of values_product_next: rows 1 + i0 … of every column against VC vectors of p (the
// last one of `tail` lanes when TAIL), then the chunk's entries of y and of column 0, and their
// terms of the generator's sums, in index order.
template <class L, std::size_t VC, bool TAIL>
inline void values_product_chunk(double* a, std::size_t cols, std::size_t stride, std::size_t i0, std::size_t tail,
                                 const double* x, double scale, double* y, typename L::V& largest, double& sigma) {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    V acc[VC];
    for (std::size_t k = 0; k < VC; ++k) acc[k] = L::zero();
    for (std::size_t t = 0; t < cols; ++t) {
        const double* col = a + t * stride + 1 + i0;
        const V xt = L::set1(x[t]);
        for (std::size_t k = 0; k < VC; ++k) {
            const V c = TAIL && k + 1 == VC ? L::maskz_load(tail, col + k * W) : L::load(col + k * W);
            acc[k] = L::fma(xt, c, acc[k]);
        }
    }
    const V sv = L::set1(scale), x0 = L::set1(x[0]);
    double* col0 = a + 1 + i0;
    for (std::size_t k = 0; k < VC; ++k) {
        const bool part = TAIL && k + 1 == VC;
        const V yk = L::mul(sv, acc[k]);
        const V v = L::fma(x0, yk, part ? L::maskz_load(tail, col0 + k * W) : L::load(col0 + k * W));
        if (part) {
            L::mask_store(tail, y + i0 + k * W, yk);
            L::mask_store(tail, col0 + k * W, v);
        } else {
            L::store(y + i0 + k * W, yk);
            L::store(col0 + k * W, v);
        }
        // Zero-filled lanes have magnitude +0.0, which leaves the maximum as it is.
        largest = L::max(L::abs(v), largest);
        alignas(64) double squares[W];
        L::store(squares, L::mul(v, v));
        const std::size_t lanes = part ? tail : W;
        for (std::size_t l = i0 + k == 0 ? 1 : 0; l < lanes; ++l) sigma = sigma + squares[l];
    }
}

template <class L, bool TAIL>
void values_product_vectors(std::size_t vectors, double* a, std::size_t cols, std::size_t stride, std::size_t i0,
                            std::size_t tail, const double* x, double scale, double* y, typename L::V& largest,
                            double& sigma) {
    with_count<8>(vectors, [&](auto u) {
        values_product_chunk<L, decltype(u)::value, TAIL>(a, cols, stride, i0, tail, x, scale, y, largest, sigma);
    });
}

template <class L>
void values_product_body(double* a, std::size_t cols, std::size_t below, std::size_t stride, const double* x,
                         double scale, double* y, GeneratorSums& sums) {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    V largest = L::zero();
    double sigma = 0.0;
    // Chunks of eight vectors: eight independent chains of fused multiply-adds per column.
    std::size_t i0 = 0;
    for (; i0 + 8 * W <= below; i0 += 8 * W)
        values_product_chunk<L, 8, false>(a, cols, stride, i0, 0, x, scale, y, largest, sigma);
    const std::size_t rest = below - i0;
    if (rest != 0) {
        const std::size_t tail = rest % W;
        const std::size_t vectors = (rest + W - 1) / W;
        if (tail == 0)
            values_product_vectors<L, false>(vectors, a, cols, stride, i0, 0, x, scale, y, largest, sigma);
        else
            values_product_vectors<L, true>(vectors, a, cols, stride, i0, tail, x, scale, y, largest, sigma);
    }
    alignas(64) double lanes[W];
    L::store(lanes, largest);
    double most = 0.0;
    for (std::size_t l = 0; l < W; ++l) most = std::max(most, lanes[l]);
    sums = {most, sigma};
}

// Entry t of the row that values_right_left passes on, and its terms of the generator's sums.
inline void add_generator_term(double rt, std::size_t t, double* r, GeneratorSums& sums) {
    r[t] = rt;
    sums.largest = std::max(sums.largest, std::fabs(rt));
    if (t != 0) sums.sigma = sums.sigma + rt * rt;
}

// The first half of values_right_left on one column of NV vectors: its right update into c and
// its product with z into acc.
template <class L, std::size_t NV, bool TAIL>
[[gnu::always_inline]] inline void right_update_product(const double* col, double xt_scalar, const double* u,
                                                        const typename L::V* zv, std::size_t tail, typename L::V* c,
                                                        typename L::V& acc) {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    const V xt = L::set1(xt_scalar);
    acc = L::zero();
    for (std::size_t k = 0; k < NV; ++k) {
        const bool part = TAIL && k + 1 == NV;
        const V uk = part ? L::maskz_load(tail, u + k * W) : L::load(u + k * W);
        c[k] = L::fma(xt, uk, part ? L::maskz_load(tail, col + k * W) : L::load(col + k * W));
        acc = L::fma(c[k], zv[k], acc);
    }
}

// values_right_left (gemv.hpp) for columns of NV vectors, the last one of `tail` lanes when TAIL:
// z stays in registers for all columns, and each column's vectors stay in registers from the
// right update through the product to the left update, so each entry is loaded and stored once.
// The column's left update waits for its whole product, so the loop runs one column ahead: the
// next column's update and product are issued before this column's left update.
template <class L, std::size_t NV, bool TAIL>
void values_right_left_registers(double* a, std::size_t cols, std::size_t stride, std::size_t tail, const double* x,
                                 const double* u, const double* z, double scale, double* r, GeneratorSums& sums) {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    V zv[NV];
    for (std::size_t k = 0; k < NV; ++k)
        zv[k] = TAIL && k + 1 == NV ? L::maskz_load(tail, z + k * W) : L::load(z + k * W);
    GeneratorSums local = sums;
    V c[NV], next[NV];
    V acc, next_acc = L::zero();
    for (std::size_t k = 0; k < NV; ++k) next[k] = L::zero();
    right_update_product<L, NV, TAIL>(a, x[0], u, zv, tail, c, acc);
    for (std::size_t t = 0; t < cols; ++t) {
        double* col = a + t * stride;
        if (t + 1 < cols) right_update_product<L, NV, TAIL>(col + stride, x[t + 1], u, zv, tail, next, next_acc);
        const V wv = L::set1(scale * (L::halve(acc) + 0.0));
        for (std::size_t k = 0; k < NV; ++k) {
            c[k] = L::fma(wv, zv[k], c[k]);
            if (TAIL && k + 1 == NV)
                L::mask_store(tail, col + k * W, c[k]);
            else
                L::store(col + k * W, c[k]);
        }
        add_generator_term(L::first(c[0]), t, r, local);
        for (std::size_t k = 0; k < NV; ++k) c[k] = next[k];
        acc = next_acc;
    }
    sums = local;
}

// values_right_left for longer columns: four columns at a time through values_right's update and
// product (four independent chains of the product), into a zeroed y so that each product comes
// out as p + 0.0, then each of the four columns' left update.
template <class L>
void values_right_left_long(double* a, std::size_t cols, std::size_t len, std::size_t stride, const double* x,
                            const double* u, const double* z, double scale, double* r, GeneratorSums& sums) {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    const std::size_t whole = len / W * W, tail = len - whole;
    GeneratorSums local = sums;
    for (std::size_t t = 0; t < cols;) {
        const std::size_t group = cols - t >= 4 ? 4 : 1;
        double product[4] = {0.0, 0.0, 0.0, 0.0};
        if (group == 4)
            values_right_columns<L, 4>(a + t * stride, len, stride, x + t, u, z, product);
        else
            values_right_columns<L, 1>(a + t * stride, len, stride, x + t, u, z, product);
        for (std::size_t g = 0; g < group; ++g, ++t) {
            double* col = a + t * stride;
            const V wv = L::set1(scale * product[g]);
            for (std::size_t i = 0; i < whole; i += W) L::store(col + i, L::fma(wv, L::load(z + i), L::load(col + i)));
            if (tail != 0)
                L::mask_store(tail, col + whole,
                              L::fma(wv, L::maskz_load(tail, z + whole), L::maskz_load(tail, col + whole)));
            add_generator_term(col[0], t, r, local);
        }
    }
    sums = local;
}

template <class L, bool TAIL>
void values_right_left_vectors(double* a, std::size_t cols, std::size_t len, std::size_t stride, std::size_t tail,
                               const double* x, const double* u, const double* z, double scale, double* r,
                               GeneratorSums& sums) {
    constexpr std::size_t W = L::W;
    with_count<8>((len + W - 1) / W, [&](auto v) {
        values_right_left_registers<L, decltype(v)::value, TAIL>(a, cols, stride, tail, x, u, z, scale, r, sums);
    });
}

// Columns of up to a quarter of the form's registers in vectors keep their entries in registers (z,
// this column and the next take three quarters).
template <class L>
void values_right_left_body(double* a, std::size_t cols, std::size_t len, std::size_t stride, const double* x,
                            const double* u, const double* z, double scale, double* r, GeneratorSums& sums) {
    constexpr std::size_t W = L::W;
    if (len > L::REGISTERS / 4 * W) return values_right_left_long<L>(a, cols, len, stride, x, u, z, scale, r, sums);
    const std::size_t tail = len % W;
    if (tail == 0)
        values_right_left_vectors<L, false>(a, cols, len, stride, 0, x, u, z, scale, r, sums);
    else
        values_right_left_vectors<L, true>(a, cols, len, stride, tail, x, u, z, scale, r, sums);
}

template <class L>
GemvStatus checked_values_left(std::span<double> a, std::size_t cols, std::size_t len, std::size_t stride,
                               std::span<const double> w, std::span<const double> z, std::span<const double> x,
                               std::span<double> y) {
    if (!values_left_fits(a.size(), cols, len, stride, w.size(), z.size(), x.size(), y.size()))
        return std::unexpected(GemvError::SizesRefused);
    if (cols != 0)
        values_left_body<L>(a.data(), cols, len, stride, w.empty() ? nullptr : w.data(), z.data(),
                            x.empty() ? nullptr : x.data(), y.data());
    return {};
}

template <class L>
GemvStatus checked_values_right(std::span<double> a, std::size_t cols, std::size_t len, std::size_t stride,
                                std::span<const double> x, std::span<const double> u, std::span<const double> z,
                                std::span<double> y) {
    if (!values_right_fits(a.size(), cols, len, stride, x.size(), u.size(), z.size(), y.size()))
        return std::unexpected(GemvError::SizesRefused);
    if (cols != 0)
        values_right_body<L>(a.data(), cols, len, stride, x.data(), u.data(), z.empty() ? nullptr : z.data(), y.data());
    return {};
}

template <class L>
GemvStatus checked_values_product_next(std::span<double> a, std::size_t cols, std::size_t len, std::size_t stride,
                                       std::span<const double> x, double scale, std::span<double> y,
                                       GeneratorSums& sums) {
    if (!values_product_next_fits(a.size(), cols, len, stride, x.size(), y.size()))
        return std::unexpected(GemvError::SizesRefused);
    sums = {0.0, 0.0};
    if (cols != 0 && len >= 2) values_product_body<L>(a.data(), cols, len - 1, stride, x.data(), scale, y.data(), sums);
    return {};
}

template <class L>
GemvStatus checked_values_right_left(std::span<double> a, std::size_t cols, std::size_t len, std::size_t stride,
                                     std::span<const double> x, std::span<const double> u, std::span<const double> z,
                                     double scale, std::span<double> r, GeneratorSums& sums) {
    if (!values_right_left_fits(a.size(), cols, len, stride, x.size(), u.size(), z.size(), r.size()))
        return std::unexpected(GemvError::SizesRefused);
    sums = {0.0, 0.0};
    if (cols != 0 && len != 0)
        values_right_left_body<L>(a.data(), cols, len, stride, x.data(), u.data(), z.data(), scale, r.data(), sums);
    return {};
}

}  // namespace
}  // namespace sabrik

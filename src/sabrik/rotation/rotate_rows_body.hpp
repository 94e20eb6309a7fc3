// The strip loop of `rotate_rows`, written once over a lane-traits type `L` (vector type V, width
// W, loads and stores, masked loads and stores of the first r lanes, broadcast, mul, add, sub).
// Included by the form files only, each with its own flags and traits; everything here is a
// template in an unnamed namespace, so each translation unit keeps its own copy.
//
// Assumptions: sizes were checked by rotate_rows_fit (p ≠ q below `rows`, every row's `width`
// entries inside the data).
#pragma once

#include <cstddef>

#include "sabrik/rotation/rotate_rows.hpp"

namespace sabrik {
namespace {

// One strip of U vectors per row; the last vector holds `tail` lanes when tail ≠ 0 (a masked
// load and store), all W otherwise. The sequence runs as chains: when the next rotation takes the
// row this one wrote as q for its own p (a sweep: (i, i+1), (i+1, i+2), …) or for its own q (a
// chase: (i+1, i), (i+2, i), …), that row stays in registers; every other row is stored before
// the next load, so memory holds each row that is not carried.
template <class L, std::size_t U>
inline void rotate_strip(const RowRotation* seq, std::size_t count, double* base, std::size_t stride,
                         std::size_t tail) {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    const auto load = [&](std::size_t row, V* out) {
        const double* at = base + row * stride;
        for (std::size_t u = 0; u < U; ++u)
            out[u] = (tail != 0 && u + 1 == U) ? L::maskz_load(tail, at + u * W) : L::load(at + u * W);
    };
    const auto store = [&](std::size_t row, const V* in) {
        double* at = base + row * stride;
        for (std::size_t u = 0; u < U; ++u) {
            if (tail != 0 && u + 1 == U)
                L::mask_store(tail, at + u * W, in[u]);
            else
                L::store(at + u * W, in[u]);
        }
    };
    V x[U], y[U];
    std::size_t k = 0;
    while (k < count) {
        load(seq[k].p, x);
        load(seq[k].q, y);
        for (;;) {
            const RowRotation& r = seq[k];
            const V c = L::set1(r.c), s = L::set1(r.s);
            for (std::size_t u = 0; u < U; ++u) {
                const V xu = x[u], yu = y[u];
                x[u] = L::add(L::mul(c, xu), L::mul(s, yu));
                y[u] = L::sub(L::mul(c, yu), L::mul(s, xu));
            }
            store(r.p, x);
            ++k;
            if (k == count) break;
            if (seq[k].p == r.q) {
                for (std::size_t u = 0; u < U; ++u) x[u] = y[u];
                load(seq[k].q, y);
            } else if (seq[k].q == r.q) {
                load(seq[k].p, x);
            } else {
                break;
            }
        }
        store(seq[k - 1].q, y);
    }
}

// The columns [0, rest) with rest < 4W as one strip of ⌈rest/W⌉ vectors.
template <class L>
inline void rotate_last_strip(const RowRotation* seq, std::size_t count, double* base, std::size_t stride,
                              std::size_t rest) {
    constexpr std::size_t W = L::W;
    const std::size_t tail = rest % W;
    switch ((rest + W - 1) / W) {
        case 1: rotate_strip<L, 1>(seq, count, base, stride, tail); break;
        case 2: rotate_strip<L, 2>(seq, count, base, stride, tail); break;
        case 3: rotate_strip<L, 3>(seq, count, base, stride, tail); break;
        default: rotate_strip<L, 4>(seq, count, base, stride, tail); break;
    }
}

// Strips of 4W columns, or of 8W where `wide` (the rest in narrower strips): a wide strip shares
// each rotation's loads of (p, q, c, s), its broadcasts and its chain decisions among twice the
// columns; every column still meets the same rotations in the same order.
template <class L, bool wide = false>
RotateStatus checked_rotate_rows(std::span<const RowRotation> seq, std::span<double> data, std::size_t rows,
                                 std::size_t stride, std::size_t width) {
    if (!rotate_rows_fit(seq, data.size(), rows, stride, width)) return std::unexpected(RotateError::SizesRefused);
    constexpr std::size_t W = L::W;
    double* base = data.data();
    std::size_t j = 0;
    if constexpr (wide)
        for (; j + 8 * W <= width; j += 8 * W) rotate_strip<L, 8>(seq.data(), seq.size(), base + j, stride, 0);
    for (; j + 4 * W <= width; j += 4 * W) rotate_strip<L, 4>(seq.data(), seq.size(), base + j, stride, 0);
    if (j < width) rotate_last_strip<L>(seq.data(), seq.size(), base + j, stride, width - j);
    return {};
}

}  // namespace
}  // namespace sabrik

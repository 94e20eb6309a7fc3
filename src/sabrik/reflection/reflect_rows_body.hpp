// The row loop of `reflect_rows` for the two vector forms, written once over a lane-traits type
// `L` (lanes_avx2.hpp, lanes_avx512.hpp). Included by the two vector form files only, each with its
// own flags and traits; everything here is a template in an unnamed namespace.
//
// Per row and reflector, the dot and the update are those of the form's `dot` and `axpy` kernels
// (row_products.hpp); several rows go together, sharing the loads of v.
//
// Assumptions: sizes were checked by reflect_rows_fit; masked loads and stores never touch the
// lanes they leave out.
#pragma once

#include <cstddef>

#include "sabrik/reflection/reflect_rows.hpp"
#include "sabrik/reflection/row_products.hpp"

namespace sabrik {
namespace {

// Reflector after reflector over the R rows. Where the next reflector starts no earlier than this
// one, this one's update of the entries from the next one's start on is made as the next one's dot
// asks for them, so that each row vector is loaded once for both: every entry still receives its
// fused multiply-add before the dot reads it, and the dot sums in its own order, so the bits are
// those of an axpy followed by a dot.
template <class L, std::size_t R>
inline void reflect_row_group(std::span<const RowReflector> reflectors, double* const* rows, std::size_t len) {
    using V = typename L::V;
    const std::size_t count = reflectors.size();
    if (count == 0) return;
    double t[R], alpha[R];
    double* seg[R];
    {
        const std::size_t s = reflectors[0].start;
        for (std::size_t k = 0; k < R; ++k) seg[k] = rows[k] + s;
        reflection::dot_rows<L, R>(seg, reflectors[0].v + s, len - s, t);
    }
    for (std::size_t j = 0; j < count; ++j) {
        const RowReflector& h = reflectors[j];
        const std::size_t s = h.start;
        for (std::size_t k = 0; k < R; ++k) alpha[k] = -(t[k] * h.tau);
        for (std::size_t k = 0; k < R; ++k) seg[k] = rows[k] + s;
        if (j + 1 == count || reflectors[j + 1].start < s) {
            reflection::axpy_rows<L, R>(alpha, h.v + s, seg, len - s);
            if (j + 1 == count) break;
            const std::size_t s2 = reflectors[j + 1].start;
            for (std::size_t k = 0; k < R; ++k) seg[k] = rows[k] + s2;
            reflection::dot_rows<L, R>(seg, reflectors[j + 1].v + s2, len - s2, t);
            continue;
        }
        const RowReflector& g = reflectors[j + 1];
        const std::size_t s2 = g.start;
        if (s2 > s) reflection::axpy_rows<L, R>(alpha, h.v + s, seg, s2 - s);
        V a[R];
        double* next[R];
        for (std::size_t k = 0; k < R; ++k) {
            a[k] = L::set1(alpha[k]);
            next[k] = rows[k] + s2;
        }
        const double* hv = h.v + s2;
        // dot_rows asks for the entries at i row after row, q = 0 first: h's vector at i is loaded
        // once for all rows.
        V hv_i = L::zero();
        reflection::dot_rows<L, R>(
            g.v + s2, len - s2,
            [&](std::size_t q, std::size_t i) {
                if (q == 0) hv_i = L::load(hv + i);
                const V x = L::fma(a[q], hv_i, L::load(next[q] + i));
                L::store(next[q] + i, x);
                return x;
            },
            [&](std::size_t q, std::size_t i, std::size_t r) {
                if (q == 0) hv_i = L::maskz_load(r, hv + i);
                const V x = L::fma(a[q], hv_i, L::maskz_load(r, next[q] + i));
                L::mask_store(r, next[q] + i, x);
                return x;
            },
            t);
    }
}

// Rows go in groups of G (the form's choice: as many as its registers hold accumulators for), the
// rest in a pair and a single row; a group only shares the loads of v, so the grouping changes no bit.
template <class L, std::size_t G = 2>
ReflectStatus checked_reflect_rows(std::span<const RowReflector> reflectors, std::span<double> data, std::size_t rows,
                                   std::size_t stride, std::size_t len) {
    static_assert(G == 2 || G == 4);
    if (!reflect_rows_fit(reflectors, data.size(), rows, stride, len))
        return std::unexpected(ReflectError::SizesRefused);
    double* base = data.data();
    std::size_t r = 0;
    if constexpr (G == 4) {
        for (; r + 4 <= rows; r += 4) {
            double* group[4] = {base + r * stride, base + (r + 1) * stride, base + (r + 2) * stride,
                                base + (r + 3) * stride};
            reflect_row_group<L, 4>(reflectors, group, len);
        }
    }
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

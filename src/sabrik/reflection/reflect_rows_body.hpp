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

template <class L, std::size_t R>
inline void reflect_row_group(std::span<const RowReflector> reflectors, double* const* rows, std::size_t len) {
    for (const RowReflector& h : reflectors) {
        const std::size_t s = h.start;
        double* seg[R];
        for (std::size_t k = 0; k < R; ++k) seg[k] = rows[k] + s;
        double t[R], alpha[R];
        reflection::dot_rows<L, R>(seg, h.v + s, len - s, t);
        for (std::size_t k = 0; k < R; ++k) alpha[k] = -(t[k] * h.tau);
        reflection::axpy_rows<L, R>(alpha, h.v + s, seg, len - s);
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

// Materialisation and rearrangement of views: to_dense, into_row_major_vec, permute_axes and the
// tiled transposed copy.
#pragma once

#include <algorithm>
#include <cstring>

#include "ruva/core/array.hpp"
#include "ruva/core/iter.hpp"

namespace ruva {

// The view's elements as an owned row-major buffer of exactly shape-product elements.
template <class T, std::size_t N>
Buffer<T> to_dense(const ArrayView<T, N>& view) {
    if (view.layout.is_empty()) return {};
    auto count = shape_product(view.layout.shape);
    if (!count) stop("layout shape product must fit in usize");
    if (is_c_contiguous(view.ref()) && range_inside(view.layout.offset, *count, view.len))
        return Buffer<T>::copy_of({view.data + view.layout.offset, *count});
    Buffer<T> out = Buffer<T>::uninitialized(*count);
    ElementIter<T, N> it(view);
    T* dst = out.data();
    while (const T* p = it.next()) *dst++ = *p;
    return out;
}

// The array's elements in logical row-major order; the storage itself when it already is.
template <class T, std::size_t N>
Buffer<T> into_row_major_vec(Array<T, N>&& array) {
    const Layout<N>& l = array.layout;
    bool row_major_storage = l.offset == 0;
    if constexpr (N == 1)
        row_major_storage = row_major_storage && (l.shape[0] == 1 || l.strides[0] == 1);
    else
        row_major_storage = row_major_storage && (l.is_empty() || is_c_contiguous(l.ref()));
    if (row_major_storage) {
        auto n = shape_product(l.shape);
        if (n && *n == array.storage.size()) return std::move(array.storage);
    }
    Buffer<T> dense = to_dense(array.view());
    array.storage = Buffer<T>();
    return dense;
}

// Axis permutation of a two-axis layout; moves no data. (1, 0) is the plain transpose.
Result<Layout<2>> permute_axes(const Layout<2>& layout, std::size_t a0, std::size_t a1);

namespace detail {
// out[j·ldo + i] = src[i·c + j] for the r×c row-major src (ldo ≥ r).
template <class T>
void transpose_tiles(const T* src, T* out, std::size_t r, std::size_t c, std::size_t ldo);
template <class T>
void transpose_tiles(const T* src, T* out, std::size_t r, std::size_t c) {
    transpose_tiles(src, out, r, c, r);
}
}

// Owned row-major (c, r) array with out[j][i] = in[i][j], filled in 32x32 tiles.
template <class T>
Result<Array<T, 2>> transposed_copy(const ArrayView<T, 2>& view) {
    const std::size_t r = view.dim(0), c = view.dim(1);
    std::size_t n;
    if (__builtin_mul_overflow(r, c, &n)) return overflow("dense transpose element count");
    Buffer<T> src = to_dense(view);
    if (src.size() != n)
        return storage_error("dense transpose source length " + std::to_string(src.size()) +
                             " does not match expected " + std::to_string(n));
    Buffer<T> out = Buffer<T>::uninitialized(n);
    if (n != 0) detail::transpose_tiles(src.data(), out.data(), r, c);
    auto result = Array<T, 2>::from_shape_vec({c, r}, std::move(out));
    if (!result) stop("logical row-major materialization has matching shape and storage");
    return result;
}

namespace detail {

inline constexpr std::size_t kTransposeTile = 32;

template <class T>
void transpose_tiles(const T* src, T* out, std::size_t r, std::size_t c, std::size_t ldo) {
    constexpr std::size_t B = kTransposeTile;
    if (c == 1) {
        // A single column: the transpose is a plain copy, four elements at a time.
        std::size_t i = 0;
        for (; i + 4 <= r; i += 4) {
            out[i] = src[i];
            out[i + 1] = src[i + 1];
            out[i + 2] = src[i + 2];
            out[i + 3] = src[i + 3];
        }
        for (; i < r; ++i) out[i] = src[i];
        return;
    }
    auto tile = [&](std::size_t i0, std::size_t j0) {
        const std::size_t i1 = std::min(i0 + B, r), j1 = std::min(j0 + B, c);
        for (std::size_t i = i0; i < i1; ++i)
            for (std::size_t j = j0; j < j1; ++j) out[j * ldo + i] = src[i * c + j];
    };
    if (r <= c) {
        for (std::size_t i0 = 0; i0 < r; i0 += B)
            for (std::size_t j0 = 0; j0 < c; j0 += B) tile(i0, j0);
    } else {
        for (std::size_t j0 = 0; j0 < c; j0 += B)
            for (std::size_t i0 = 0; i0 < r; i0 += B) tile(i0, j0);
    }
}

}  // namespace detail
}  // namespace ruva

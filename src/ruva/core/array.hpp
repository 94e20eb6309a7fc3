// Array (owned), ArrayView (read-only borrow) and ArrayViewMut (exclusive writable borrow).
//
// Invariant of every value built here: its layout validates against its storage length. Arrays
// built by this file are row-major with offset 0, but an Array may carry any valid layout, so
// consumers test for row-major before treating storage as logical order.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "ruva/core/buffer.hpp"
#include "ruva/core/error.hpp"
#include "ruva/core/layout.hpp"
#include "ruva/core/stop.hpp"

namespace ruva {

template <class T, std::size_t N>
struct ArrayView {
    const T* data = nullptr;  // storage position 0
    std::size_t len = 0;      // storage length in elements
    Layout<N> layout;

    LayoutRef ref() const noexcept { return layout.ref(); }
    const std::array<std::size_t, N>& shape() const noexcept { return layout.shape; }
    std::size_t dim(std::size_t k) const noexcept { return layout.shape[k]; }
    // Unchecked element access for validated views.
    const T& at(std::size_t i, std::size_t j) const noexcept requires(N == 2) {
        return data[static_cast<std::ptrdiff_t>(layout.offset) + static_cast<std::ptrdiff_t>(i) * layout.strides[0] +
                    static_cast<std::ptrdiff_t>(j) * layout.strides[1]];
    }
    const T& at(std::size_t i) const noexcept requires(N == 1) {
        return data[static_cast<std::ptrdiff_t>(layout.offset) + static_cast<std::ptrdiff_t>(i) * layout.strides[0]];
    }
};

template <class T, std::size_t N>
struct ArrayViewMut {
    T* data = nullptr;
    std::size_t len = 0;
    Layout<N> layout;
    // True for views yielded by lane or axis iterators: they interleave with sibling views over
    // the same storage window, so no whole-window slice may be taken from them.
    bool shared_window = false;

    LayoutRef ref() const noexcept { return layout.ref(); }
    ArrayView<T, N> as_const() const noexcept { return {data, len, layout}; }
};

template <class T, std::size_t N>
struct Array {
    Buffer<T> storage;
    Layout<N> layout;

    // Row-major array of +0.0.
    static Result<Array> zeros(const std::array<std::size_t, N>& shape) {
        RUVA_TRY_ASSIGN(Layout<N> layout, row_major(shape));
        RUVA_TRY_ASSIGN(const std::size_t n, shape_product(shape));
        Array a{Buffer<T>::zeroed(n), layout};
        RUVA_TRY(validate_against_storage(a.layout.ref(), n));
        return a;
    }

    // Row-major array over an owned buffer whose length must be the shape product.
    static Result<Array> from_shape_vec(const std::array<std::size_t, N>& shape, Buffer<T> buffer) {
        RUVA_TRY_ASSIGN(Layout<N> layout, row_major(shape));
        RUVA_TRY_ASSIGN(const std::size_t n, shape_product(shape));
        if (n != buffer.size())
            return storage_error("Vector length " + std::to_string(buffer.size()) + " does not match layout size " +
                                 std::to_string(n));
        RUVA_TRY(validate_against_storage(layout.ref(), buffer.size()));
        return Array{std::move(buffer), layout};
    }

    const std::array<std::size_t, N>& shape() const noexcept { return layout.shape; }
    ArrayView<T, N> view() const noexcept { return {storage.data(), storage.size(), layout}; }
    ArrayViewMut<T, N> view_mut() noexcept { return {storage.data(), storage.size(), layout, false}; }
};

// Row-major arrays for lengths known to be valid (the one-axis form used by the operations).
template <class T>
Array<T, 1> zeros_vector(std::size_t n) {
    auto layout = row_major<1>({n});
    if (!layout) stop("C-contiguous layout must construct");
    Array<T, 1> a{Buffer<T>::zeroed(n), *layout};
    if (!validate_against_storage(a.layout.ref(), n)) stop("Valid layout bounds");
    return a;
}

// Whether a layout's storage order is its logical row-major order starting at the offset.
template <std::size_t N>
bool is_row_major(const Layout<N>& layout) noexcept {
    return !layout.is_empty() ? is_c_contiguous(layout.ref()) : true;
}

// The precondition of every write through a view: the window is exclusive, the layout fits and
// no two indices share a position.
template <class T, std::size_t N>
Status ensure_exclusive_output(std::string_view op, const ArrayViewMut<T, N>& out) {
    if (out.shared_window)
        return storage_error(std::string(op) +
                             " output must exclusively own its storage window (interleaved "
                             "iterator-yielded sub-views are rejected)");
    RUVA_TRY(validate_against_storage(out.ref(), out.len));
    RUVA_TRY_ASSIGN(const bool injective, is_injective(out.ref()));
    if (!injective) return storage_error(std::string(op) + " output layout must be injective (no aliasing)");
    return {};
}

// Whether a view occupies exactly [offset, offset + product) of its storage.
template <class T, std::size_t N>
bool is_whole_window(const ArrayView<T, N>& v) noexcept {
    return is_c_contiguous(v.ref()) || is_f_contiguous(v.ref());
}

// The contiguous slice of a whole-window view (in storage order).
template <class T, std::size_t N>
std::span<const T> as_slice(const ArrayView<T, N>& v) {
    std::size_t n = 1;
    for (std::size_t e : v.layout.shape) n *= e;
    if (n == 0) return {};
    return {v.data + v.layout.offset, n};
}
template <class T, std::size_t N>
std::span<T> as_slice(const ArrayViewMut<T, N>& v) {
    if (v.shared_window)
        stop(
            "window is shared with sibling lane/axis views; a whole-window slice would alias their "
            "elements (use per-element access instead)");
    std::size_t n = 1;
    for (std::size_t e : v.layout.shape) n *= e;
    if (n == 0) return {};
    return {v.data + v.layout.offset, n};
}

}  // namespace ruva

// Layout: where each logical element of an n-dimensional array lives in a flat buffer.
//
// Element (i0, ..., i(n-1)) lives at physical position offset + sum(ik * stride(k)); shape and
// strides are element counts, strides are signed. Every computation here is overflow-checked and
// reports `Overflow` with the reason naming it, or `StorageError` for a layout that reaches outside
// its storage. Operations validate a view once and then address elements without checks.
//
// Two representations share the algorithms through `LayoutRef`: `Layout<N>` (rank fixed at compile
// time, shape and strides inline) and `DynLayout` (owned lists, used by the dynamic-rank dispatch).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "ruva/core/error.hpp"

namespace ruva {

struct LayoutRef {
    std::span<const std::size_t> shape;
    std::span<const std::ptrdiff_t> strides;
    std::size_t offset = 0;

    std::size_t rank() const noexcept { return shape.size(); }
    bool is_empty() const noexcept;  // some extent is 0
};

template <std::size_t N>
struct Layout {
    static constexpr std::size_t rank = N;
    std::array<std::size_t, N> shape{};
    std::array<std::ptrdiff_t, N> strides{};
    std::size_t offset = 0;

    LayoutRef ref() const noexcept { return {shape, strides, offset}; }
    ShapeList shape_list() const { return ShapeList(shape.begin(), shape.end()); }
    bool is_empty() const noexcept {
        for (std::size_t e : shape)
            if (e == 0) return true;
        return false;
    }
    bool operator==(const Layout&) const = default;
};

struct DynLayout {
    std::vector<std::size_t> shape;
    std::vector<std::ptrdiff_t> strides;
    std::size_t offset = 0;

    LayoutRef ref() const noexcept { return {shape, strides, offset}; }
};

struct PhysicalBounds {
    std::ptrdiff_t min;
    std::ptrdiff_t max;
};

Result<std::size_t> shape_product(std::span<const std::size_t> shape);

// Row-major strides; every axis before a zero extent gets stride 0.
Status c_contiguous_strides(std::span<const std::size_t> shape, std::span<std::ptrdiff_t> out);
Result<DynLayout> row_major_dyn(std::span<const std::size_t> shape);

template <std::size_t N>
Result<Layout<N>> row_major(const std::array<std::size_t, N>& shape) {
    Layout<N> layout;
    layout.shape = shape;
    RUVA_TRY(c_contiguous_strides(layout.shape, layout.strides));
    if constexpr (N == 2) {
        // The two-axis form also checks the product of both extents.
        std::size_t product;
        if (__builtin_mul_overflow(shape[0], shape[1], &product)) return overflow("C-contiguous stride multiplication");
    }
    return layout;
}

Result<PhysicalBounds> physical_bounds(LayoutRef layout);
Status validate_against_storage(LayoutRef layout, std::size_t storage_len);
Result<std::size_t> index_to_offset(LayoutRef layout, std::span<const std::size_t> index);
// A raw position read: "physical offset P exceeds backing slice length L".
Status check_position(std::size_t position, std::size_t storage_len);

// NumPy's right-aligned broadcast rule, one direction only (source -> target).
Status broadcast_strides(std::span<const std::size_t> source_shape, std::span<const std::ptrdiff_t> source_strides,
                         std::span<const std::size_t> target_shape, std::span<std::ptrdiff_t> out);

Result<bool> is_injective(LayoutRef layout);

// Density tests; the caller handles empty layouts separately.
bool is_c_contiguous(LayoutRef layout) noexcept;
bool is_f_contiguous(LayoutRef layout) noexcept;

// Fixed-rank form of a dynamic layout.
template <std::size_t N>
Result<Layout<N>> to_fixed(const DynLayout& dyn) {
    if (dyn.shape.size() != N || dyn.strides.size() != N)
        return storage_error("rank-checked strides failed fixed-length conversion");
    Layout<N> layout;
    for (std::size_t k = 0; k < N; ++k) {
        layout.shape[k] = dyn.shape[k];
        layout.strides[k] = dyn.strides[k];
    }
    layout.offset = dyn.offset;
    return layout;
}

// Whether [offset, offset + count) lies inside a storage of `len` elements.
inline bool range_inside(std::size_t offset, std::size_t count, std::size_t len) noexcept {
    std::size_t end;
    return !__builtin_add_overflow(offset, count, &end) && end <= len;
}

}  // namespace ruva

/*
 * Turns shapes and signed strides into physical positions and answers questions about a layout
 * before elements are addressed. Functions share LayoutRef and keep no state; arithmetic that
 * leaves its range comes back as an error, except in the contiguity tests, which answer false.
 * Storage validation rests on the shape product and the physical bounds, so it costs one pass per
 * axis rather than one per element. Injectivity first tries a cheap nesting argument and
 * enumerates index differences only when that proves nothing.
 */
#include "ruva/core/layout.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace ruva {

namespace {

// Extents, offsets and indices above this would change value when cast to ptrdiff_t, so they are
// compared with it before the cast.
constexpr std::size_t kMaxSigned = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());

// Negation happens in unsigned arithmetic because the most negative ptrdiff_t has no positive
// counterpart; -3 gives 3.
std::size_t magnitude(std::ptrdiff_t s) noexcept {
    return s < 0 ? std::size_t(0) - static_cast<std::size_t>(s) : static_cast<std::size_t>(s);
}

}  // namespace

bool LayoutRef::is_empty() const noexcept {
    return std::find(shape.begin(), shape.end(), std::size_t{0}) != shape.end();
}

// Rank 0 gives 1, the single element of a scalar. Extents multiply from the left, so a product
// that overflows before a later zero extent is reached is still an error.
Result<std::size_t> shape_product(std::span<const std::size_t> shape) {
    std::size_t p = 1;
    for (std::size_t e : shape)
        if (__builtin_mul_overflow(p, e, &p)) return overflow("layout shape product");
    return p;
}

// Walks from the last axis, each stride being the product of the extents after it: {2, 3, 4} gives
// {12, 4, 1}. `out` needs one entry per axis.
Status c_contiguous_strides(std::span<const std::size_t> shape, std::span<std::ptrdiff_t> out) {
    std::ptrdiff_t p = 1;
    for (std::size_t k = shape.size(); k-- > 0;) {
        if (shape[k] > kMaxSigned) return overflow("C-contiguous dimension conversion");
        out[k] = p;
        if (shape[k] != 0) {
            // This also runs for axis 0, whose product no stride uses, so a shape whose total
            // count exceeds ptrdiff_t is refused.
            if (__builtin_mul_overflow(p, static_cast<std::ptrdiff_t>(shape[k]), &p))
                return overflow("C-contiguous stride multiplication");
        } else {
            // For {2, 0, 3} the strides become {0, 3, 1}.
            p = 0;
        }
    }
    return {};
}

Result<DynLayout> row_major_dyn(std::span<const std::size_t> shape) {
    DynLayout layout;
    layout.shape.assign(shape.begin(), shape.end());
    // The strides must have their full size first, since the callee writes through a span and
    // cannot grow the vector.
    layout.strides.assign(shape.size(), 0);
    RUVA_TRY(c_contiguous_strides(layout.shape, layout.strides));
    return layout;
}

// Each axis moves just one end by stride*(extent-1): negative strides lower min, the others raise
// max. Shape {3, 4} with strides {-4, 1} and offset 8 spans 0 to 11.
Result<PhysicalBounds> physical_bounds(LayoutRef layout) {
    const auto off = static_cast<std::ptrdiff_t>(layout.offset);
    // Empty layouts must leave here, because extent - 1 below would wrap for a zero extent.
    if (layout.rank() == 0 || layout.is_empty()) return PhysicalBounds{off, off};
    if (layout.offset > kMaxSigned) return overflow("layout base offset conversion");
    std::ptrdiff_t min = off, max = off;
    for (std::size_t k = 0; k < layout.rank(); ++k) {
        const std::size_t e = layout.shape[k] - 1;
        if (e > kMaxSigned) return overflow("layout dimension bound conversion");
        std::ptrdiff_t d;
        if (__builtin_mul_overflow(static_cast<std::ptrdiff_t>(e), layout.strides[k], &d))
            return overflow("layout dimension bound multiplication");
        if (d < 0) {
            if (__builtin_add_overflow(min, d, &min)) return overflow("layout minimum offset accumulation");
        } else {
            if (__builtin_add_overflow(max, d, &max)) return overflow("layout maximum offset accumulation");
        }
    }
    // max never drops below the offset, so after this test both ends are nonnegative and convert
    // to size_t unchanged.
    if (min < 0) return storage_error("layout accesses negative physical offset " + std::to_string(min));
    return PhysicalBounds{min, max};
}

Status validate_against_storage(LayoutRef layout, std::size_t storage_len) {
    // An empty layout touches no element, so it passes with whatever offset and storage length.
    if (layout.is_empty()) return {};
    // Checked apart from the bounds: zero strides can keep the bounds small while the element
    // count overflows.
    RUVA_TRY(shape_product(layout.shape));
    RUVA_TRY_ASSIGN(const PhysicalBounds b, physical_bounds(layout));
    if (static_cast<std::size_t>(b.min) >= storage_len || static_cast<std::size_t>(b.max) >= storage_len)
        return storage_error("storage length " + std::to_string(storage_len) +
                             " does not cover layout physical offsets " + std::to_string(b.min) +
                             "..=" + std::to_string(b.max));
    return {};
}

// The index must have the layout's rank and stay below each extent. With strides {-4, 1} and
// offset 8, index {2, 3} gives 8 - 8 + 3 = 3.
Result<std::size_t> index_to_offset(LayoutRef layout, std::span<const std::size_t> index) {
    auto out_of_bounds = [&] {
        return fail(
            OutOfBounds{ShapeList(index.begin(), index.end()), ShapeList(layout.shape.begin(), layout.shape.end())});
    };
    if (index.size() != layout.rank()) return out_of_bounds();
    if (layout.offset > kMaxSigned) return overflow("layout base offset conversion");
    auto pos = static_cast<std::ptrdiff_t>(layout.offset);
    for (std::size_t k = 0; k < layout.rank(); ++k) {
        if (index[k] >= layout.shape[k]) return out_of_bounds();
        if (index[k] > kMaxSigned) return overflow("layout index conversion");
        std::ptrdiff_t term;
        if (__builtin_mul_overflow(static_cast<std::ptrdiff_t>(index[k]), layout.strides[k], &term))
            return overflow("layout offset multiplication");
        if (__builtin_add_overflow(pos, term, &pos)) return overflow("layout offset accumulation");
    }
    // Only the final sum is tested for sign, since a negative partial sum may be raised again by a
    // later axis.
    if (pos < 0) return storage_error("layout index accesses negative physical offset " + std::to_string(pos));
    return static_cast<std::size_t>(pos);
}

Status check_position(std::size_t position, std::size_t storage_len) {
    if (position >= storage_len)
        return storage_error("physical offset " + std::to_string(position) + " exceeds backing slice length " +
                             std::to_string(storage_len));
    return {};
}

Status broadcast_strides(std::span<const std::size_t> source_shape, std::span<const std::ptrdiff_t> source_strides,
                         std::span<const std::size_t> target_shape, std::span<std::ptrdiff_t> out) {
    auto incompatible = [&] {
        return fail(IncompatibleBroadcast{ShapeList(source_shape.begin(), source_shape.end()),
                                          ShapeList(target_shape.begin(), target_shape.end())});
    };
    if (target_shape.size() < source_shape.size()) return incompatible();
    // Added leading axes and stretched axes keep this 0, so every index along them reads the same
    // element. Source {3, 1} with strides {1, 1} broadcast to {2, 3, 4} gives {0, 1, 0}.
    std::fill(out.begin(), out.end(), 0);
    const std::size_t lead = target_shape.size() - source_shape.size();
    for (std::size_t i = 0; i < source_shape.size(); ++i) {
        if (source_shape[i] == target_shape[lead + i])
            out[lead + i] = source_strides[i];
        else if (source_shape[i] != 1)
            return incompatible();
    }
    return {};
}

namespace {

// Each stride must equal the product of the extents already walked, starting at the last axis for
// row-major and at the first for column-major.
bool contiguous_walk(LayoutRef layout, bool from_last) noexcept {
    std::size_t p = 1;
    const std::size_t n = layout.rank();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = from_last ? n - 1 - i : i;
        const std::size_t extent = layout.shape[k];
        // The index on such an axis is always 0, so its stride never matters: shape {2, 1, 3} with
        // strides {3, 99, 1} is still row-major.
        if (extent == 1) continue;
        if (extent > kMaxSigned) return false;
        if (layout.strides[k] != static_cast<std::ptrdiff_t>(p)) return false;
        if (__builtin_mul_overflow(p, extent, &p)) return false;
    }
    return true;
}

// Exhaustive search for two distinct indices that share a position: enumerate every difference
// vector over the axes other than `solved` and solve for the solved axis' component.
struct DifferenceSearch {
    LayoutRef layout;
    std::size_t solved;
    bool collision = false;

    // `sum` is the position difference of the components chosen so far, and `all_zero` records
    // whether they are all 0. The work grows with the product of 2*extent - 1 over the enumerated
    // axes.
    Status run(std::size_t axis, __int128 sum, bool all_zero) {
        if (collision) return {};
        if (axis == layout.rank()) return finish(sum, all_zero);
        if (axis == solved) return run(axis + 1, sum, all_zero);
        const auto reach = static_cast<__int128>(layout.shape[axis]) - 1;
        const __int128 stride = layout.strides[axis];
        for (__int128 d = -reach; d <= reach && !collision; ++d) {
            __int128 term, next;
            if (__builtin_mul_overflow(d, stride, &term) || __builtin_add_overflow(sum, term, &next))
                return overflow("layout injectivity difference sum");
            RUVA_TRY(run(axis + 1, next, all_zero && d == 0));
        }
        return {};
    }

    // The solved component must cancel `sum`, so the stride has to divide it and the quotient must
    // lie within extent - 1. The sign is irrelevant because differences run both ways.
    Status finish(__int128 sum, bool all_zero) {
        const __int128 sw = layout.strides[solved];
        if (sw == 0 || sum % sw != 0) return {};
        const __int128 min128 = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);
        if (sum == min128 && sw == -1) return overflow("layout injectivity solved difference");
        const __int128 q = sum / sw;
        if (q == min128) return overflow("layout injectivity solved difference magnitude");
        const unsigned __int128 mag = q < 0 ? static_cast<unsigned __int128>(-q) : static_cast<unsigned __int128>(q);
        // The all-zero difference is an index compared with itself, not a collision. For shape {4,
        // 2} and strides {2, 4}, difference -1 on axis 1 gives quotient -2, within 3: indices (2,
        // 0) and (0, 1) share position 4.
        if (mag <= static_cast<unsigned __int128>(layout.shape[solved] - 1) && !(all_zero && q == 0)) collision = true;
        return {};
    }
};

}  // namespace

bool is_c_contiguous(LayoutRef layout) noexcept { return contiguous_walk(layout, true); }
bool is_f_contiguous(LayoutRef layout) noexcept { return contiguous_walk(layout, false); }

Result<bool> is_injective(LayoutRef layout) {
    if (layout.is_empty()) return true;
    RUVA_TRY_ASSIGN(const std::size_t count, shape_product(layout.shape));
    if (count < 2) return true;

    // Fast nesting test over the axes of extent 2 or more: sorted by stride magnitude, each axis
    // must step past everything the smaller axes cover.
    const std::size_t n = layout.rank();
    std::size_t covered = 0, previous = 0;
    // Two indices along such an axis already share a position.
    for (std::size_t k = 0; k < n; ++k)
        if (layout.shape[k] >= 2 && layout.strides[k] == 0) return false;
    // Each round picks the next larger stride magnitude. Shape {2, 3} with strides {3, 1} covers 2
    // after the first round, then 3 steps past it, which proves injectivity.
    for (;;) {
        std::size_t best = n, best_mag = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (layout.shape[k] < 2) continue;
            const std::size_t m = magnitude(layout.strides[k]);
            if (m > previous && (best == n || m < best_mag)) {
                best = k;
                best_mag = m;
            }
        }
        if (best == n) return true;
        std::size_t ties = 0;
        for (std::size_t k = 0; k < n; ++k)
            if (layout.shape[k] >= 2 && magnitude(layout.strides[k]) == best_mag) ++ties;
        // Failing to nest proves nothing by itself: shape {3, 2} with strides {2, 3} breaks here,
        // yet its positions are distinct.
        if (ties >= 2 || covered >= best_mag) break;
        std::size_t span;
        if (__builtin_mul_overflow(layout.shape[best] - 1, best_mag, &span))
            return overflow("layout injectivity axis span");
        if (__builtin_add_overflow(covered, span, &covered)) return overflow("layout injectivity covered span");
        previous = best_mag;
    }

    // Exhaustive difference search, solving for the axis of largest extent (last among equals).
    std::size_t solved = 0;
    // Solving for the largest extent removes the costliest loop: shape {3, 2} tries 3 differences
    // instead of 5.
    for (std::size_t k = 0; k < n; ++k)
        if (layout.shape[k] >= layout.shape[solved]) solved = k;
    DifferenceSearch search{layout, solved};
    RUVA_TRY(search.run(0, 0, true));
    return !search.collision;
}

}  // namespace ruva

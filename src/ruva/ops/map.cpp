#include "ruva/ops/map.hpp"

#include <algorithm>
#include <limits>

#include "parvex/loops.hpp"
#include "quarne/cache_sizes.hpp"
#include "ruva/ops/scalar.hpp"

namespace ruva {

namespace {

constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// Clamping makes an overflowed byte count compare as huge; a wrapped one could look small enough
// for the single-piece path.
std::size_t saturating_mul(std::size_t a, std::size_t b) {
    std::size_t r;
    return __builtin_mul_overflow(a, b, &r) ? kUnbounded : r;
}

inline float apply(BinaryOp op, float x, float y) {
    switch (op) {
        case BinaryOp::Add: return x + y;
        case BinaryOp::Sub: return x - y;
        case BinaryOp::Mul: return x * y;
        case BinaryOp::Div: return x / y;
    }
    // Reached only by a value outside the four enumerators.
    return 0.0f;
}

void apply_slices(BinaryOp op, std::span<const float> a, std::span<const float> b, std::span<float> out) {
    switch (op) {
        case BinaryOp::Add: Scalar<float>::add_slice(a, b, out); break;
        case BinaryOp::Sub: Scalar<float>::sub_slice(a, b, out); break;
        case BinaryOp::Mul: Scalar<float>::mul_slice(a, b, out); break;
        case BinaryOp::Div: Scalar<float>::div_slice(a, b, out); break;
    }
}

// The operand views of one call, all presented with the output's shape.
struct MapContext {
    BinaryOp op;
    const float* a;
    const float* b;
    float* out;
    Layout<2> la, lb, lo;
    std::size_t rows, cols, tile;

    // Checks the index against the layout only, not against the storage length, so
    // binary_map_tuned validates the storage before any walk starts.
    std::ptrdiff_t position(const Layout<2>& l, std::size_t i, std::size_t j) const {
        const std::size_t idx[2] = {i, j};
        auto pos = index_to_offset(l.ref(), idx);
        if (!pos) stop("validated layout must map every logical index");
        return static_cast<std::ptrdiff_t>(*pos);
    }

    // Columns [j0, j1) of row i.
    void run_row(std::size_t i, std::size_t j0, std::size_t j1) const {
        // Must come before the position lookups: with zero columns, column 0 is not a valid index.
        if (j0 >= j1) return;
        const std::ptrdiff_t sa = la.strides[1], sb = lb.strides[1], so = lo.strides[1];
        std::ptrdiff_t pa = position(la, i, j0), pb = position(lb, i, j0), po = position(lo, i, j0);
        const std::size_t n = j1 - j0;
        if (sa == 1 && sb == 1 && so == 1) {
            // Unit strides: the slice kernel gives the same single operation per element.
            apply_slices(op, {a + pa, n}, {b + pb, n}, {out + po, n});
            return;
        }
        if (sa == 1 && sb == 0 && so == 1) {
            // A column of b broadcast along the row: one value against a contiguous row.
            const float y = b[pb];
            const float* x = a + pa;
            float* o = out + po;
            // Choosing the operation outside the loops leaves each loop a single operation over
            // contiguous data.
            switch (op) {
                case BinaryOp::Add:
                    for (std::size_t j = 0; j < n; ++j) o[j] = x[j] + y;
                    break;
                case BinaryOp::Sub:
                    for (std::size_t j = 0; j < n; ++j) o[j] = x[j] - y;
                    break;
                case BinaryOp::Mul:
                    for (std::size_t j = 0; j < n; ++j) o[j] = x[j] * y;
                    break;
                case BinaryOp::Div:
                    for (std::size_t j = 0; j < n; ++j) o[j] = x[j] / y;
                    break;
            }
            return;
        }
        // Handles the remaining strides, including negative ones and a stretched a. Stepping
        // signed offsets instead of pointers matters because the step after the last entry may
        // land outside the storage, where it is never dereferenced.
        for (std::size_t j = 0; j < n; ++j, pa += sa, pb += sb, po += so) out[po] = apply(op, a[pa], b[pb]);
    }

    void run_rows(std::size_t first, std::size_t end) const {
        for (std::size_t i = first; i < end; ++i) run_row(i, 0, cols);
    }

    // Row bands [first, end) of T rows, each walked in T x T tiles.
    void run_bands(std::size_t first, std::size_t end) const {
        for (std::size_t band = first; band < end; ++band) {
            // The last band may be short: 10 rows with tile 4 give bands 0..4, 4..8 and 8..10.
            const std::size_t i0 = band * tile, i1 = std::min(rows, i0 + tile);
            for (std::size_t j0 = 0; j0 < cols; j0 += tile) {
                const std::size_t j1 = std::min(cols, j0 + tile);
                // Finishing a tile over all its rows before moving right lets an operand with a
                // long column stride reuse the cache lines the previous row loaded.
                for (std::size_t i = i0; i < i1; ++i) run_row(i, j0, j1);
            }
        }
    }
};

Result<Layout<2>> broadcast_to(const ArrayView<float, 2>& v, const std::array<std::size_t, 2>& shape) {
    Layout<2> l;
    l.shape = shape;
    l.offset = v.layout.offset;
    RUVA_TRY(broadcast_strides(v.layout.shape, v.layout.strides, shape, l.strides));
    RUVA_TRY(shape_product(shape));
    RUVA_TRY(physical_bounds(l.ref()));
    return l;
}

// Column-major windows qualify as well, since entry order does not matter once all three views
// have equal strides.
bool whole_window_inside(const Layout<2>& l, std::size_t n, std::size_t len) {
    return (is_c_contiguous(l.ref()) || is_f_contiguous(l.ref())) && range_inside(l.offset, n, len);
}

Status run_strided(const MapContext& ctx, std::size_t n, std::size_t parallel_threshold) {
    const std::size_t bytes = saturating_mul(12, n);
    const std::size_t T = ctx.tile;
    auto small = [T](std::ptrdiff_t s) { return static_cast<std::size_t>(s < 0 ? -s : s) < T; };
    const bool by_rows =
        ctx.rows == 0 || (small(ctx.la.strides[1]) && small(ctx.lb.strides[1]) && small(ctx.lo.strides[1]));

    const std::size_t units = by_rows ? ctx.rows : (ctx.rows + T - 1) / T;
    auto run = [&](std::size_t first, std::size_t end) {
        if (by_rows)
            ctx.run_rows(first, end);
        else
            ctx.run_bands(first, end);
    };
    if (bytes <= parallel_threshold) {
        run(0, units);
        return {};
    }
    const std::size_t unit_bytes =
        by_rows ? saturating_mul(12, ctx.cols) : saturating_mul(saturating_mul(12, ctx.cols), T);
    const std::size_t grain = std::max<std::size_t>(PARALLEL_GRAIN_BYTES / std::max<std::size_t>(unit_bytes, 1), 1);
    if (units <= grain) {
        run(0, units);
        return {};
    }
    parvex::for_each_unit_task_range_with(units, grain,
                                          [&](std::size_t start, std::size_t length) { run(start, start + length); });
    return {};
}

// The edge is the number of floats in a cache line: 64 bytes give 16, and a line under 4 bytes
// gives 1. An unknown size of 0 turns tiling off.
std::size_t tile_edge(std::size_t line) {
    if (line == 0) return kUnbounded;
    return line >= 4 ? line / 4 : 1;
}

// n elements of three slices in storage order: one slice-kernel call on the calling thread, or
// units of ELEMENTWISE_CHUNK over the executor above the threshold.
void run_contiguous(BinaryOp op, const float* a, const float* b, float* out, std::size_t n,
                    std::size_t parallel_threshold) {
    std::span<const float> sa{a, n}, sb{b, n};
    std::span<float> so{out, n};
    if (saturating_mul(12, n) <= parallel_threshold) {
        apply_slices(op, sa, sb, so);
        return;
    }
    parvex::for_each_unit_task_mut_with(so, ELEMENTWISE_CHUNK, [&](std::size_t start, std::span<float> chunk) {
        apply_slices(op, sa.subspan(start, chunk.size()), sb.subspan(start, chunk.size()), chunk);
    });
}

// A non-empty row-major window of exactly `shape` (n elements) inside storage of `len` elements,
// with offsets that fit a signed word.
bool plain_row_major(const Layout<2>& l, const std::array<std::size_t, 2>& shape, std::size_t n, std::size_t len) {
    constexpr auto kMaxOffset = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
    return l.shape == shape && l.strides[1] == 1 && l.strides[0] == static_cast<std::ptrdiff_t>(shape[1]) &&
           n <= kMaxOffset && l.offset <= kMaxOffset - n && l.offset + n <= len;
}

}  // namespace

Status binary_map_tuned(BinaryOp op, const ArrayViewMut<float, 2>& out, const ArrayView<float, 2>& a,
                        const ArrayView<float, 2>& b, std::size_t parallel_threshold, std::size_t line) {
    const auto shape = out.layout.shape;
    // What admission gives equal-shaped NumPy operands: three plain row-major windows. Every check
    // below passes for them and leads to the contiguous path over the same slices, so they go
    // there directly (for small arrays the checks would cost more than the arithmetic).
    std::size_t count = 0;
    if (!__builtin_mul_overflow(shape[0], shape[1], &count) && count != 0 &&
        plain_row_major(out.layout, shape, count, out.len) && plain_row_major(a.layout, shape, count, a.len) &&
        plain_row_major(b.layout, shape, count, b.len)) {
        run_contiguous(op, a.data + a.layout.offset, b.data + b.layout.offset, out.data + out.layout.offset, count,
                       parallel_threshold);
        return {};
    }

    RUVA_TRY_ASSIGN(const Layout<2> la, broadcast_to(a, shape));
    RUVA_TRY_ASSIGN(const Layout<2> lb, broadcast_to(b, shape));
    RUVA_TRY_ASSIGN(const std::size_t n, shape_product(shape));

    const bool same_shapes = a.layout.shape == shape && b.layout.shape == shape;
    if (same_shapes && la.strides == out.layout.strides && lb.strides == out.layout.strides &&
        whole_window_inside(la, n, a.len) && whole_window_inside(lb, n, b.len) &&
        whole_window_inside(out.layout, n, out.len)) {
        if (n != 0)
            run_contiguous(op, a.data + la.offset, b.data + lb.offset, out.data + out.layout.offset, n,
                           parallel_threshold);
        return {};
    }

    RUVA_TRY(validate_against_storage(la.ref(), a.len));
    RUVA_TRY(validate_against_storage(lb.ref(), b.len));
    RUVA_TRY(ensure_exclusive_output("binary map", out));
    // No element: nothing to walk, however long the other extent is.
    if (n == 0) return {};
    const MapContext ctx{op, a.data, b.data, out.data, la, lb, out.layout, shape[0], shape[1], tile_edge(line)};
    return run_strided(ctx, n, parallel_threshold);
}

Status binary_map(BinaryOp op, const ArrayViewMut<float, 2>& out, const ArrayView<float, 2>& a,
                  const ArrayView<float, 2>& b) {
    return binary_map_tuned(op, out, a, b, PARALLEL_THRESHOLD_BYTES, quarne::cache_sizes().line);
}

// Every output element is written by binary_map, so the output needs no zero fill: a large output
// may then be a reused mapping without paying for clearing it first.
Result<Array<float, 2>> elementwise(BinaryOp op, const ArrayView<float, 2>& a, const ArrayView<float, 2>& b) {
    // The result takes a's shape, so only b can be stretched: a 1×3 a with a 2×3 b does not grow
    // to 2×3.
    RUVA_TRY_ASSIGN(const std::size_t n, shape_product(a.layout.shape));
    RUVA_TRY_ASSIGN(auto out, Array<float, 2>::from_shape_vec(a.layout.shape, Buffer<float>::uninitialized(n)));
    // On failure this returns before the uninitialized buffer can reach the caller.
    RUVA_TRY(binary_map(op, out.view_mut(), a, b));
    return out;
}

}  // namespace ruva

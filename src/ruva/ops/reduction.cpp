/*
 * Folds strided float32 views to a single number: a sum of all elements or an inner product of two
 * vectors. Both sum_all and dot validate layouts against storage before reading, pass gap-free
 * data to one Scalar<float> kernel call, and otherwise walk positions computed from the strides.
 * In sum_all that walk goes lane by lane, with lane_start_index locating each lane.
 */
#include "ruva/ops/reduction.hpp"

#include "ruva/ops/scalar.hpp"

namespace ruva {

namespace {

// Row-major multi-index (leading axes only) of lane j; the last component stays 0.
template <std::size_t N>
std::array<std::size_t, N> lane_start_index(const Layout<N>& layout, std::size_t lane) {
    std::array<std::size_t, N> index{};
    // Starts at the second-last axis: for shape {2, 3, 4}, lane 4 gives 4 % 3 = 1, then 1 % 2 = 1,
    // hence {1, 1, 0}. Zero extents would divide by zero; sum_all returns early for them.
    for (std::size_t k = N - 1; k-- > 0;) {
        index[k] = lane % layout.shape[k];
        lane /= layout.shape[k];
    }
    return index;
}

}  // namespace

// Lanes run along the last axis and are folded in row-major order of their leading indices. A lane
// with unit stride (either sign) inside the storage is one `sum_slice` call S and the total becomes
// S + total; any other lane is added element by element directly into the running total.
template <std::size_t N>
Result<float> sum_all(const ArrayView<float, N>& view) {
    const Layout<N>& layout = view.layout;
    RUVA_TRY(validate_against_storage(layout.ref(), view.len));
    if (layout.is_empty()) return 0.0f;
    RUVA_TRY_ASSIGN(const std::size_t n, shape_product(layout.shape));

    if ((is_c_contiguous(layout.ref()) || is_f_contiguous(layout.ref())) && range_inside(layout.offset, n, view.len))
        return Scalar<float>::sum_slice({view.data + layout.offset, n});

    const std::size_t lane_len = layout.shape[N - 1];
    const std::size_t lanes = n / lane_len;
    if (lanes == 0) return storage_error("all-elements reduction traversal produced no elements");
    const std::ptrdiff_t step = layout.strides[N - 1];

    float total = 0.0f;
    // The first contribution replaces total, because adding it to 0.0f would turn a lone -0.0f
    // into +0.0f.
    bool first = true;
    for (std::size_t j = 0; j < lanes; ++j) {
        RUVA_TRY_ASSIGN(const std::size_t start, index_to_offset(layout.ref(), lane_start_index(layout, j)));
        // With step -1, start is the lane's highest position: start 7 and length 4 cover 7, 6, 5,
        // 4, so the slice begins at 4.
        const float* slice = nullptr;
        if (step == 1 && range_inside(start, lane_len, view.len))
            slice = view.data + start;
        else if (step == -1 && start >= lane_len - 1)
            slice = view.data + (start - (lane_len - 1));
        if (slice != nullptr) {
            const float s = Scalar<float>::sum_slice({slice, lane_len});
            total = first ? s : s + total;
            first = false;
            continue;
        }
        // Signed, so a negative step that drops below zero is caught before the cast to size_t
        // wraps it.
        std::ptrdiff_t pos = static_cast<std::ptrdiff_t>(start);
        for (std::size_t k = 0; k < lane_len; ++k, pos += step) {
            if (pos < 0 || static_cast<std::size_t>(pos) >= view.len) stop_out_of_bounds(view.len, pos);
            const float x = view.data[pos];
            if (k == 0)
                total = first ? x : x + total;
            else
                total = total + x;
            first = false;
        }
    }
    return total;
}

// The header only declares the template, so a rank without a line here would fail to link.
template Result<float> sum_all<1>(const ArrayView<float, 1>&);
template Result<float> sum_all<2>(const ArrayView<float, 2>&);
template Result<float> sum_all<3>(const ArrayView<float, 3>&);
template Result<float> sum_all<4>(const ArrayView<float, 4>&);
template Result<float> sum_all<5>(const ArrayView<float, 5>&);
template Result<float> sum_all<6>(const ArrayView<float, 6>&);

Result<float> dot(const ArrayView<float, 1>& a, const ArrayView<float, 1>& b) {
    const std::size_t n = a.dim(0);
    if (n != b.dim(0)) return fail(ShapeMismatch{{n}, {b.dim(0)}});
    RUVA_TRY(validate_against_storage(a.ref(), a.len));
    RUVA_TRY(validate_against_storage(b.ref(), b.len));
    // A single element is never stepped from, so its stride does not matter.
    auto unit = [](const ArrayView<float, 1>& v) { return v.layout.strides[0] == 1 || v.dim(0) == 1; };
    if (unit(a) && unit(b) && range_inside(a.layout.offset, n, a.len) && range_inside(b.layout.offset, n, b.len))
        return Scalar<float>::dot_slice({a.data + a.layout.offset, n}, {b.data + b.layout.offset, n});
    // Adds in index order, unlike dot_slice, so a strided vector and its dense copy may differ in
    // the last bits.
    float s = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t idx[1] = {i};
        RUVA_TRY_ASSIGN(const std::size_t pa, index_to_offset(a.ref(), idx));
        RUVA_TRY_ASSIGN(const std::size_t pb, index_to_offset(b.ref(), idx));
        RUVA_TRY(check_position(pa, a.len));
        RUVA_TRY(check_position(pb, b.len));
        const float product = a.data[pa] * b.data[pb];
        s = s + product;
    }
    return s;
}

}  // namespace ruva

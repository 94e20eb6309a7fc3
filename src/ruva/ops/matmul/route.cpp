// route_matmul: validation, the four routing cases and the general path (see ruva/ops/matmul.hpp).
#include <algorithm>

#include "parvex/loops.hpp"
#include "ruva/core/transform.hpp"
#include "ruva/ops/matmul.hpp"
#include "ruva/ops/matmul/dot_outer.hpp"
#include "ruva/ops/matmul/generic_kernel.hpp"
#include "ruva/ops/matmul/packed_product.hpp"
#include "ruva/ops/matmul/route.hpp"
#include "ruva/ops/matmul/zero_fill.hpp"

namespace ruva {

namespace {

using matmul::MatmulProblem;

// A row-major copy of a view (the copy owns its storage for the rest of the call).
template <class T>
struct RowMajorCopy {
    Buffer<T> storage;
    ArrayView<T, 2> view;
};

template <class T>
RowMajorCopy<T> row_major_copy(const ArrayView<T, 2>& v) {
    RowMajorCopy<T> c{to_dense(v), {}};
    auto layout = row_major(v.layout.shape);
    if (!layout) stop("C-contiguous layout must construct");
    c.view = {c.storage.data(), c.storage.size(), *layout};
    return c;
}

// Products at least this large (M·K·N multiply-adds) are split over the executor by the packed
// path: below it the two fork-joins of a parallel product cost more than the second core saves.
constexpr std::size_t PARALLEL_PACKED_WORK = std::size_t{1} << 22;

// The generic kernel's conditions on the general path.
bool generic_applies(const MatmulProblem& p) {
    return p.b_cs == 1 && p.o_cs == 1 && p.n != 0 && p.k != 0 && (!p.is_small() || p.m > 1);
}

// Case 4: a and b row-major (copied where they are not), then the generic kernel or the
// zero-skipping row loop.
template <class T>
Status general_path(const ArrayView<T, 2>& a_in, const ArrayView<T, 2>& b_in, const ArrayViewMut<T, 2>& out,
                    bool accumulate) {
    RowMajorCopy<T> a_copy, b_copy;
    const ArrayView<T, 2>* a = &a_in;
    const ArrayView<T, 2>* b = &b_in;
    if (!matmul::row_major(a_in)) {
        a_copy = row_major_copy(a_in);
        a = &a_copy.view;
    }
    if (!matmul::row_major(b_in)) {
        b_copy = row_major_copy(b_in);
        b = &b_copy.view;
    }
    RUVA_TRY_ASSIGN(const MatmulProblem p, matmul::validate_problem(*a, *b, out));
    const T* ad = a->data;
    const T* bd = b->data;
    T* od = out.data;

    const bool small = p.is_small();
    const bool generic = generic_applies(p);
    if (!small && matmul::fused_in_place(p)) {
        // Overwriting starts every element from +0.0, exactly what clearing out first would give.
        matmul::packed_product(p, ad, bd, od, !accumulate, p.m * p.k * p.n >= PARALLEL_PACKED_WORK);
        return {};
    }
    if (!accumulate) matmul::zero_fill_output(p, od);
    if (generic && small) {
        matmul::matmul_generic_kernel(ad, bd, od, 0, p.m, p, matmul::GENERIC_BLOCK);
    } else if (generic) {
        const std::size_t block = matmul::GENERIC_BLOCK;
        parvex::for_each_index_with((p.m + block - 1) / block, [&](std::size_t t) {
            matmul::matmul_generic_kernel(ad, bd, od, t * block, std::min(p.m, t * block + block), p, block);
        });
    } else if (small) {
        if (p.m != 0 && p.k != 0)
            for (std::size_t i = 0; i < p.m; ++i) matmul::zero_skipping_row(p, ad, bd, od, i);
    } else {
        parvex::for_each_index_with(p.m, [&](std::size_t i) { matmul::zero_skipping_row(p, ad, bd, od, i); });
    }
    return {};
}

}  // namespace

namespace matmul {

template <class T>
Route route_of(const ArrayView<T, 2>& a, const ArrayView<T, 2>& b, const ArrayViewMut<T, 2>& out,
               const MatmulProblem& p) {
    if (!row_major(out)) return Route::General;
    const bool a_rows = row_major(a), a_cols = column_major(a);
    const bool b_rows = row_major(b), b_cols = column_major(b);
    if (a_rows && b_cols) return Route::Dot;
    if (a_cols && b_rows) return Route::Outer;
    // Copy the smaller operand (a on a tie) and take the case that fits the copy.
    if (a_cols && b_cols) return p.k * p.n < p.m * p.k ? Route::CopyBThenOuter : Route::CopyAThenDot;
    return Route::General;
}

bool fused_in_place(const MatmulProblem& p) {
    return generic_applies(p) && p.out_rows_apart() && p.a_rs >= 0 && (p.a_cs == 1 || p.k == 1) && p.b_rs >= 0;
}

template Route route_of(const ArrayView<float, 2>&, const ArrayView<float, 2>&, const ArrayViewMut<float, 2>&,
                        const MatmulProblem&);
template Route route_of(const ArrayView<double, 2>&, const ArrayView<double, 2>&, const ArrayViewMut<double, 2>&,
                        const MatmulProblem&);

}  // namespace matmul

template <class T>
Status route_matmul(const ArrayView<T, 2>& a, const ArrayView<T, 2>& b, const ArrayViewMut<T, 2>& out,
                    bool accumulate) {
    RUVA_TRY_ASSIGN(const MatmulProblem p, matmul::validate_problem(a, b, out));
    const bool parallel = !p.is_small();
    switch (matmul::route_of(a, b, out, p)) {
        case matmul::Route::Dot: matmul::matmul_dot_kernel(p, a.data, b.data, out.data, accumulate, parallel); break;
        case matmul::Route::Outer: matmul::matmul_outer_kernel(a, b, out, accumulate, parallel); break;
        case matmul::Route::CopyBThenOuter: {
            const RowMajorCopy<T> b_copy = row_major_copy(b);
            matmul::matmul_outer_kernel(a, b_copy.view, out, accumulate, parallel);
            break;
        }
        case matmul::Route::CopyAThenDot: {
            const RowMajorCopy<T> a_copy = row_major_copy(a);
            RUVA_TRY_ASSIGN(const MatmulProblem q, matmul::validate_problem(a_copy.view, b, out));
            matmul::matmul_dot_kernel(q, a_copy.view.data, b.data, out.data, accumulate, parallel);
            break;
        }
        case matmul::Route::General: return general_path(a, b, out, accumulate);
    }
    return {};
}

template Status route_matmul<float>(const ArrayView<float, 2>&, const ArrayView<float, 2>&,
                                    const ArrayViewMut<float, 2>&, bool);
template Status route_matmul<double>(const ArrayView<double, 2>&, const ArrayView<double, 2>&,
                                     const ArrayViewMut<double, 2>&, bool);

}  // namespace ruva

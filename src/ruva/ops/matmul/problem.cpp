/*
 * Checks three views against each other and their storages, then flattens their layouts into the
 * plain extents, strides and offsets the kernels compute addresses from; the first check that
 * fails is returned instead.
 */
#include "ruva/ops/matmul/problem.hpp"

namespace ruva::matmul {

template <class T>
Result<MatmulProblem> validate_problem(const ArrayView<T, 2>& a, const ArrayView<T, 2>& b,
                                       const ArrayViewMut<T, 2>& out) {
    const auto& sa = a.layout.shape;
    const auto& sb = b.layout.shape;
    const auto& so = out.layout.shape;
    // For a of 2x3 and b of 3x4, out must be 2x4; a 2x5 out fails with {2, 3} and {3, 4}, its own
    // shape not reported.
    if (sa[1] != sb[0] || sa[0] != so[0] || sb[1] != so[1]) return fail(ShapeMismatch{{sa[0], sa[1]}, {sb[0], sb[1]}});
    RUVA_TRY(validate_against_storage(a.ref(), a.len));
    RUVA_TRY(validate_against_storage(b.ref(), b.len));
    RUVA_TRY(ensure_exclusive_output("matmul", out));
    // Filled by position: m, k, n in that order, and row stride before column stride. Swapping two
    // values of one type would still compile.
    return MatmulProblem{sa[0],
                         sa[1],
                         sb[1],
                         a.layout.strides[0],
                         a.layout.strides[1],
                         b.layout.strides[0],
                         b.layout.strides[1],
                         out.layout.strides[0],
                         out.layout.strides[1],
                         a.layout.offset,
                         b.layout.offset,
                         out.layout.offset};
}

template Result<MatmulProblem> validate_problem(const ArrayView<float, 2>&, const ArrayView<float, 2>&,
                                                const ArrayViewMut<float, 2>&);
template Result<MatmulProblem> validate_problem(const ArrayView<double, 2>&, const ArrayView<double, 2>&,
                                                const ArrayViewMut<double, 2>&);

}  // namespace ruva::matmul

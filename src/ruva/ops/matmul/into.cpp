// matmul_into: out = a·b for an output of any layout (see ruva/ops/matmul.hpp).
#include <cstring>
#include <limits>

#include "ruva/core/transform.hpp"
#include "ruva/ops/matmul.hpp"
#include "ruva/ops/matmul/output.hpp"
#include "ruva/ops/matmul/problem.hpp"

namespace ruva {

namespace {

Result<ArrayView<float, 2>> transposed(const ArrayView<float, 2>& v) {
    RUVA_TRY_ASSIGN(const Layout<2> t, permute_axes(v.layout, 1, 0));
    return ArrayView<float, 2>{v.data, v.len, t};
}

// A zero-filled row-major array of the output's shape, its size checked before anything is
// allocated.
Result<Array<float, 2>> zeroed_like(const std::array<std::size_t, 2>& shape) {
    std::size_t count;
    if (__builtin_mul_overflow(shape[0], shape[1], &count) ||
        count > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(float))
        return overflow("layout shape product must fit in usize");
    return Array<float, 2>::zeros(shape);
}

}  // namespace

Result<Array<float, 2>> matmul_array(const ArrayView<float, 2>& a, const ArrayView<float, 2>& b) {
    // A row-major output: route_matmul writes every element (accumulate = false).
    RUVA_TRY_ASSIGN(auto result, matmul::uncleared_output<2>({a.dim(0), b.dim(1)}));
    RUVA_TRY(matmul_into(a, b, result.view_mut()));
    return result;
}

Status matmul_into(const ArrayView<float, 2>& a, const ArrayView<float, 2>& b, const ArrayViewMut<float, 2>& out) {
    if (matmul::row_major(out)) return route_matmul(a, b, out, false);
    if (matmul::column_major(out)) {
        // outᵀ = bᵀ·aᵀ, and outᵀ is row-major.
        RUVA_TRY_ASSIGN(const auto at, transposed(a));
        RUVA_TRY_ASSIGN(const auto bt, transposed(b));
        RUVA_TRY_ASSIGN(const auto ot, transposed(out.as_const()));
        return route_matmul(bt, at, ArrayViewMut<float, 2>{out.data, out.len, ot.layout, out.shared_window}, false);
    }
    // Written element by element below: refuse an output that does not fit its storage or whose
    // elements alias, as route_matmul would.
    RUVA_TRY(ensure_exclusive_output("matmul", out));
    RUVA_TRY_ASSIGN(auto temporary, zeroed_like(out.layout.shape));
    RUVA_TRY(route_matmul(a, b, temporary.view_mut(), true));
    const auto& shape = out.layout.shape;
    const std::ptrdiff_t rs = out.layout.strides[0], cs = out.layout.strides[1];
    for (std::size_t i = 0; i < shape[0]; ++i) {
        const float* src = temporary.storage.data() + i * shape[1];
        float* dst = out.data + static_cast<std::ptrdiff_t>(out.layout.offset) + static_cast<std::ptrdiff_t>(i) * rs;
        if (cs == 1) {
            std::memcpy(dst, src, shape[1] * sizeof(float));
        } else {
            for (std::size_t j = 0; j < shape[1]; ++j) dst[static_cast<std::ptrdiff_t>(j) * cs] = src[j];
        }
    }
    return {};
}

}  // namespace ruva

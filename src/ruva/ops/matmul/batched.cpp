// The batched product: [batch, m, k] @ [batch, k, n] with a batch extent of 1 broadcast (see
// ruva/ops/matmul.hpp).
#include <atomic>
#include <mutex>
#include <optional>

#include "parvex/loops.hpp"
#include "ruva/ops/matmul.hpp"
#include "ruva/ops/matmul/output.hpp"
#include "ruva/ops/matmul/route.hpp"
#include "sabrik/kernels.hpp"

namespace ruva {

namespace {

// Batches of at least this many indices, or of at least this many multiply-adds in all, are
// spread over the executor (each index then runs its product on one thread).
constexpr std::size_t PARALLEL_BATCH = 1024;
constexpr std::size_t PARALLEL_BATCH_WORK = std::size_t{1} << 20;

// The first error of a parallel batch, and the flag that makes the indices not yet started skip
// their product. An index that already started finishes it.
struct BatchErrorSlot {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::optional<ArrayError> error;

    void offer(ArrayError e) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!error) error = std::move(e);
        stop.store(true, std::memory_order_relaxed);
    }
};

// Matrix i of a stack whose batch stride is `batch_stride` (0 for a broadcast extent of 1).
template <class View>
auto submatrix(const View& v, std::size_t i, std::ptrdiff_t batch_stride) {
    Layout<2> layout{{v.layout.shape[1], v.layout.shape[2]},
                     {v.layout.strides[1], v.layout.strides[2]},
                     static_cast<std::size_t>(static_cast<std::ptrdiff_t>(v.layout.offset) +
                                              static_cast<std::ptrdiff_t>(i) * batch_stride)};
    if (!validate_against_storage(layout.ref(), v.len))
        stop("invariant: batch submatrix layout derives from a validated parent");
    if constexpr (std::is_same_v<View, ArrayViewMut<float, 3>>)
        return ArrayViewMut<float, 2>{v.data, v.len, layout, v.shared_window};
    else
        return ArrayView<float, 2>{v.data, v.len, layout};
}

}  // namespace

std::array<std::size_t, 3> batched_shape(const ArrayView<float, 3>& a, const ArrayView<float, 3>& b) noexcept {
    return {std::max(a.dim(0), b.dim(0)), a.dim(1), b.dim(2)};
}

Result<Array<float, 3>> batched_matmul(const ArrayView<float, 3>& a, const ArrayView<float, 3>& b) {
    RUVA_TRY(validate_against_storage(a.ref(), a.len));
    RUVA_TRY(validate_against_storage(b.ref(), b.len));
    RUVA_TRY_ASSIGN(auto result, matmul::uncleared_output<3>(batched_shape(a, b)));
    RUVA_TRY(batched_matmul_into(a, b, result.view_mut()));
    return result;
}

Status batched_matmul_into(const ArrayView<float, 3>& a, const ArrayView<float, 3>& b,
                           const ArrayViewMut<float, 3>& out) {
    RUVA_TRY(validate_against_storage(a.ref(), a.len));
    RUVA_TRY(validate_against_storage(b.ref(), b.len));
    const std::size_t ba = a.dim(0), m = a.dim(1), bb = b.dim(0), n = b.dim(2);
    const std::size_t batch = std::max(ba, bb);
    check(out.layout.shape == batched_shape(a, b) && is_row_major(out.layout) && out.layout.offset == 0 &&
              validate_against_storage(out.ref(), out.len) && !out.shared_window,
          "invariant: batched output is a fresh row-major array of the result's shape");

    // A batch extent of 1 serves every index; otherwise the extents must agree.
    const bool fits = ba == batch ? (bb == 1 || bb == ba) : ba == 1;
    if (!fits) return fail(ShapeMismatch{a.layout.shape_list(), b.layout.shape_list()});
    const std::ptrdiff_t a_bs = ba == 1 ? 0 : a.layout.strides[0];
    const std::ptrdiff_t b_bs = bb == 1 ? 0 : b.layout.strides[0];
    const std::ptrdiff_t o_bs = out.layout.strides[0];

    auto views = [&](std::size_t i) {
        return std::tuple{submatrix(a, i, a_bs), submatrix(b, i, b_bs), submatrix(out, i, o_bs)};
    };
    auto product = [&](std::size_t i) {
        const auto [ai, bi, oi] = views(i);
        return matmul_into(ai, bi, oi);
    };
    if (batch == 0) return {};

    // Every index has the layouts of index 0 but for the offsets, so index 0 decides for all: a
    // problem the router computes in the fused order over operands in place runs as the kernel
    // table's product at each index's offsets, without repeating the checks per index.
    const auto [a0, b0, o0] = views(0);
    RUVA_TRY_ASSIGN(const matmul::MatmulProblem p, matmul::validate_problem(a0, b0, o0));
    const bool fused = matmul::route_of(a0, b0, o0, p) == matmul::Route::General && matmul::row_major(a0) &&
                       matmul::row_major(b0) && matmul::fused_in_place(p);
    const sabrik::MatrixKernels<float>& kernels = sabrik::kernels().f32.matrix;
    auto fused_product = [&](std::size_t i) {
        const auto at = [i](auto* data, std::size_t offset, std::ptrdiff_t batch_stride) {
            return data + static_cast<std::ptrdiff_t>(offset) + static_cast<std::ptrdiff_t>(i) * batch_stride;
        };
        kernels.product(at(a.data, a.layout.offset, a_bs), static_cast<std::size_t>(p.a_rs),
                        at(b.data, b.layout.offset, b_bs), static_cast<std::size_t>(p.b_rs),
                        at(out.data, out.layout.offset, o_bs), static_cast<std::size_t>(p.o_rs), m, n, p.k, true);
    };

    // All the multiply-adds of the batch, saturating.
    std::size_t work = batch;
    for (const std::size_t e : {p.m, p.k, p.n})
        if (__builtin_mul_overflow(work, e, &work)) work = SIZE_MAX;
    const bool parallel = batch >= 2 && m != 0 && n != 0 && (batch >= PARALLEL_BATCH || work >= PARALLEL_BATCH_WORK);
    if (fused) {
        if (parallel)
            parvex::for_each_index_with(batch, fused_product);
        else
            for (std::size_t i = 0; i < batch; ++i) fused_product(i);
    } else if (parallel) {
        // The output matrices are disjoint (a fresh row-major buffer), so indices need no locking.
        BatchErrorSlot slot;
        parvex::for_each_index_with(batch, [&](std::size_t i) {
            if (slot.stop.load(std::memory_order_relaxed)) return;
            if (auto s = product(i); !s) slot.offer(std::move(s).error());
        });
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (slot.error) return fail(std::move(*slot.error));
    } else {
        for (std::size_t i = 0; i < batch; ++i) RUVA_TRY(product(i));
    }
    return {};
}

}  // namespace ruva

// The accumulating bidiagonal reduction: A = U·B·Vᵀ with U (m×m) and V (n×n) built alongside B.
//
// Step p: the reflector H_p of column p (rows p..m−1) is applied from the left to rows p..m−1,
// columns p..n−1, and queued for U; then, for p + 1 < n, the reflector G_p of row p (columns
// p+1..n−1) is applied from the right to rows p..m−1 and queued for V. U = H₀·H₁·…, V = G₀·G₁·….
// The values the reflections leave on the two bands are B's entries; the rounding residue left
// elsewhere is cleared at the end.
//
// The two applications have the arithmetic of apply_householder_left and apply_householder_right
// (householder.hpp) to the bit; they only reach it through the matrix kernels: the product vᵀ·A of
// the left one, one fused multiply-add per row and entry in row order, is gemv_transpose's order,
// and the dot and axpy of the right one per row are the row-reflection kernel's.
//
// The products of a reflector with the matrix reach about 4.5·m·√n times the largest entry
// before τ shrinks them, so a matrix whose largest entry exceeds 2^960 is reduced as A·2^−64 and
// B multiplied back by 2^64 (exact shifts; U and V do not depend on the scale). A B entry beyond
// the finite range is refused.
#include <algorithm>
#include <cmath>
#include <optional>

#include "ruva/core/stop.hpp"
#include "ruva/linalg/bidiagonal.hpp"
#include "ruva/linalg/bidiagonal/reflector_queue.hpp"
#include "ruva/linalg/checked_input.hpp"
#include "ruva/linalg/householder.hpp"
#include "ruva/linalg/scaling.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {

namespace bidiagonal {

namespace {

// Every entry off the diagonal and the superdiagonal becomes exactly 0.0.
void clear_outside_bands(WorkMatrix& w) noexcept {
    for (std::size_t i = 0; i < w.rows(); ++i) {
        double* row = w.row(i);
        std::fill(row, row + std::min(i, w.cols()), 0.0);
        if (i + 2 < w.cols()) std::fill(row + i + 2, row + w.cols(), 0.0);
    }
}

using Kernels = sabrik::ElementKernels<double>;

[[gnu::cold, noreturn]] void kernel_refused() { stop("invariant: a reflection fits its matrix"); }

// t = τ·(vᵀ·block) for the block of rows p..m−1, columns p..n−1 (gemv_transpose from zero).
void left_product(const HouseholderReflector& h, WorkMatrix& w, std::size_t p, double* t, const Kernels& k) {
    const std::size_t n = w.cols(), ld = w.stride(), rows = h.v.size(), width = n - p;
    std::fill(t, t + width, 0.0);
    if (!k.gemv_transpose({w.row(p) + p, (rows - 1) * ld + width}, h.v, {t, width}, rows, width, ld)) kernel_refused();
    for (std::size_t j = 0; j < width; ++j) t[j] = h.tau * t[j];
}

// Rows p+first..p+last−1 of the block become row_i + (−v_i)·t: the left reflection's update, one
// fused multiply-add fma(−v_i, t_j, entry) per entry (an axpy per row), in one call of the rank-one
// kernel with the negated entries of v gathered in `neg` (m entries, indexed like v).
void left_update(const HouseholderReflector& h, WorkMatrix& w, std::size_t p, const double* t, std::size_t first,
                 std::size_t last, const Kernels& k, double* neg) {
    const std::size_t n = w.cols(), ld = w.stride(), width = n - p, count = last - first;
    if (count == 0 || width == 0) return;
    for (std::size_t i = first; i < last; ++i) neg[i] = -h.v[i];
    if (!k.matrix.gemm_rank1_update({neg + first, count}, {t, width}, {w.row(p + first) + p, (count - 1) * ld + width},
                                    ld, count, width))
        kernel_refused();
}

// Rows r..r+count−1, columns p+1..n−1 of w become (segment)·G, row by row.
void right_update(const HouseholderReflector& g, WorkMatrix& w, std::size_t p, std::size_t r, std::size_t count,
                  const Kernels& k) {
    const std::size_t ld = w.stride(), len = g.v.size();
    const sabrik::RowReflector reflector{g.v.data(), g.tau, 0};
    if (!k.reflect_rows({&reflector, 1}, {w.row(r) + p + 1, (count - 1) * ld + len}, count, ld, len)) kernel_refused();
}

}  // namespace

// A step whose trailing block is large makes two passes over it instead of three: after the
// product t, each pair of rows gets its left update and then its right reflection while it is in
// the first-level cache. Row p goes first on its own, since the right reflector is made from it.
// Every row sees the same operations in the same order as in three passes, so the bits do not
// change; below the size of the second-level cache the extra kernel calls per row are not worth it.
void reduce_accumulating(WorkMatrix& w, WorkMatrix& u, WorkMatrix& v, std::size_t two_pass_block,
                         const RowSplit& split) {
    reduce_accumulating(w, FactorRows{u.data(), u.rows(), u.stride()}, FactorRows{v.data(), v.rows(), v.stride()},
                        two_pass_block, split);
}

void reduce_accumulating(WorkMatrix& w, FactorRows u, FactorRows v, std::size_t two_pass_block, const RowSplit& split) {
    const std::size_t m = w.rows(), n = w.cols();
    if (u.order != m || v.order != n || u.stride < m || v.stride < n)
        stop("invariant: the factors of a bidiagonal reduction match its matrix");
    const Kernels& k = sabrik::kernels().f64;
    // One scratch area: the queues, the left product and −v, then with an executor a second set
    // of queues; on the stack for small matrices.
    constexpr std::size_t Q = ReflectorQueue::CAPACITY;
    constexpr std::size_t STACK_SCRATCH = 1024;
    const std::size_t set_len = Q * (m + n);
    const std::size_t scratch_len = set_len + n + m + (split.executor != nullptr ? set_len : 0);
    double stack_scratch[STACK_SCRATCH];
    Buffer<double> heap_scratch;
    double* scratch = stack_scratch;
    if (scratch_len > STACK_SCRATCH) {
        heap_scratch = Buffer<double>::uninitialized(scratch_len);
        scratch = heap_scratch.data();
    }
    double* t = scratch + set_len;
    double* neg = t + n;  // −v of the left reflector
    ReflectorQueue u_queue(m, {scratch, Q * m}), v_queue(n, {scratch + Q * m, Q * n});
    GatherBuffer column_gather, row_gather;
    const auto step = [&](std::size_t p, ReflectorQueue& u_into, ReflectorQueue& v_into) {
        std::span<double> x = column_gather.take(m - p);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = w(p + i, p);
        const auto h = make_householder(x);
        const bool right_step = p + 1 < n;
        const bool two_pass = h && right_step && (m - p) * (n - p) >= two_pass_block;
        if (h) {
            left_product(*h, w, p, t, k);
            left_update(*h, w, p, t, 0, two_pass ? 1 : m - p, k, neg);
            u_into.push(p, *h);
        }
        if (!right_step) return;
        std::span<double> y = row_gather.take(n - p - 1);
        std::copy(w.row(p) + p + 1, w.row(p) + n, y.begin());
        const auto g = make_householder(y);
        if (two_pass) {
            if (g) right_update(*g, w, p, p, 1, k);
            for (std::size_t i = 1; i < m - p; i += 2) {
                const std::size_t count = std::min<std::size_t>(2, m - p - i);
                left_update(*h, w, p, t, i, i + count, k, neg);
                if (g) right_update(*g, w, p, p + i, count, k);
            }
        } else if (g) {
            right_update(*g, w, p, p, m - p, k);
        }
        if (g) v_into.push(p + 1, *g);
    };
    // The steps go in stretches that end when a queue is full, and each stretch's queues are then
    // applied to U and V. With an executor there are two sets of queues: while one stretch fills
    // one set, the stretch before is applied from the other, on two threads at once. They share no
    // data (the steps touch W, the applications U and V), and each factor still takes its
    // reflectors in the order they were made.
    std::optional<ReflectorQueue> u_second, v_second;
    if (split.executor != nullptr) {
        double* const second = neg + m;
        u_second.emplace(m, std::span<double>{second, Q * m});
        v_second.emplace(n, std::span<double>{second + Q * m, Q * n});
    }
    ReflectorQueue* const u_queues[2] = {&u_queue, u_second ? &*u_second : &u_queue};
    ReflectorQueue* const v_queues[2] = {&v_queue, v_second ? &*v_second : &v_queue};
    std::size_t p = 0;
    std::size_t fill = 0;
    const auto stretch = [&] {
        while (p < n) {
            step(p++, *u_queues[fill], *v_queues[fill]);
            if (u_queues[fill]->full() || v_queues[fill]->full()) break;
        }
    };
    const auto apply = [&](std::size_t set) {
        u_queues[set]->apply_to(u.data, m, u.stride, split);
        v_queues[set]->apply_to(v.data, n, v.stride, split);
    };
    stretch();
    while (p < n) {
        if (split.executor == nullptr) {
            apply(fill);
            stretch();
            continue;
        }
        const std::size_t ready = fill;
        fill = 1 - fill;
        parvex::detail::expect_loop(split.executor->for_each_index_with(2,
                                                                        [&](std::size_t i) {
                                                                            if (i == 0)
                                                                                stretch();
                                                                            else
                                                                                apply(ready);
                                                                        }),
                                    "bidiagonal stretch");
    }
    apply(fill);
    clear_outside_bands(w);
}

}  // namespace bidiagonal

namespace {

constexpr double LARGEST_UNSCALED = 0x1p960;
constexpr int DOWNSCALE = 64;

// Exact text: callers and tests rely on it word for word.
[[gnu::cold]] std::unexpected<ArrayError> entry_overflow() {
    return overflow("bidiagonal entry exceeds the scalar range");
}

}  // namespace

Result<BidiagonalFactors> reduce_to_bidiagonal(const ArrayView<double, 2>& a) {
    const std::size_t m = a.dim(0), n = a.dim(1);
    if (m < n) return fail(ShapeMismatch{{m, n}, {n, n}});
    RUVA_TRY_ASSIGN(CheckedMatrix checked, checked_matrix(a, "bidiagonalization input contains a non-finite value"));
    // W, U and V in rows padded where they would lie a multiple of 4 KiB apart.
    WorkMatrix u = WorkMatrix::identity(m, page_aliasing_stride(m));
    WorkMatrix v = WorkMatrix::identity(n, page_aliasing_stride(n));
    if (page_aliasing_stride(n) != n) checked.w = WorkMatrix::padded_copy(checked.w, page_aliasing_stride(n));
    const bool downscaled = checked.max_magnitude > LARGEST_UNSCALED;
    if (downscaled) scale_by_power_of_two(checked.w.span(), -DOWNSCALE);
    bidiagonal::reduce_accumulating(checked.w, u, v, bidiagonal::TWO_PASS_BLOCK,
                                    m >= bidiagonal::OVERLAPPED_FACTOR_MIN_ORDER ? RowSplit::global() : RowSplit{});
    if (downscaled) {
        scale_by_power_of_two(checked.w.span(), DOWNSCALE);
        for (double x : checked.w.span())
            if (!std::isfinite(x)) return entry_overflow();
    }
    return BidiagonalFactors{std::move(u).into_array("U shape matches storage"),
                             std::move(checked.w).into_array("B shape matches storage"),
                             std::move(v).into_array("V shape matches storage")};
}

}  // namespace ruva::linalg

// The body of the reflector kernels (kernels.hpp: ReflectRounded and the pairs), written once over a lane type L and
// included by each form's translation unit. L provides: V (a vector of W doubles), load, store,
// maskz_load(r, p) / mask_store(r, p, v) for the first r lanes (never touching the others' memory),
// set1, zero, add, sub, mul, fma, and prefetch(p, n), a cache hint for p[0..n).
//
// Columns go in chunks of U vectors whose sums live in registers while the rows of the block stream
// past (first sweep: the sums; second sweep: the update); the columns after the last whole chunk go
// as one chunk of their whole vectors and one masked vector. Each column sees its own steps in the
// documented order.
#pragma once

#include <cmath>
#include <cstddef>

namespace sabrik::reflector_body {

// The rows ahead whose part of the chunk is requested while the current row is worked on: a chunk
// of a tall block does not stay in the first-level cache between the two sweeps, and its rows are
// short pieces of longer rows that the hardware prefetcher does not follow. Measured on a 2 MiB-L2
// server part with a 256-row block, 8 rows ahead did best of 2, 4, 8 and 16 (about 15% faster than
// none).
constexpr std::size_t PREFETCH_ROWS = 8;

// A chunk of U whole vectors, plus one vector of its first r lanes when Tail. U is large enough
// that the U independent sums of the first sweep hide the latency of their additions: each sum is
// one dependency chain through all the rows, and its order may not change.
template <class L, std::size_t U, bool Tail>
inline void rounded_chunk(double v0, double tau, const double* coeff, std::ptrdiff_t coeff_stride, double* block,
                          std::size_t stride, std::size_t count, std::size_t r) noexcept {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    constexpr std::size_t N = U + (Tail ? 1 : 0);
    auto load = [r](const double* p, std::size_t u) { return Tail && u == U ? L::maskz_load(r, p) : L::load(p); };
    auto store = [r](double* p, std::size_t u, V v) {
        if (Tail && u == U)
            L::mask_store(r, p, v);
        else
            L::store(p, v);
    };
    const V vv0 = L::set1(v0);
    V d[N];
    for (std::size_t u = 0; u < N; ++u) d[u] = L::mul(vv0, load(block + u * W, u));
    const double* c = coeff;
    for (std::size_t i = 1; i <= count; ++i, c += coeff_stride) {
        const V a = L::set1(*c);
        const double* row = block + i * stride;
        if (i + PREFETCH_ROWS <= count) L::prefetch(row + PREFETCH_ROWS * stride, N * W);
        for (std::size_t u = 0; u < N; ++u) d[u] = L::add(d[u], L::mul(a, load(row + u * W, u)));
    }
    const V vt = L::set1(tau);
    for (std::size_t u = 0; u < N; ++u) d[u] = L::mul(d[u], vt);
    for (std::size_t u = 0; u < N; ++u) store(block + u * W, u, L::sub(load(block + u * W, u), L::mul(vv0, d[u])));
    c = coeff;
    for (std::size_t i = 1; i <= count; ++i, c += coeff_stride) {
        const V a = L::set1(*c);
        double* row = block + i * stride;
        if (i + PREFETCH_ROWS <= count) L::prefetch(row + PREFETCH_ROWS * stride, N * W);
        for (std::size_t u = 0; u < N; ++u) store(row + u * W, u, L::sub(load(row + u * W, u), L::mul(a, d[u])));
    }
}

// The separately rounded counterpart of the sweep, for reflectors taken in descending order (Q of
// the plain QR): the block's rows 0..count−1 are the earlier reflector's rows, the row above the
// block (block − stride) is the next reflector's pivot row. The earlier reflector (coefficient vp[i]
// for row i, its scaled sums tp) updates each row, B[i] = B[i] − vp[i]·tp; the next one
// (coefficient vn[0] for the row above, vn[1 + i] for row i) sums d = vn[0]·B[−1] + vn[1]·B[0] + …
// over the updated rows and stores tn = d·τn.
template <class L, std::size_t U, bool Tail, bool Update, bool Accumulate>
inline void rounded_pair_chunk(const double* vp, const double* tp, const double* vn, double tau_n, double* tn,
                               double* block, std::size_t stride, std::size_t count, std::size_t r) noexcept {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    constexpr std::size_t N = U + (Tail ? 1 : 0);
    auto load = [r](const double* p, std::size_t u) { return Tail && u == U ? L::maskz_load(r, p) : L::load(p); };
    auto store = [r](double* p, std::size_t u, V x) {
        if (Tail && u == U)
            L::mask_store(r, p, x);
        else
            L::store(p, x);
    };
    V t[N];
    V d[N];
    for (std::size_t u = 0; u < N; ++u) {
        if constexpr (Update) t[u] = load(tp + u * W, u);
        if constexpr (Accumulate) d[u] = L::mul(L::set1(vn[0]), load(block - stride + u * W, u));
    }
    for (std::size_t i = 0; i < count; ++i) {
        double* row = block + i * stride;
        if (i + PREFETCH_ROWS < count) L::prefetch(row + PREFETCH_ROWS * stride, N * W);
        const V a = L::set1(Update ? vp[i] : 0.0);
        const V b = L::set1(Accumulate ? vn[i + 1] : 0.0);
        for (std::size_t u = 0; u < N; ++u) {
            V x = load(row + u * W, u);
            if constexpr (Update) {
                x = L::sub(x, L::mul(a, t[u]));
                store(row + u * W, u, x);
            }
            if constexpr (Accumulate) d[u] = L::add(d[u], L::mul(b, x));
        }
    }
    if constexpr (Accumulate) {
        const V vt = L::set1(tau_n);
        for (std::size_t u = 0; u < N; ++u) store(tn + u * W, u, L::mul(d[u], vt));
    }
}

// One sweep down a chunk of columns for two consecutive reflectors of a factorization: the
// earlier one (vp, with its scaled sums wp for these columns) finishes its update of each row,
// B[i] = fma(−vp[i], wp, B[i]), and the later one (vh) accumulates its sums from the updated row,
// acc = fma(vh[i], B[i], acc) from +0.0, stored to wh. Either part may be absent (Update,
// Accumulate). Each entry sees the same fused steps in the same order as two separate sweeps.
template <class L, std::size_t U, bool Tail, bool Update, bool Accumulate>
inline void fused_pair_chunk(const double* vp, const double* wp, const double* vh, double* wh, double* block,
                             std::size_t stride, std::size_t rows, std::size_t r) noexcept {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    constexpr std::size_t N = U + (Tail ? 1 : 0);
    auto load = [r](const double* p, std::size_t u) { return Tail && u == U ? L::maskz_load(r, p) : L::load(p); };
    auto store = [r](double* p, std::size_t u, V x) {
        if (Tail && u == U)
            L::mask_store(r, p, x);
        else
            L::store(p, x);
    };
    V update[N];
    V acc[N];
    for (std::size_t u = 0; u < N; ++u) {
        if constexpr (Update) update[u] = load(wp + u * W, u);
        acc[u] = L::zero();
    }
    for (std::size_t i = 0; i < rows; ++i) {
        double* row = block + i * stride;
        if (i + PREFETCH_ROWS < rows) L::prefetch(row + PREFETCH_ROWS * stride, N * W);
        if constexpr (Update) {
            const V a = L::set1(-vp[i]);
            const V b = L::set1(Accumulate ? vh[i] : 0.0);
            for (std::size_t u = 0; u < N; ++u) {
                const V x = L::fma(a, update[u], load(row + u * W, u));
                store(row + u * W, u, x);
                if constexpr (Accumulate) acc[u] = L::fma(b, x, acc[u]);
            }
        } else {
            const V a = L::set1(vh[i]);
            for (std::size_t u = 0; u < N; ++u) acc[u] = L::fma(a, load(row + u * W, u), acc[u]);
        }
    }
    if constexpr (Accumulate)
        for (std::size_t u = 0; u < N; ++u) store(wh + u * W, u, acc[u]);
}

// Runs Chunk<U, Tail> for the columns left after the whole chunks: U = whole vectors (< Max),
// Tail = a partial vector follows.
template <std::size_t U, std::size_t Max, class Run>
inline void remainder(std::size_t whole, bool tail, Run&& run) {
    if constexpr (U < Max) {
        if (whole == U) {
            if (tail)
                run.template operator()<U, true>();
            else if constexpr (U > 0)
                run.template operator()<U, false>();
            return;
        }
        remainder<U + 1, Max>(whole, tail, run);
    }
}

template <class L, std::size_t U>
inline void rounded(double v0, double tau, const double* coeff, std::ptrdiff_t coeff_stride, double* block,
                    std::size_t stride, std::size_t count, std::size_t cols) noexcept {
    constexpr std::size_t W = L::W;
    std::size_t j = 0;
    for (; j + U * W <= cols; j += U * W)
        rounded_chunk<L, U, false>(v0, tau, coeff, coeff_stride, block + j, stride, count, W);
    const std::size_t rest = cols - j;
    remainder<0, U>(rest / W, rest % W != 0, [&]<std::size_t V, bool Tail>() {
        rounded_chunk<L, V, Tail>(v0, tau, coeff, coeff_stride, block + j, stride, count, rest % W);
    });
}

template <class L, std::size_t U, bool Update, bool Accumulate>
inline void fused_pair_all(const double* vp, const double* wp, const double* vh, double* wh, double* block,
                           std::size_t stride, std::size_t rows, std::size_t cols) noexcept {
    constexpr std::size_t W = L::W;
    std::size_t j = 0;
    for (; j + U * W <= cols; j += U * W)
        fused_pair_chunk<L, U, false, Update, Accumulate>(vp, wp + j, vh, wh + j, block + j, stride, rows, W);
    const std::size_t rest = cols - j;
    remainder<0, U>(rest / W, rest % W != 0, [&]<std::size_t V, bool Tail>() {
        fused_pair_chunk<L, V, Tail, Update, Accumulate>(vp, wp + j, vh, wh + j, block + j, stride, rows, rest % W);
    });
}

template <class L, std::size_t U, bool Update, bool Accumulate>
inline void rounded_pair_all(const double* vp, const double* tp, const double* vn, double tau_n, double* tn,
                             double* block, std::size_t stride, std::size_t count, std::size_t cols) noexcept {
    constexpr std::size_t W = L::W;
    std::size_t j = 0;
    for (; j + U * W <= cols; j += U * W)
        rounded_pair_chunk<L, U, false, Update, Accumulate>(vp, tp + j, vn, tau_n, tn + j, block + j, stride, count, W);
    const std::size_t rest = cols - j;
    remainder<0, U>(rest / W, rest % W != 0, [&]<std::size_t V, bool Tail>() {
        rounded_pair_chunk<L, V, Tail, Update, Accumulate>(vp, tp + j, vn, tau_n, tn + j, block + j, stride, count,
                                                           rest % W);
    });
}

template <class L, std::size_t U>
inline void rounded_pair(const double* vp, const double* tp, const double* vn, double tau_n, double* tn, double* block,
                         std::size_t stride, std::size_t count, std::size_t cols) noexcept {
    if (vp != nullptr && vn != nullptr)
        rounded_pair_all<L, U, true, true>(vp, tp, vn, tau_n, tn, block, stride, count, cols);
    else if (vp != nullptr)
        rounded_pair_all<L, U, true, false>(vp, tp, vn, tau_n, tn, block, stride, count, cols);
    else if (vn != nullptr)
        rounded_pair_all<L, U, false, true>(vp, tp, vn, tau_n, tn, block, stride, count, cols);
}

template <class L, std::size_t U>
inline void fused_pair(const double* vp, const double* wp, const double* vh, double* wh, double* block,
                       std::size_t stride, std::size_t rows, std::size_t cols) noexcept {
    if (vp != nullptr && vh != nullptr)
        fused_pair_all<L, U, true, true>(vp, wp, vh, wh, block, stride, rows, cols);
    else if (vp != nullptr)
        fused_pair_all<L, U, true, false>(vp, wp, vh, wh, block, stride, rows, cols);
    else if (vh != nullptr)
        fused_pair_all<L, U, false, true>(vp, wp, vh, wh, block, stride, rows, cols);
}

// ---- from the right: rows of a block times H ----------------------------------------------------
//
// Q := Q·H for consecutive reflectors, row by row: row·H_k is d = dot(row[k..], v_k) followed by
// row[k..] += (−(d·τ))·v_k. A pass over a group of rows finishes one reflector's axpy (its factors
// alpha known from the previous pass) and takes the next reflector's dot products from the updated
// entries as it produces them, so each entry is loaded and stored once per reflector. The next
// reflector's segment starts one column after the earlier one's.

// The dot products of R rows with v over n entries, in the order of the form's `dot` kernel
// (vector_ops): with n ≥ 4W, four accumulators start as the products of the first 4W entries and
// take every further whole block of 4W by fused steps, folded ((acc0 + acc1) + acc2) + acc3;
// otherwise the first whole vector (if any) is a plain product; the remaining whole vectors are
// fused into the fold; the lanes are halved down (L::halve); the last n mod W products are fused
// into zero in a masked vector, halved, and added last. Row entries come from `row_vec(q, i)` and
// `row_tail(q, i, r)`, which may update them on the way.
template <class L, std::size_t R, class RowVec, class RowTail>
inline void dot_rows(const double* v, std::size_t n, RowVec&& row_vec, RowTail&& row_tail, double* out) noexcept {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    std::size_t i = 0;
    V fold[R];
    for (std::size_t q = 0; q < R; ++q) fold[q] = L::zero();
    if (n >= 4 * W) {
        V acc[R][4];
        for (std::size_t u = 0; u < 4; ++u) {
            const V b = L::load(v + u * W);
            for (std::size_t q = 0; q < R; ++q) acc[q][u] = L::mul(row_vec(q, u * W), b);
        }
        for (i = 4 * W; i + 4 * W <= n; i += 4 * W)
            for (std::size_t u = 0; u < 4; ++u) {
                const V b = L::load(v + i + u * W);
                for (std::size_t q = 0; q < R; ++q) acc[q][u] = L::fma(row_vec(q, i + u * W), b, acc[q][u]);
            }
        for (std::size_t q = 0; q < R; ++q)
            fold[q] = L::add(L::add(L::add(acc[q][0], acc[q][1]), acc[q][2]), acc[q][3]);
    } else if (n >= W) {
        const V b = L::load(v);
        for (std::size_t q = 0; q < R; ++q) fold[q] = L::mul(row_vec(q, 0), b);
        i = W;
    }
    for (; i + W <= n; i += W) {
        const V b = L::load(v + i);
        for (std::size_t q = 0; q < R; ++q) fold[q] = L::fma(row_vec(q, i), b, fold[q]);
    }
    for (std::size_t q = 0; q < R; ++q) out[q] = L::halve(fold[q]);
    if (i < n) {
        const std::size_t r = n - i;
        const V b = L::maskz_load(r, v + i);
        for (std::size_t q = 0; q < R; ++q) out[q] = out[q] + L::halve(L::fma(row_tail(q, i, r), b, L::zero()));
    } else {
        for (std::size_t q = 0; q < R; ++q) out[q] = out[q] + 0.0;
    }
}

// One pass over R rows (row q at rows[q], its entries −1..n−1 in use): with vp, the earlier
// reflector's axpy row[j] = fma(alpha[q], vp[j + 1], row[j]) for j = −1..n−1; with vn, the next
// reflector's dot products d[q] = dot(row[0..n), vn) of the updated entries.
template <class L, std::size_t R>
inline void right_group(const double* vp, const double* alpha, const double* vn, std::size_t n, double* const* rows,
                        double* d) noexcept {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    if (vp != nullptr)
        for (std::size_t q = 0; q < R; ++q) rows[q][-1] = std::fma(alpha[q], vp[0], rows[q][-1]);
    if (vn == nullptr) {
        if (vp == nullptr) return;
        for (std::size_t q = 0; q < R; ++q) {
            const V a = L::set1(alpha[q]);
            std::size_t i = 0;
            for (; i + W <= n; i += W) L::store(rows[q] + i, L::fma(a, L::load(vp + 1 + i), L::load(rows[q] + i)));
            if (i < n) {
                const std::size_t r = n - i;
                L::mask_store(r, rows[q] + i, L::fma(a, L::maskz_load(r, vp + 1 + i), L::maskz_load(r, rows[q] + i)));
            }
        }
        return;
    }
    if (vp == nullptr) {
        dot_rows<L, R>(
            vn, n, [&](std::size_t q, std::size_t i) { return L::load(rows[q] + i); },
            [&](std::size_t q, std::size_t i, std::size_t r) { return L::maskz_load(r, rows[q] + i); }, d);
        return;
    }
    V a[R];
    for (std::size_t q = 0; q < R; ++q) a[q] = L::set1(alpha[q]);
    dot_rows<L, R>(
        vn, n,
        [&](std::size_t q, std::size_t i) {
            const V x = L::fma(a[q], L::load(vp + 1 + i), L::load(rows[q] + i));
            L::store(rows[q] + i, x);
            return x;
        },
        [&](std::size_t q, std::size_t i, std::size_t r) {
            const V x = L::fma(a[q], L::maskz_load(r, vp + 1 + i), L::maskz_load(r, rows[q] + i));
            L::mask_store(r, rows[q] + i, x);
            return x;
        },
        d);
}

template <class L, std::size_t R>
inline void right_pair(const double* vp, const double* alpha, const double* vn, std::size_t n, double* block,
                       std::size_t stride, std::size_t count, double* d) noexcept {
    std::size_t q = 0;
    for (; q + R <= count; q += R) {
        double* rows[R];
        for (std::size_t k = 0; k < R; ++k) rows[k] = block + (q + k) * stride;
        right_group<L, R>(vp, alpha + q, vn, n, rows, d + q);
    }
    for (; q < count; ++q) {
        double* row = block + q * stride;
        right_group<L, 1>(vp, alpha + q, vn, n, &row, d + q);
    }
}

}  // namespace sabrik::reflector_body

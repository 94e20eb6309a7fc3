// The body of the reflector kernels (kernels.hpp: ReflectRounded and the pairs), written once over
// a lane type L and included by each form's translation unit. L provides: V (a vector of W
// doubles), load, store, maskz_load(r, p) / mask_store(r, p, v) for the first r lanes (never
// touching the others' memory), set1, zero, add, sub, mul, fma, prefetch(p, n), a cache hint for
// p[0..n), and for the right applications halve (lanes_avx2.hpp, lanes_avx512.hpp). A form file
// defines its entries with SABRIK_REFLECTOR_DEFINE_LEFT (and, for the vector forms,
// SABRIK_REFLECTOR_DEFINE_RIGHT) inside its namespace.
//
// Columns go in chunks of U vectors whose sums live in registers while the rows of the block stream
// past (first sweep: the sums; second sweep: the update); the columns after the last whole chunk go
// as one chunk of their whole vectors and one masked vector. Each column sees its own steps in the
// documented order.
#pragma once

#include <cmath>
#include <cstddef>

#include "sabrik/reflection/row_products.hpp"

namespace sabrik::reflector_body {

// The rows ahead whose part of the chunk is requested while the current row is worked on: a chunk
// of a tall block does not stay in the first-level cache between the two sweeps, and its rows are
// short pieces of longer rows that the hardware prefetcher does not follow. Measured on a 2 MiB-L2
// server part with a 256-row block, 8 rows ahead did best of 2, 4, 8 and 16 (about 15% faster than
// none).
constexpr std::size_t PREFETCH_ROWS = 8;

// The vectors of a chunk: U whole ones, then (Tail) vector U of only its first r lanes, read
// zero-filled and written without touching the other lanes' memory.
template <class L, std::size_t U, bool Tail>
struct ChunkLanes {
    std::size_t r;
    typename L::V load(const double* p, std::size_t u) const noexcept {
        return Tail && u == U ? L::maskz_load(r, p) : L::load(p);
    }
    void store(double* p, std::size_t u, typename L::V v) const noexcept {
        if (Tail && u == U)
            L::mask_store(r, p, v);
        else
            L::store(p, v);
    }
};

// A chunk of U whole vectors, plus one vector of its first r lanes when Tail. U is large enough
// that the U independent sums of the first sweep hide the latency of their additions: each sum is
// one dependency chain through all the rows, and its order may not change.
template <class L, std::size_t U, bool Tail>
inline void rounded_chunk(double v0, double tau, const double* coeff, std::ptrdiff_t coeff_stride, double* block,
                          std::size_t stride, std::size_t count, std::size_t r) noexcept {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    constexpr std::size_t N = U + (Tail ? 1 : 0);
    const ChunkLanes<L, U, Tail> chunk{r};
    const V vv0 = L::set1(v0);
    V d[N];
    for (std::size_t u = 0; u < N; ++u) d[u] = L::mul(vv0, chunk.load(block + u * W, u));
    const double* c = coeff;
    for (std::size_t i = 1; i <= count; ++i, c += coeff_stride) {
        const V a = L::set1(*c);
        const double* row = block + i * stride;
        if (i + PREFETCH_ROWS <= count) L::prefetch(row + PREFETCH_ROWS * stride, N * W);
        for (std::size_t u = 0; u < N; ++u) d[u] = L::add(d[u], L::mul(a, chunk.load(row + u * W, u)));
    }
    const V vt = L::set1(tau);
    for (std::size_t u = 0; u < N; ++u) d[u] = L::mul(d[u], vt);
    for (std::size_t u = 0; u < N; ++u)
        chunk.store(block + u * W, u, L::sub(chunk.load(block + u * W, u), L::mul(vv0, d[u])));
    c = coeff;
    for (std::size_t i = 1; i <= count; ++i, c += coeff_stride) {
        const V a = L::set1(*c);
        double* row = block + i * stride;
        if (i + PREFETCH_ROWS <= count) L::prefetch(row + PREFETCH_ROWS * stride, N * W);
        for (std::size_t u = 0; u < N; ++u)
            chunk.store(row + u * W, u, L::sub(chunk.load(row + u * W, u), L::mul(a, d[u])));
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
    const ChunkLanes<L, U, Tail> chunk{r};
    V t[N];
    V d[N];
    for (std::size_t u = 0; u < N; ++u) {
        if constexpr (Update) t[u] = chunk.load(tp + u * W, u);
        if constexpr (Accumulate) d[u] = L::mul(L::set1(vn[0]), chunk.load(block - stride + u * W, u));
    }
    for (std::size_t i = 0; i < count; ++i) {
        double* row = block + i * stride;
        if (i + PREFETCH_ROWS < count) L::prefetch(row + PREFETCH_ROWS * stride, N * W);
        const V a = L::set1(Update ? vp[i] : 0.0);
        const V b = L::set1(Accumulate ? vn[i + 1] : 0.0);
        for (std::size_t u = 0; u < N; ++u) {
            V x = chunk.load(row + u * W, u);
            if constexpr (Update) {
                x = L::sub(x, L::mul(a, t[u]));
                chunk.store(row + u * W, u, x);
            }
            if constexpr (Accumulate) d[u] = L::add(d[u], L::mul(b, x));
        }
    }
    if constexpr (Accumulate) {
        const V vt = L::set1(tau_n);
        for (std::size_t u = 0; u < N; ++u) chunk.store(tn + u * W, u, L::mul(d[u], vt));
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
    const ChunkLanes<L, U, Tail> chunk{r};
    V update[N];
    V acc[N];
    for (std::size_t u = 0; u < N; ++u) {
        if constexpr (Update) update[u] = chunk.load(wp + u * W, u);
        acc[u] = L::zero();
    }
    for (std::size_t i = 0; i < rows; ++i) {
        double* row = block + i * stride;
        if (i + PREFETCH_ROWS < rows) L::prefetch(row + PREFETCH_ROWS * stride, N * W);
        if constexpr (Update) {
            const V a = L::set1(-vp[i]);
            const V b = L::set1(Accumulate ? vh[i] : 0.0);
            for (std::size_t u = 0; u < N; ++u) {
                const V x = L::fma(a, update[u], chunk.load(row + u * W, u));
                chunk.store(row + u * W, u, x);
                if constexpr (Accumulate) acc[u] = L::fma(b, x, acc[u]);
            }
        } else {
            const V a = L::set1(vh[i]);
            for (std::size_t u = 0; u < N; ++u) acc[u] = L::fma(a, chunk.load(row + u * W, u), acc[u]);
        }
    }
    if constexpr (Accumulate)
        for (std::size_t u = 0; u < N; ++u) chunk.store(wh + u * W, u, acc[u]);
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

// One pass over R rows (row q at rows[q], its entries −1..n−1 in use): with vp, the earlier
// reflector's axpy row[j] = fma(alpha[q], vp[j + 1], row[j]) for j = −1..n−1; with vn, the next
// reflector's dot products d[q] = dot(row[0..n), vn) of the updated entries.
template <class L, std::size_t R>
inline void right_group(const double* vp, const double* alpha, const double* vn, std::size_t n, double* const* rows,
                        double* d) noexcept {
    using V = typename L::V;
    if (vp != nullptr)
        for (std::size_t q = 0; q < R; ++q) rows[q][-1] = std::fma(alpha[q], vp[0], rows[q][-1]);
    if (vn == nullptr) {
        if (vp != nullptr) reflection::axpy_rows<L, R>(alpha, vp + 1, rows, n);
        return;
    }
    if (vp == nullptr) {
        reflection::dot_rows<L, R>(rows, vn, n, d);
        return;
    }
    V a[R];
    for (std::size_t q = 0; q < R; ++q) a[q] = L::set1(alpha[q]);
    // The row pointers in locals: read through `rows` they would be read again after every store
    // to a row, which might have changed them.
    double* row[R];
    for (std::size_t q = 0; q < R; ++q) row[q] = rows[q];
    // dot_rows asks for the rows' entries at i one row after the other, q = 0 first: vp's vector at
    // i is loaded once for all of them (the stores to the rows cannot change it, since vp does not
    // overlap the block).
    V vp_i = L::zero();
    reflection::dot_rows<L, R>(
        vn, n,
        [&](std::size_t q, std::size_t i) {
            if (q == 0) vp_i = L::load(vp + 1 + i);
            const V x = L::fma(a[q], vp_i, L::load(row[q] + i));
            L::store(row[q] + i, x);
            return x;
        },
        [&](std::size_t q, std::size_t i, std::size_t r) {
            if (q == 0) vp_i = L::maskz_load(r, vp + 1 + i);
            const V x = L::fma(a[q], vp_i, L::maskz_load(r, row[q] + i));
            L::mask_store(r, row[q] + i, x);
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

// The three kernels from the left (declared in sabrik/forms.hpp) over lane type L, U vectors a chunk.
#define SABRIK_REFLECTOR_DEFINE_LEFT(L, U)                                                                       \
    void reflect_rounded(double v0, double tau, const double* coeff, std::ptrdiff_t coeff_stride, double* block, \
                         std::size_t stride, std::size_t count, std::size_t cols) noexcept {                     \
        ::sabrik::reflector_body::rounded<L, U>(v0, tau, coeff, coeff_stride, block, stride, count, cols);       \
    }                                                                                                            \
    void reflect_fused_pair(const double* vp, const double* wp, const double* vh, double* wh, double* block,     \
                            std::size_t stride, std::size_t rows, std::size_t cols) noexcept {                   \
        ::sabrik::reflector_body::fused_pair<L, U>(vp, wp, vh, wh, block, stride, rows, cols);                   \
    }                                                                                                            \
    void reflect_rounded_pair(const double* vp, const double* tp, const double* vn, double tau_n, double* tn,    \
                              double* block, std::size_t stride, std::size_t count, std::size_t cols) noexcept { \
        ::sabrik::reflector_body::rounded_pair<L, U>(vp, tp, vn, tau_n, tn, block, stride, count, cols);         \
    }

// The kernel from the right over lane type L, R rows a group (the vector forms).
#define SABRIK_REFLECTOR_DEFINE_RIGHT(L, R)                                                                        \
    void reflect_right_pair(const double* vp, const double* alpha, const double* vn, std::size_t n, double* block, \
                            std::size_t stride, std::size_t count, double* d) noexcept {                           \
        ::sabrik::reflector_body::right_pair<L, R>(vp, alpha, vn, n, block, stride, count, d);                     \
    }

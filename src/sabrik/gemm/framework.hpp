// The blocking and packing framework of the matrix kernels, written once over a form's `Shape`:
//
//   Shape::P                      the form's vector primitives (see tile.hpp)
//   Shape::MR, Shape::NV          the packed tile: MR rows × NV vectors (NR = NV·W columns)
//   Shape::KC, Shape::MC          depth chunk and row block of the packed path (MC % MR == 0)
//   Shape::DIRECT_MR, DIRECT_NV   the largest tile of the in-place path
//   Shape::DIRECT_NARROW_MR       the height of its tile for outputs at most one vector wide
//
// Included only by the form files, each of which instantiates it with its own shapes and flags.
//
// Packed path (large products): b is packed once into panels of NR columns (zero past column n).
// For each depth chunk of KC (ascending) and each block of MC rows, the rows' KC-deep slice of a
// is packed in groups of MR rows (rows past the range are zero); then each panel's KC×NR chunk is
// multiplied against every row group of the block, one tile after the other down the block. The
// tile's accumulators start from out (or from +0.0 for an overwriting product's first chunk) and
// are stored after the chunk, so every output element still sees its fused multiply-adds in
// ascending depth order. A panel chunk is reused by all row groups of the block while the packed
// rows of a (MC×KC) stay in the second-level cache; each tile asks early for the output lines of
// the next one. The block sizes are measured, not derived (see the form files).

// In-place path (small products): tiles of up to DIRECT_MR rows × DIRECT_NV vectors (or
// DIRECT_NARROW_MR rows × 1 vector for outputs at most one vector wide) read a and b where they
// are, the full depth at once; a short last row group gets a tile of its own height, a short last
// column block a tile of its own width with a masked last vector.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "sabrik/aligned_vec.hpp"
#include "sabrik/gemm/gemm.hpp"
#include "sabrik/gemm/tile.hpp"

namespace sabrik::gemm_detail {

// b is packed only when it is at least this large (smaller ones are read in place from the
// second-level cache at full speed) and there are at least this many rows to reuse its panels
// (a few rows stream b once either way, and packing would read it twice).
inline constexpr std::size_t PACK_B_BYTES = 0x80000;
inline constexpr std::size_t PACK_B_ROWS = 64;

template <class Shape>
struct Framework {
    using P = typename Shape::P;
    using T = typename P::T;
    using V = typename P::V;
    static constexpr std::size_t W = P::W;
    static constexpr std::size_t MR = Shape::MR;
    static constexpr std::size_t NR = Shape::NV * W;
    static constexpr std::size_t KC = Shape::KC;
    static constexpr std::size_t MC = Shape::MC;
    static constexpr std::size_t DMR = Shape::DIRECT_MR;
    static constexpr std::size_t DNV = Shape::DIRECT_NV;
    static constexpr std::size_t DNR = DNV * W;
    static_assert(MC % MR == 0 && KC > 0 && MR > 0 && DMR > 0 && DNV > 0);
    using Packed = Tile<P, MR, Shape::NV>;

    // ---- packing ------------------------------------------------------------------------------

    // Panels [first, end) of b, PACK_B_DEPTH rows of b at a time across all of them: each row's
    // columns of those panels are read in one run. (Panel by panel, a large b was read a few
    // cache lines per row thousands of bytes apart, which neither the cache nor the prefetchers
    // follow: packing a 2000 × 2000 float32 b took longer than a quarter of its product.)
    static constexpr std::size_t PACK_B_DEPTH = 16;

    static void pack_b(const T* b, std::size_t ldb, std::size_t k, std::size_t n, std::size_t first, std::size_t end,
                       T* panels) {
        for (std::size_t p0 = 0; p0 < k; p0 += PACK_B_DEPTH) {
            const std::size_t p1 = k - p0 < PACK_B_DEPTH ? k : p0 + PACK_B_DEPTH;
            for (std::size_t q = first; q < end; ++q) {
                const std::size_t j0 = q * NR;
                const std::size_t cols = n - j0 < NR ? n - j0 : NR;
                T* dst = panels + q * k * NR + p0 * NR;
                const T* src = b + p0 * ldb + j0;
                if (cols == NR) {
                    for (std::size_t p = p0; p < p1; ++p, dst += NR, src += ldb)
#pragma GCC unroll 8
                        for (std::size_t v = 0; v < Shape::NV; ++v) P::store(dst + v * W, P::load(src + v * W));
                } else {
                    // Masked loads read only the columns that exist and give +0.0 for the rest.
                    for (std::size_t p = p0; p < p1; ++p, dst += NR, src += ldb)
                        for (std::size_t v = 0; v < Shape::NV; ++v) {
                            const std::size_t lanes = lanes_of<P>(cols, v);
                            P::store(dst + v * W, lanes == 0 ? P::zero() : P::load(src + v * W, P::mask(lanes)));
                        }
                }
            }
        }
    }

    // Rows [0, rows) of a (rows lda apart), columns [0, kc), as ap[p·MR + i]; rows past `rows`
    // are +0.0 (their products are computed and never stored).
    static void pack_a(const T* a, std::size_t lda, std::size_t rows, std::size_t kc, T* ap) {
        if (rows == MR) {
            for (std::size_t p = 0; p < kc; ++p)
#pragma GCC unroll 32
                for (std::size_t i = 0; i < MR; ++i) ap[p * MR + i] = a[i * lda + p];
            return;
        }
        for (std::size_t p = 0; p < kc; ++p)
            for (std::size_t i = 0; i < MR; ++i) ap[p * MR + i] = i < rows ? a[i * lda + p] : T(0);
    }

    // ---- the packed path ----------------------------------------------------------------------

    static void packed_rows(const T* a, std::size_t lda, const T* panels, std::size_t k, std::size_t n, T* out,
                            std::size_t ldo, std::size_t m, bool overwrite) {
        if (m == 0 || n == 0 || k == 0) return;
        // Row blocks of even height (whole tiles, at most MC): a range a little over MC rows got
        // a block of a few rows after the full one, which fetched every panel chunk for only
        // those rows.
        const std::size_t blocks = (m + MC - 1) / MC;
        const std::size_t block = ((m + blocks - 1) / blocks + MR - 1) / MR * MR;
        AlignedVec<T> packed_a = AlignedVec<T>::with_capacity(block * KC);
        packed_a.set_len(packed_a.capacity());
        T* ap = packed_a.data();
        for (std::size_t pc = 0; pc < k; pc += KC) {
            const std::size_t kc = k - pc < KC ? k - pc : KC;
            const bool from_zero = overwrite && pc == 0;
            for (std::size_t ic = 0; ic < m; ic += block) {
                const std::size_t mc = m - ic < block ? m - ic : block;
                for (std::size_t ir = 0; ir < mc; ir += MR)
                    pack_a(a + (ic + ir) * lda + pc, lda, mc - ir < MR ? mc - ir : MR, kc, ap + ir * kc);
                T* c = out + ic * ldo;
                for (std::size_t jr = 0; jr < n; jr += NR) {
                    const T* bp = panels + (jr / NR) * k * NR + pc * NR;
                    for (std::size_t ir = 0; ir < mc; ir += MR) {
                        T* cr = c + ir * ldo;
                        // The next tile: below, or the top of the next panel's column.
                        const T* next = ir + MR < mc ? cr + MR * ldo + jr : c + jr + NR;
                        Packed::packed(kc, ap + ir * kc, bp, cr + jr, ldo, mc - ir < MR ? mc - ir : MR,
                                       n - jr < NR ? n - jr : NR, from_zero, next);
                    }
                }
            }
        }
    }

    // ---- the in-place path --------------------------------------------------------------------

    using DirectFn = void (*)(std::size_t k, const T* a, std::size_t lda, const T* b, std::size_t ldb, T* c,
                              std::size_t ldc, std::size_t cols, bool from_zero);

    template <std::size_t R, std::size_t NVx, bool Masked>
    static void direct_tile(std::size_t k, const T* a, std::size_t lda, const T* b, std::size_t ldb, T* c,
                            std::size_t ldc, std::size_t cols, bool from_zero) {
        Tile<P, R, NVx>::template direct<Masked>(k, a, lda, b, ldb, c, ldc, cols, from_zero);
    }

    template <std::size_t... R, std::size_t... NVx>
    static constexpr auto direct_table(std::index_sequence<R...>, std::index_sequence<NVx...> nvs) {
        return std::array<std::array<std::array<DirectFn, 2>, DNV>, DMR>{direct_row<R + 1>(nvs)...};
    }
    template <std::size_t R, std::size_t... NVx>
    static constexpr std::array<std::array<DirectFn, 2>, DNV> direct_row(std::index_sequence<NVx...>) {
        return {std::array<DirectFn, 2>{&direct_tile<R, NVx + 1, false>, &direct_tile<R, NVx + 1, true>}...};
    }
    static constexpr auto DIRECT = direct_table(std::make_index_sequence<DMR>{}, std::make_index_sequence<DNV>{});

    // Outputs at most one vector wide take taller tiles of one vector: more accumulators in flight.
    static constexpr std::size_t NARROW_MR = Shape::DIRECT_NARROW_MR;
    template <std::size_t... R>
    static constexpr auto narrow_table(std::index_sequence<R...>) {
        return std::array<std::array<DirectFn, 2>, NARROW_MR>{
            std::array<DirectFn, 2>{&direct_tile<R + 1, 1, false>, &direct_tile<R + 1, 1, true>}...};
    }
    static constexpr auto NARROW = narrow_table(std::make_index_sequence<NARROW_MR>{});

    static void direct(const T* a, std::size_t lda, const T* b, std::size_t ldb, T* out, std::size_t ldo, std::size_t m,
                       std::size_t n, std::size_t k, bool overwrite) {
        if (n <= W) {
            for (std::size_t ir = 0; ir < m; ir += NARROW_MR) {
                const std::size_t rows = m - ir < NARROW_MR ? m - ir : NARROW_MR;
                NARROW[rows - 1][n != W](k, a + ir * lda, lda, b, ldb, out + ir * ldo, ldo, n, overwrite);
            }
            return;
        }
        auto tile = [&](std::size_t ir, std::size_t jr) {
            const std::size_t rows = m - ir < DMR ? m - ir : DMR;
            const std::size_t cols = n - jr < DNR ? n - jr : DNR;
            const std::size_t nv = (cols + W - 1) / W;
            DIRECT[rows - 1][nv - 1][cols % W != 0](k, a + ir * lda, lda, b + jr, ldb, out + ir * ldo + jr, ldo, cols,
                                                    overwrite);
        };
        if (k * n * sizeof(T) < PACK_B_BYTES) {
            // b stays in the second-level cache: sweep it once per row group.
            for (std::size_t ir = 0; ir < m; ir += DMR)
                for (std::size_t jr = 0; jr < n; jr += DNR) tile(ir, jr);
        } else {
            // A larger b is read from memory once: each column strip serves every row group.
            for (std::size_t jr = 0; jr < n; jr += DNR)
                for (std::size_t ir = 0; ir < m; ir += DMR) tile(ir, jr);
        }
    }

    // ---- entry points -------------------------------------------------------------------------

    // out (+)= a·b on the calling thread, b packed when it is large and there are enough rows to
    // reuse the panels, read in place otherwise.
    static void product(const T* a, std::size_t lda, const T* b, std::size_t ldb, T* out, std::size_t ldo,
                        std::size_t m, std::size_t n, std::size_t k, bool overwrite) {
        if (m == 0 || n == 0 || k == 0) return;
        if (k * n * sizeof(T) >= PACK_B_BYTES && m >= PACK_B_ROWS && n >= NR) {
            const std::size_t count = (n + NR - 1) / NR;
            AlignedVec<T> panels = AlignedVec<T>::with_capacity(count * k * NR);
            panels.set_len(panels.capacity());
            pack_b(b, ldb, k, n, 0, count, panels.data());
            packed_rows(a, lda, panels.data(), k, n, out, ldo, m, overwrite);
        } else {
            direct(a, lda, b, ldb, out, ldo, m, n, k, overwrite);
        }
    }

    static GemmStatus gemm(std::span<const T> a, std::span<const T> b, std::span<T> out, std::size_t m, std::size_t n,
                           std::size_t k) {
        if (auto s = check_gemm_sizes(a.size(), b.size(), out.size(), m, n, k); !s) return s;
        product(a.data(), k, b.data(), n, out.data(), n, m, n, k, false);
        return {};
    }

    static GemmStatus panel_update(std::span<const T> panel, std::span<const T> b, std::span<T> out, std::size_t stride,
                                   std::size_t rows, std::size_t kc, std::size_t n) {
        if (auto s = check_panel_update_sizes(panel.size(), b.size(), out.size(), stride, rows, kc, n); !s) return s;
        if (rows == 0 || kc == 0 || n == 0) return {};
        for (std::size_t i = 0; i < rows; ++i) {
            T* o = out.data() + i * stride;
            const T* x = panel.data() + i;
            std::size_t j = 0;
            for (; j + 4 * W <= n; j += 4 * W) {
                V acc[4];
#pragma GCC unroll 4
                for (std::size_t v = 0; v < 4; ++v) acc[v] = P::load(o + j + v * W);
                for (std::size_t c = 0; c < kc; ++c) {
                    const V xc = P::broadcast(x[c * rows]);
#pragma GCC unroll 4
                    for (std::size_t v = 0; v < 4; ++v)
                        acc[v] = P::fma(xc, P::load(b.data() + c * n + j + v * W), acc[v]);
                }
#pragma GCC unroll 4
                for (std::size_t v = 0; v < 4; ++v) P::store(o + j + v * W, acc[v]);
            }
            for (; j < n; j += W) {
                const std::size_t lanes = n - j < W ? n - j : W;
                const auto mask = P::mask(lanes);
                V acc = lanes == W ? P::load(o + j) : P::load(o + j, mask);
                for (std::size_t c = 0; c < kc; ++c) {
                    const T* bc = b.data() + c * n + j;
                    acc = P::fma(P::broadcast(x[c * rows]), lanes == W ? P::load(bc) : P::load(bc, mask), acc);
                }
                if (lanes == W)
                    P::store(o + j, acc);
                else
                    P::store(o + j, acc, mask);
            }
        }
        return {};
    }

    static GemmStatus rank1_update(std::span<const T> x, std::span<const T> y, std::span<T> out, std::size_t stride,
                                   std::size_t rows, std::size_t n) {
        if (auto s = check_rank1_update_sizes(x.size(), y.size(), out.size(), stride, rows, n); !s) return s;
        const T* yp = y.data();
        for (std::size_t i = 0; i < rows; ++i) {
            T* o = out.data() + i * stride;
            const V xi = P::broadcast(x[i]);
            std::size_t j = 0;
            for (; j + 4 * W <= n; j += 4 * W)
#pragma GCC unroll 4
                for (std::size_t v = 0; v < 4; ++v)
                    P::store(o + j + v * W, P::fma(xi, P::load(yp + j + v * W), P::load(o + j + v * W)));
            for (; j + W <= n; j += W) P::store(o + j, P::fma(xi, P::load(yp + j), P::load(o + j)));
            if (j < n) {
                const auto mask = P::mask(n - j);
                P::store(o + j, P::fma(xi, P::load(yp + j, mask), P::load(o + j, mask)), mask);
            }
        }
        return {};
    }
};

}  // namespace sabrik::gemm_detail

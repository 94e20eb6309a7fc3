// The register tile: MR rows × NV vectors of output held in accumulators while the depth runs.
//
// Written once over a form's vector primitives `P` (gemm_avx512.cpp, gemm_avx2.cpp,
// gemm_portable.cpp define them) and compiled inside each form's translation unit with that form's
// flags; nothing here may be included by code compiled for another form.
//
// What `P` provides: element type T, vector type V of W lanes, a lane mask type Mask with
// mask(valid lanes), zero(), load(p) / load(p, mask) (masked lanes read as +0.0 and their memory is
// never touched), load_aligned(p), store(p, v) / store(p, v, mask), broadcast(x), fma(a, b, c) =
// a·b + c with one rounding, prefetch(p) (a hint for the cache line at p; VECTORS_PER_LINE vectors
// share a line).
//
// Order (the contract): every accumulator starts from its output element (or +0.0 when the caller
// overwrites) and takes one fma per depth step p, p ascending. fma(a, b, c) = fma(b, a, c) bit for
// bit, so which operand is broadcast does not matter.
#pragma once

#include <algorithm>
#include <cstddef>

namespace sabrik::gemm_detail {

template <class P>
constexpr std::size_t lanes_of(std::size_t cols, std::size_t v) noexcept {
    return cols <= v * P::W ? 0 : std::min(P::W, cols - v * P::W);
}

template <class P, std::size_t MR, std::size_t NV>
struct Tile {
    using T = typename P::T;
    using V = typename P::V;
    static constexpr std::size_t W = P::W;
    static constexpr std::size_t NR = NV * W;

    // Rows [0, rows) and columns [0, cols) of the tile at c; the others start at +0.0.
    static void load(V (&acc)[MR][NV], const T* c, std::size_t ldc, std::size_t rows, std::size_t cols) {
#pragma GCC unroll 32
        for (std::size_t i = 0; i < MR; ++i) {
#pragma GCC unroll 8
            for (std::size_t v = 0; v < NV; ++v) {
                const std::size_t n = lanes_of<P>(cols, v);
                if (i >= rows || n == 0)
                    acc[i][v] = P::zero();
                else if (n == W)
                    acc[i][v] = P::load(c + i * ldc + v * W);
                else
                    acc[i][v] = P::load(c + i * ldc + v * W, P::mask(n));
            }
        }
    }

    static void zero(V (&acc)[MR][NV]) {
#pragma GCC unroll 32
        for (std::size_t i = 0; i < MR; ++i)
#pragma GCC unroll 8
            for (std::size_t v = 0; v < NV; ++v) acc[i][v] = P::zero();
    }

    static void store(V (&acc)[MR][NV], T* c, std::size_t ldc, std::size_t rows, std::size_t cols) {
#pragma GCC unroll 32
        for (std::size_t i = 0; i < MR; ++i) {
            if (i >= rows) break;
#pragma GCC unroll 8
            for (std::size_t v = 0; v < NV; ++v) {
                const std::size_t n = lanes_of<P>(cols, v);
                if (n == W)
                    P::store(c + i * ldc + v * W, acc[i][v]);
                else if (n != 0)
                    P::store(c + i * ldc + v * W, acc[i][v], P::mask(n));
            }
        }
    }

    // One depth step of the packed tile.
    static void packed_step(V (&acc)[MR][NV], const T* ap, const T* bp) {
        V b[NV];
#pragma GCC unroll 8
        for (std::size_t v = 0; v < NV; ++v) b[v] = P::load_aligned(bp + v * W);
#pragma GCC unroll 32
        for (std::size_t i = 0; i < MR; ++i) {
            const V a = P::broadcast(ap[i]);
#pragma GCC unroll 8
            for (std::size_t v = 0; v < NV; ++v) acc[i][v] = P::fma(a, b[v], acc[i][v]);
        }
    }

    // Steps before the end of a packed tile at which it asks for the next tile's output rows.
    // Asked for in the first steps, the lines had left the first-level cache again before the
    // next tile loaded them (a tile of 512 steps streams 112 KiB of packed operands through it),
    // and that tile waited for them from further out: moving the requests to 128 steps (28 KiB)
    // before the end took the float32 product at n = 4000 from 245 ms to 235 ms (2 processors).
    static constexpr std::size_t PREFETCH_DISTANCE = 128;

    // Packed operands: ap[p·MR + i] (rows past the block are +0.0) and bp[p·NR + l] (64-byte
    // aligned, columns past n are +0.0). Rows [0, rows) and columns [0, cols) of c are updated.
    // MR steps, PREFETCH_DISTANCE before the end (or from the start of a shorter tile), each ask
    // for row i of the tile at `next` (the caller's next tile, rows ldc apart), so that its loads
    // at the start find it in the cache.
    static void packed(std::size_t kc, const T* ap, const T* bp, T* c, std::size_t ldc, std::size_t rows,
                       std::size_t cols, bool from_zero, const T* next) {
        V acc[MR][NV];
        if (from_zero)
            zero(acc);
        else
            load(acc, c, ldc, rows, cols);
        const std::size_t ask = kc > PREFETCH_DISTANCE + MR ? kc - PREFETCH_DISTANCE - MR : 0;
        std::size_t p = 0;
#pragma GCC unroll 4
        for (; p < ask; ++p) {
            packed_step(acc, ap, bp);
            ap += MR;
            bp += NR;
        }
        if (kc - p >= MR) {
#pragma GCC unroll 32
            for (std::size_t i = 0; i < MR; ++i) {
#pragma GCC unroll 8
                for (std::size_t v = 0; v < NV; v += P::VECTORS_PER_LINE) P::prefetch(next + i * ldc + v * W);
                packed_step(acc, ap, bp);
                ap += MR;
                bp += NR;
            }
            p += MR;
        }
#pragma GCC unroll 4
        for (; p < kc; ++p) {
            packed_step(acc, ap, bp);
            ap += MR;
            bp += NR;
        }
        store(acc, c, ldc, rows, cols);
    }

    // Operands in place: a rows lda apart, b rows ldb apart, all MR rows present. Only the last
    // vector may be partial (cols > (NV - 1)·W); its loads are masked when `Masked`. With
    // `from_zero` the accumulators start from +0.0 instead of c.
    template <bool Masked>
    static void direct(std::size_t k, const T* a, std::size_t lda, const T* b, std::size_t ldb, T* c, std::size_t ldc,
                       std::size_t cols, bool from_zero) {
        V acc[MR][NV];
        if (from_zero)
            zero(acc);
        else
            load(acc, c, ldc, MR, cols);
        const auto last = P::mask(lanes_of<P>(cols, NV - 1));
        for (std::size_t p = 0; p < k; ++p) {
            V bv[NV];
#pragma GCC unroll 8
            for (std::size_t v = 0; v < NV; ++v) {
                if (Masked && v == NV - 1)
                    bv[v] = P::load(b + v * W, last);
                else
                    bv[v] = P::load(b + v * W);
            }
#pragma GCC unroll 32
            for (std::size_t i = 0; i < MR; ++i) {
                const V av = P::broadcast(a[i * lda + p]);
#pragma GCC unroll 8
                for (std::size_t v = 0; v < NV; ++v) acc[i][v] = P::fma(av, bv[v], acc[i][v]);
            }
            b += ldb;
        }
        store(acc, c, ldc, MR, cols);
    }
};

}  // namespace sabrik::gemm_detail

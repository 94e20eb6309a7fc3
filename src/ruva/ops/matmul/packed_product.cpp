#include "ruva/ops/matmul/packed_product.hpp"

#include <algorithm>
#include <utility>

#include "parvex/loops.hpp"
#include "ruva/core/buffer.hpp"
#include "sabrik/aligned_vec.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::matmul {

namespace {

// Row ranges per thread of a parallel product (threads: those a region of this process may use):
// enough for the executor to even out a late start, few enough that each range reuses the panels
// it brings into its cache many times. With ranges of 256 rows a 1000-row product had four, and
// a worker that joined one range late left the caller three of them (1.5x the even time, seen on
// two processors); 128 rows keep the loss to an eighth.
constexpr std::size_t RANGES_PER_THREAD = 4;
constexpr std::size_t MIN_RANGE_ROWS = 128;
// Panels packed per index of the parallel packing loop.
constexpr std::size_t PANELS_PER_PACK = 8;
// Bytes of a row of b's packed panels per depth chunk of the parallel product: 512 float32 or 256
// float64 rows, the kernels' own depth chunks (any depth gives the same bits; a multiple of the
// kernel's chunk keeps its tiles at full depth).
constexpr std::size_t DEPTH_CHUNK_BYTES = 2048;
constexpr std::size_t WHOLE_PACK_BYTES = std::size_t{8} << 20;

// A parallel product large enough in both directions is cut into a grid of column parts (whole
// panels) × row parts, one per thread, and each part is a product of its own: it packs its
// panels of b one depth chunk at a time into a buffer of its own and multiplies its rows against
// them, with no packed data shared between threads and no join between depth chunks. Here the two
// processors of a process sit on different core complexes (a cache line travels between them in
// about 270 ns against 80 ns within one), and with the shared panels every thread read half of
// each chunk from the other one's cache and every chunk ended in a join: at n = 2000 (float32)
// the parts took 29.4 ms against 30.6 ms, at 4000 233 ms against 236 ms, at 1000 3.94 ms against
// 4.16 ms. Every part re-packs the rows of a that its column part needs and the panels its row
// part needs, so a part must be at least GRID_MIN_PANELS panels wide and GRID_MIN_ROWS rows high
// (float32 at n = 512 has about 5 panels per part, and parts were slower there).
constexpr std::size_t GRID_MIN_PANELS = 10;
constexpr std::size_t GRID_MIN_ROWS = 256;

// The grid of `threads` parts that re-packs the least (pr·n elements of b and pc·m of a per depth
// step; on a tie the one with more column parts), among those whose parts are large enough;
// cols == 0 when none is.
ProductGrid grid_of(std::size_t threads, std::size_t m, std::size_t n, std::size_t panels) {
    ProductGrid best{0, 0};
    std::size_t best_cost = 0;
    for (std::size_t cols = threads; cols >= 1; --cols) {
        if (threads % cols != 0) continue;
        const std::size_t rows = threads / cols;
        if (panels < cols * GRID_MIN_PANELS || m < rows * GRID_MIN_ROWS) continue;
        const std::size_t cost = rows * n + cols * m;
        if (best.cols == 0 || cost < best_cost) best = {cols, rows}, best_cost = cost;
    }
    return best;
}

// Where the product's operands start and their row strides (row-major, as routing leaves them).
template <class T>
struct Operands {
    const T* a;
    std::size_t lda;
    const T* b;
    std::size_t ldb;
    T* out;
    std::size_t ldo;
};

template <class T>
Operands<T> operands_of(const MatmulProblem& p, const T* a, const T* b, T* out) {
    return {p.a_at(a, 0, 0),     static_cast<std::size_t>(p.a_rs), p.b_at(b, 0, 0), static_cast<std::size_t>(p.b_rs),
            p.out_at(out, 0, 0), static_cast<std::size_t>(p.o_rs)};
}

}  // namespace

template <class T>
void grid_product(const MatmulProblem& p, const T* a, const T* b, T* out, bool overwrite, ProductGrid grid) {
    const sabrik::MatrixKernels<T>& kernels = sabrik::kernels().of<T>().matrix;
    const auto [a0, lda, b0, ldb, o0, ldo] = operands_of(p, a, b, out);
    const std::size_t width = kernels.panel_width, tile = kernels.tile_rows;
    const std::size_t count = kernels.panel_count(p.n);
    const std::size_t depth = std::min(p.k, DEPTH_CHUNK_BYTES / sizeof(T));
    const std::size_t tiles = (p.m + tile - 1) / tile;
    // A column split whose panels do not divide evenly leaves the remainder to the end: the parts
    // take `main` panels between them, and the rest is cut into row parts that whichever thread
    // is free first takes. (At n = 1000, float32, 21 panels on 2 threads: one part of 11 panels
    // ran 0.35 ms longer than the other of 10.)
    const std::size_t parts = grid.cols * grid.rows;
    const std::size_t rest = grid.rows == 1 ? count % grid.cols : 0, main = count - rest;
    const std::size_t rest_parts = rest == 0 ? 0 : grid.cols;
    // Columns [j0, j0 + cols) (from panel q0 on, `panels` of them) × rows [i0, i0 + rows).
    auto multiply = [&](std::size_t q0, std::size_t panels, std::size_t i0, std::size_t rows) {
        const std::size_t j0 = std::min(p.n, q0 * width), cols = std::min(p.n, (q0 + panels) * width) - j0;
        if (cols == 0 || rows == 0) return;
        sabrik::AlignedVec<T> packed = sabrik::AlignedVec<T>::with_capacity(panels * depth * width);
        packed.set_len(packed.capacity());
        // Depth chunks in ascending order: each stores its exact accumulators and the next starts
        // from them (only the first chunk of an overwriting product from +0.0).
        for (std::size_t pc = 0; pc < p.k; pc += depth) {
            const std::size_t kc = std::min(depth, p.k - pc);
            kernels.pack_b_panels(b0 + pc * ldb + j0, ldb, kc, cols, 0, panels, packed.data());
            kernels.packed_rows(a0 + i0 * lda + pc, lda, packed.data(), kc, cols, o0 + i0 * ldo + j0, ldo, rows,
                                overwrite && pc == 0);
        }
    };
    // Whole tiles of row part r of `of` (possibly empty).
    auto row_part = [&](std::size_t r, std::size_t of) {
        const std::size_t i0 = std::min(p.m, r * tiles / of * tile);
        return std::pair{i0, std::min(p.m, (r + 1) * tiles / of * tile) - i0};
    };
    parvex::for_each_index_with(parts + rest_parts, [&](std::size_t part) {
        if (part < parts) {
            const std::size_t c = part % grid.cols, r = part / grid.cols;
            const std::size_t q0 = c * main / grid.cols, q1 = (c + 1) * main / grid.cols;
            const auto [i0, rows] = row_part(r, grid.rows);
            multiply(q0, q1 - q0, i0, rows);
        } else {
            const auto [i0, rows] = row_part(part - parts, rest_parts);
            multiply(main, rest, i0, rows);
        }
    });
}

template <class T>
void packed_product(const MatmulProblem& p, const T* a, const T* b, T* out, bool overwrite, bool parallel) {
    const sabrik::MatrixKernels<T>& kernels = sabrik::kernels().of<T>().matrix;
    const auto [a0, lda, b0, ldb, o0, ldo] = operands_of(p, a, b, out);
    if (!parallel) {
        kernels.product(a0, lda, b0, ldb, o0, ldo, p.m, p.n, p.k, overwrite);
        return;
    }

    const std::size_t width = kernels.panel_width;
    const std::size_t count = kernels.panel_count(p.n);
    const std::size_t threads = parvex::global_region_threads();

    if (const ProductGrid grid = grid_of(threads, p.m, p.n, count); grid.cols != 0) {
        grid_product(p, a, b, out, overwrite, grid);
        return;
    }

    // Otherwise b is packed once for all threads, one depth chunk at a time into two buffers used
    // in turn: the chunk's panels go from the packing straight into the caches the row ranges read
    // them from (packed whole, a 2000 x 2000 float32 b went out to memory and came back, a few per
    // cent of the product), and the next chunk is packed in the same parallel loop that multiplies
    // the current one, so the packing fills the threads' waits at the join. Every element still takes its depth steps
    // in ascending order: a chunk is multiplied only after the loop of the one before it has joined, each range stores
    // its exact accumulators after a chunk and the next chunk starts from them; only the first chunk of an overwriting
    // product starts from +0.0. A b whose packed copy fits the caches comfortably is packed whole: at n = 1000 (4 MB)
    // the chunks' extra joins cost more than they saved (4.35 ms against 4.23 ms).
    const bool whole = count * p.k * width * sizeof(T) <= WHOLE_PACK_BYTES;
    const std::size_t depth = whole ? p.k : std::min(p.k, DEPTH_CHUNK_BYTES / sizeof(T));
    const std::size_t chunks = (p.k + depth - 1) / depth;
    // Large packed copies come from the cached page-aligned mappings of array storage: a fresh
    // mapping per product (the allocator pools huge blocks only up to 16 MiB) cost a page fault
    // per 4 KiB, several milliseconds at n = 2000. Both kinds are 64-byte aligned.
    const std::size_t length = count * depth * width;
    const std::size_t total = chunks > 1 ? 2 * length : length;
    Buffer<T> large;
    sabrik::AlignedVec<T> small;
    T* packed;
    if (total * sizeof(T) >= kLargeBufferBytes) {
        large = Buffer<T>::uninitialized(total);
        packed = large.data();
    } else {
        small = sabrik::AlignedVec<T>::with_capacity(total);
        small.set_len(small.capacity());
        packed = small.data();
    }

    // Row ranges: about RANGES_PER_THREAD per thread, but not below MIN_RANGE_ROWS unless that
    // leaves fewer ranges than threads (every range reads all panels once per row block).
    const std::size_t fine = (p.m + threads * RANGES_PER_THREAD - 1) / (threads * RANGES_PER_THREAD);
    const std::size_t even = (p.m + threads - 1) / threads;
    const std::size_t tile = kernels.tile_rows;
    const std::size_t rows = (std::max(fine, std::min(even, MIN_RANGE_ROWS)) + tile - 1) / tile * tile;
    const std::size_t ranges = (p.m + rows - 1) / rows;
    const std::size_t groups = (count + PANELS_PER_PACK - 1) / PANELS_PER_PACK;

    auto pack = [&](std::size_t chunk, std::size_t group) {
        const std::size_t pc = chunk * depth, first = group * PANELS_PER_PACK;
        kernels.pack_b_panels(b0 + pc * ldb, ldb, std::min(depth, p.k - pc), p.n, first,
                              std::min(count, first + PANELS_PER_PACK), packed + chunk % 2 * length);
    };
    auto multiply = [&](std::size_t chunk, std::size_t range) {
        const std::size_t pc = chunk * depth, first = range * rows;
        kernels.packed_rows(a0 + first * lda + pc, lda, packed + chunk % 2 * length, std::min(depth, p.k - pc), p.n,
                            o0 + first * ldo, ldo, std::min(rows, p.m - first), overwrite && chunk == 0);
    };
    parvex::for_each_index_with(groups, [&](std::size_t g) { pack(0, g); });
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        // The ranges of this chunk and the panel groups of the next one, alternating while both
        // last.
        const std::size_t next = chunk + 1 < chunks ? groups : 0;
        const std::size_t both = std::min(ranges, next);
        parvex::for_each_index_with(ranges + next, [&](std::size_t t) {
            if (t < 2 * both) {
                if (t % 2 == 0)
                    multiply(chunk, t / 2);
                else
                    pack(chunk + 1, t / 2);
            } else if (ranges > next) {
                multiply(chunk, t - both);
            } else {
                pack(chunk + 1, t - both);
            }
        });
    }
}

template void packed_product(const MatmulProblem&, const float*, const float*, float*, bool, bool);
template void packed_product(const MatmulProblem&, const double*, const double*, double*, bool, bool);
template void grid_product(const MatmulProblem&, const float*, const float*, float*, bool, ProductGrid);
template void grid_product(const MatmulProblem&, const double*, const double*, double*, bool, ProductGrid);

}  // namespace ruva::matmul

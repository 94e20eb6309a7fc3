/*
 * Adds a·b into a range of output rows, or into one row with zeros of a skipped. The range kernel
 * cuts its rows into blocks and picks a strategy for each from the problem's strides and sizes,
 * while the single-row kernel accepts any strides. Nothing here clears out, so a caller that wants
 * the plain product must zero it first.
 */
#include "ruva/ops/matmul/generic_kernel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "ruva/ops/scalar.hpp"

namespace ruva::matmul {

namespace {

constexpr std::size_t PANEL_DEPTH = 4;

[[noreturn]] [[gnu::cold]] void stop_bad_block() {
    stop("internal error: entered unreachable code: matmul tile policy must return a power-of-two block <= 32");
}

bool keeps(auto x) { return x != 0 || std::isnan(x); }

// The lowest and highest address an n-element row with stride s starting at p touches.
template <class T>
std::pair<std::uintptr_t, std::uintptr_t> row_extent(const T* p, std::ptrdiff_t s, std::size_t n) {
    // Addresses are compared as integers because the rows may belong to different arrays. A
    // negative stride puts the last element lowest: for floats at address 1000 with s = -2 and n =
    // 3, the extent is 984 to 1004, end excluded. n must be at least 1, since n - 1 would wrap.
    const auto first = reinterpret_cast<std::uintptr_t>(p);
    const auto last = reinterpret_cast<std::uintptr_t>(p + static_cast<std::ptrdiff_t>(n - 1) * s);
    return {std::min(first, last), std::max(first, last) + sizeof(T)};
}

// dst[j·ds] = fma(x, src[j·ss], dst[j·ds]) for j < n. Eight elements per step (all eight sources
// read before any store) when the two rows cannot share an element; one at a time otherwise, so
// a write is seen by every later read of the same element.
template <class T>
void strided_axpy(T x, const T* src, std::ptrdiff_t ss, T* dst, std::ptrdiff_t ds, std::size_t n) {
    const auto [s0, s1] = row_extent(src, ss, n);
    const auto [d0, d1] = row_extent<T>(dst, ds, n);
    std::size_t j = 0;
    // The test is conservative: interleaved rows that share no element still overlap in extent and
    // take the single-element loop.
    if (s1 <= d0 || d1 <= s0) {
        for (; j + 8 <= n; j += 8) {
            T y[8];
            for (std::size_t l = 0; l < 8; ++l) y[l] = src[static_cast<std::ptrdiff_t>(j + l) * ss];
            for (std::size_t l = 0; l < 8; ++l) {
                T& o = dst[static_cast<std::ptrdiff_t>(j + l) * ds];
                o = std::fma(x, y[l], o);
            }
        }
    }
    // Finishes the tail, such as the last 3 of 19 elements, or handles the whole row when the
    // extents overlap.
    for (; j < n; ++j) {
        T& o = dst[static_cast<std::ptrdiff_t>(j) * ds];
        o = std::fma(x, src[static_cast<std::ptrdiff_t>(j) * ss], o);
    }
}

// Strategy 2: 4-deep panels of a's block (column-major, rows × kc) against rows p..p+kc of b.
template <class T>
void panel_strategy(const T* a, const T* b, T* out, std::size_t r, std::size_t rows, const MatmulProblem& p) {
    T panel[GENERIC_BLOCK * PANEL_DEPTH];
    // Length from the first element of the first row to the last of the last row, without the gap
    // after it: 32 rows of 80 at stride 100 give 31·100 + 80 = 3180. The cast needs a non-negative
    // stride, which the caller's out_rows_apart() test provides.
    const std::size_t out_len = (rows - 1) * static_cast<std::size_t>(p.o_rs) + p.n;
    for (std::size_t c0 = 0; c0 < p.k; c0 += PANEL_DEPTH) {
        const std::size_t kc = std::min(PANEL_DEPTH, p.k - c0);
        std::fill(std::begin(panel), std::end(panel), T(0));
        // Columns are packed `rows` apart, not GENERIC_BLOCK apart, so a short last block stays
        // dense and the span of rows·kc elements covers exactly what was copied.
        for (std::size_t c = 0; c < kc; ++c)
            for (std::size_t i = 0; i < rows; ++i) panel[c * rows + i] = *p.a_at(a, r + i, c0 + c);
        // Reading kc rows of b as one slice is valid only because the caller checked that b's row
        // stride equals N.
        Scalar<T>::gemm_panel_update(
            std::span<const T>(panel, rows * kc), std::span<const T>(p.b_at(b, c0, 0), kc * p.n),
            std::span<T>(p.out_at(out, r, 0), out_len), static_cast<std::size_t>(p.o_rs), rows, kc, p.n);
    }
}

// Strategy 3: one depth step at a time.
template <class T>
void rank1_strategy(const T* a, const T* b, T* out, std::size_t r, std::size_t rows, const MatmulProblem& p) {
    // A forward span starting at row r cannot cover rows that run backwards, so each row gets its
    // own span here.
    if (!p.out_rows_apart()) {
        // Rows closer than N apart (a negative stride): the zero-skipping update of each row.
        for (std::size_t c = 0; c < p.k; ++c)
            for (std::size_t i = r; i < r + rows; ++i) {
                const T x = *p.a_at(a, i, c);
                if (keeps(x))
                    Scalar<T>::axpy_slice(x, std::span<const T>(p.b_at(b, c, 0), p.n),
                                          std::span<T>(p.out_at(out, i, 0), p.n));
            }
        return;
    }
    T column[GENERIC_BLOCK];
    const std::size_t out_len = (rows - 1) * static_cast<std::size_t>(p.o_rs) + p.n;
    for (std::size_t c = 0; c < p.k; ++c) {
        std::fill(std::begin(column), std::end(column), T(0));
        for (std::size_t i = 0; i < rows; ++i) column[i] = *p.a_at(a, r + i, c);
        Scalar<T>::gemm_rank1_update(std::span<const T>(column, rows), std::span<const T>(p.b_at(b, c, 0), p.n),
                                     std::span<T>(p.out_at(out, r, 0), out_len), static_cast<std::size_t>(p.o_rs), rows,
                                     p.n);
    }
}

}  // namespace

template <class T>
void matmul_generic_kernel(const T* a, const T* b, T* out, std::size_t r0, std::size_t r1, const MatmulProblem& p,
                           std::size_t block) {
    // Zero needs its own test: it would pass the power-of-two check and the row loop would never
    // advance. For the others, 32 & 31 is 0, while 24 & 23 is 16 and stops. The upper bound keeps
    // the stack buffers of the strategies large enough.
    if (block == 0 || block > GENERIC_BLOCK || (block & (block - 1)) != 0) stop_bad_block();
    for (std::size_t r = r0; r < r1; r += block) {
        // The last block may be short: 70 rows in blocks of 32 run as 32, 32 and 6.
        const std::size_t rows = std::min(block, r1 - r);
        if (p.fully_contiguous()) {
            // Tests the whole problem's M, not this block's rows, so the strategy does not depend
            // on how the rows were split.
            Scalar<T>::gemm(std::span<const T>(p.a_at(a, r, 0), rows * p.k),
                            std::span<const T>(p.b_at(b, 0, 0), p.k * p.n),
                            std::span<T>(p.out_at(out, r, 0), rows * p.n), rows, p.n, p.k);
        } else if (p.m >= 128 && p.out_rows_apart() && p.b_rs == static_cast<std::ptrdiff_t>(p.n)) {
            panel_strategy(a, b, out, r, rows, p);
        } else if (p.k != 0) {
            rank1_strategy(a, b, out, r, rows, p);
        }
    }
}

template <class T>
void zero_skipping_row(const MatmulProblem& p, const T* a, const T* b, T* out, std::size_t i) {
    // An empty row must leave before strided_axpy, whose extent computation needs at least one
    // element.
    if (p.n == 0) return;
    for (std::size_t c = 0; c < p.k; ++c) {
        const T x = *p.a_at(a, i, c);
        if (!keeps(x)) continue;
        if (p.b_cs == 1 && p.o_cs == 1)
            Scalar<T>::axpy_slice(x, std::span<const T>(p.b_at(b, c, 0), p.n), std::span<T>(p.out_at(out, i, 0), p.n));
        else
            strided_axpy(x, p.b_at(b, c, 0), p.b_cs, p.out_at(out, i, 0), p.o_cs, p.n);
    }
}

template void matmul_generic_kernel(const float*, const float*, float*, std::size_t, std::size_t, const MatmulProblem&,
                                    std::size_t);
template void matmul_generic_kernel(const double*, const double*, double*, std::size_t, std::size_t,
                                    const MatmulProblem&, std::size_t);
template void zero_skipping_row(const MatmulProblem&, const float*, const float*, float*, std::size_t);
template void zero_skipping_row(const MatmulProblem&, const double*, const double*, double*, std::size_t);

}  // namespace ruva::matmul

// The matrix kernels of every instruction-set form, the `matrix` entry of each element table of
// the kernel layer (sabrik/kernels.hpp): `gemm` (out += a·b over dense row-major
// slices), its companions `gemm_panel_update` and `gemm_rank1_update`, and the shared-panel pair
// behind large products (`pack_b_panels`, `packed_rows`): b packed once per product into panels of
// `panel_width` columns, then any number of row ranges, on any threads, multiplied against it.
//
// The per-element order is the contract of every kernel here and of every form: each output
// element is acc := out[i, j]; for p = 0, 1, ..., k - 1 in ascending order acc := fma(a[i, p],
// b[p, j], acc); out[i, j] := acc. Every step is one fused multiply-add, exact zeros are not
// skipped (a zero times an infinity gives NaN), and blocking in k stores and reloads the exact
// accumulator between chunks. So all forms, tile shapes, packing decisions and row splits give the
// same bits.
//
// A kernel that refuses its sizes (an overflowing product, a slice shorter than the sizes need, an
// output row stride below n) changes nothing and reports the refusal.
#pragma once

#include <cstddef>
#include <expected>
#include <span>

namespace sabrik {

enum class GemmError : int {
    SizeOverflow = 0,  // a size product overflows 64 bits
    SliceTooShort,     // a slice is shorter than the sizes need
    StrideTooSmall,    // an output row stride below the row length
};

using GemmStatus = std::expected<void, GemmError>;

// Size checks, in the order of the kernels' refusals.
GemmStatus check_gemm_sizes(std::size_t a_len, std::size_t b_len, std::size_t out_len, std::size_t m, std::size_t n,
                            std::size_t k) noexcept;
GemmStatus check_panel_update_sizes(std::size_t panel_len, std::size_t b_len, std::size_t out_len, std::size_t stride,
                                    std::size_t rows, std::size_t kc, std::size_t n) noexcept;
GemmStatus check_rank1_update_sizes(std::size_t x_len, std::size_t y_len, std::size_t out_len, std::size_t stride,
                                    std::size_t rows, std::size_t n) noexcept;

template <class T>
struct MatrixKernels {
    // out += a·b; a is m×k (row length k), b is k×n (row length n), out is m×n (row length n).
    using Gemm = GemmStatus(std::span<const T> a, std::span<const T> b, std::span<T> out, std::size_t m, std::size_t n,
                            std::size_t k);
    // out[i·stride + j] += Σ_{c<kc} panel[c·rows + i]·b[c·n + j] for i < rows, j < n; the panel is
    // column-major rows×kc.
    using PanelUpdate = GemmStatus(std::span<const T> panel, std::span<const T> b, std::span<T> out, std::size_t stride,
                                   std::size_t rows, std::size_t kc, std::size_t n);
    // out[i·stride + j] += x[i]·y[j] for i < rows, j < n.
    using Rank1Update = GemmStatus(std::span<const T> x, std::span<const T> y, std::span<T> out, std::size_t stride,
                                   std::size_t rows, std::size_t n);
    // out (+)= a·b on the calling thread for rows lda, ldb and ldo apart (ldo >= n, unit column
    // strides), in the order above; `overwrite` as for PackedRows.
    using Product = void(const T* a, std::size_t lda, const T* b, std::size_t ldb, T* out, std::size_t ldo,
                         std::size_t m, std::size_t n, std::size_t k, bool overwrite);
    // Packs panels [first, end) of b (k×n, rows `ldb` apart, unit column stride) into `panels`:
    // panel q holds columns [q·w, q·w + w) (w = panel_width) as k rows of w elements, starts at
    // panels + q·k·w and is zero past column n. `panels` is 64-byte aligned and holds
    // panel_count(n)·k·w elements.
    using PackB = void(const T* b, std::size_t ldb, std::size_t k, std::size_t n, std::size_t first, std::size_t end,
                       T* panels);
    // out (+)= a·b for `rows` rows: a rows `lda` apart, out rows `ldo` apart (ldo >= n), both with
    // unit column stride, b given as all of its packed panels. With `overwrite` the accumulation
    // starts from +0.0 instead of out (out = a·b, as if out had been cleared first; k must be
    // non-zero, since nothing is written otherwise).
    using PackedRows = void(const T* a, std::size_t lda, const T* panels, std::size_t k, std::size_t n, T* out,
                            std::size_t ldo, std::size_t rows, bool overwrite);

    Gemm* gemm;
    PanelUpdate* gemm_panel_update;
    Rank1Update* gemm_rank1_update;
    Product* product;
    std::size_t panel_width;  // columns per packed panel of b
    std::size_t tile_rows;    // rows the packed path computes at once (row ranges best come in multiples)
    PackB* pack_b_panels;
    PackedRows* packed_rows;

    std::size_t panel_count(std::size_t n) const noexcept { return (n + panel_width - 1) / panel_width; }
};

}  // namespace sabrik

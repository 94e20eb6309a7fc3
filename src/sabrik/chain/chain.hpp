// The chain kernels of the bulge chase, float64, the `chain` entry of ElementKernels<double>
// (sabrik/kernels.hpp): a small reflector applied along three rows, and a chain of small
// reflectors run down the rows of a block.
//
// A chain is the sequence of reflectors of one chase; reflector j acts on rows j..j+size−1 of the
// block it is applied to. Running a chain down a column keeps three entries in flight: reflector j
// reads rows j, j+1 (held from the step before) and j+2 (loaded), and after it row j is final. So
// every entry is loaded and stored once per chain however long the chain is.
//
// Every line update is sum = x₀ + v₂·x₁ (+ v₃·x₂), w = sum·τ, x₀ − w, x₁ − w·v₂ (, x₂ − w·v₃), each
// operation rounded on its own; the vector forms perform exactly these operations lane by lane, so
// all forms give the same bits as the scalar loop. The bodies live in chain_body.hpp, compiled once
// per instruction-set form (chain_{portable,avx2,avx512}.cpp).
#pragma once

#include <cstddef>

namespace sabrik {

// P = I − τ·u·uᵀ with u = (1, v2, v3); `size` is 2 or 3 (v3 = 0 for 2), 0 for no reflector.
struct SmallReflector {
    double v2;
    double v3;
    double tau;
    unsigned size;
};

// The most rows apply_chain_to_rows moves into its panel at once (any form).
inline constexpr std::size_t CHAIN_PANEL_ROWS = 32;

struct ChainKernels {
    // Rows (r0, r1[, r2]) ← P·rows over `len` contiguous columns; r2 is unused for size 2.
    using ReflectRows = void(const SmallReflector& p, double* r0, double* r1, double* r2, std::size_t len);
    // Rows first..count of the block at `base` (row stride ld) take chain[first..count) over
    // columns [0, width).
    using ApplyChain = void(double* base, std::size_t ld, const SmallReflector* chain, std::size_t count,
                            std::size_t first, std::size_t width);
    // The right applications of a chain to rows of a matrix: row r of [row_begin, row_end) takes
    // reflectors j = start(r)..count−1 over its columns col0+j..col0+j+size−1, where
    // start(r) = max(0, r + 1 − col0). `panel` holds CHAIN_PANEL_ROWS·(count+1) values.
    using ApplyChainToRows = void(double* h, std::size_t ld, std::size_t row_begin, std::size_t row_end,
                                  std::size_t col0, const SmallReflector* chain, std::size_t count, double* panel);

    // Rows r = 0..rows−1 at x + r·ld take P over their entries 0..size−1 (the right application of P
    // to consecutive columns). `room` (≥ size) is how many entries each row has from x on; with four
    // or more, four rows of a size-3 reflector go together as one transposed 4×4 tile, whose fourth
    // column is written back unchanged.
    using ReflectColumns = void(const SmallReflector& p, double* x, std::size_t ld, std::size_t rows, std::size_t room);

    // The starting-row search of a double-shift step (ruva/linalg/schur/francis.cpp) over rows
    // m = hi, hi−1, …, lo (1 ≤ lo ≤ hi) of the Hessenberg matrix at h (row stride ld, at least
    // hi + 3 rows): the highest m whose bulge start the screen there does not rule out, lo − 1 when
    // it rules out every row. `shifts` holds σ₁ and σ₂ as (re, im, re, im). A row it rules out
    // provably fails the search's test; the screen is only a shortcut, the caller forms and tests the
    // row returned.
    using ScreenStartRows = std::size_t(const double* h, std::size_t ld, std::size_t lo, std::size_t hi,
                                        const double* shifts, double eps);

    ReflectRows* reflect_rows;
    ReflectColumns* reflect_columns;
    ApplyChain* apply_chain;
    ApplyChainToRows* apply_chain_to_rows;
    ScreenStartRows* screen_start_rows;
};

}  // namespace sabrik

// The bodies of the chain kernels, written once on 8-lane vectors of doubles and compiled once per
// instruction-set form: a vector operation is the IEEE operation on each lane, so the forms differ
// only in how many lanes one instruction carries and in GROUPS, the lane groups kept in flight (as
// many as the form's registers hold). Included only by chain_{form}.cpp, which defines the form's
// entries with SABRIK_CHAIN_DEFINE_FORM(GROUPS) inside its namespace; everything else here has
// internal linkage, so each form's translation unit keeps its own copy compiled with its flags.
//
// Assumptions: rows are at least `width` (or `len`) doubles long; blocks do not overlap the panel.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__AVX512F__)
#include <immintrin.h>
#endif

#include "sabrik/chain/chain.hpp"
#include "sabrik/forms.hpp"

// The 8-lane vectors never cross a call boundary: they are passed by reference and every function
// returning one is inlined, so GCC's warning that returning such a vector without AVX-512 changes
// the ABI does not apply. GCC reports it at the end of the translation unit, so it stays silenced
// to the end of the form file (which holds nothing but these kernels).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace sabrik::chain_body {

namespace {

constexpr std::size_t LANES = 8;
typedef double Lanes __attribute__((vector_size(LANES * sizeof(double))));
typedef long long LaneMask __attribute__((vector_size(LANES * sizeof(long long))));

[[gnu::always_inline]] inline Lanes load(const double* p) noexcept {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void store(double* p, const Lanes& v) noexcept { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline Lanes broadcast(double x) noexcept { return Lanes{} + x; }
// The first `used` lanes only (the others read as zero, and are not written).
[[gnu::always_inline]] inline Lanes load_lanes(const double* p, std::size_t used) noexcept {
    if (used == LANES) return load(p);
    Lanes v{};
    std::memcpy(&v, p, used * sizeof(double));
    return v;
}
[[gnu::always_inline]] inline void store_lanes(double* p, const Lanes& v, std::size_t used) noexcept {
    if (used == LANES)
        store(p, v);
    else
        std::memcpy(p, &v, used * sizeof(double));
}

// out[t] = column t of the 8×8 tile whose rows are in[0..8): a three-stage exchange network
// (single entries, pairs, quadruples).
[[gnu::always_inline]] inline void transpose_tile(const Lanes (&in)[LANES], Lanes (&out)[LANES]) noexcept {
    Lanes s[LANES], u[LANES];
    for (std::size_t i = 0; i < LANES; i += 2) {
        s[i] = __builtin_shufflevector(in[i], in[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
        s[i + 1] = __builtin_shufflevector(in[i], in[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
    for (std::size_t i = 0; i < LANES; i += 4) {
        u[i] = __builtin_shufflevector(s[i], s[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 2] = __builtin_shufflevector(s[i], s[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 1] = __builtin_shufflevector(s[i + 1], s[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 3] = __builtin_shufflevector(s[i + 1], s[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (std::size_t t = 0; t < 4; ++t) {
        out[t] = __builtin_shufflevector(u[t], u[t + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        out[t + 4] = __builtin_shufflevector(u[t], u[t + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Moves the segment [j0, j1) of LANES consecutive rows (row stride ld) into columns of the panel
// (panel row j, lanes [0, LANES), row stride pl) or back (ToPanel false).
template <bool ToPanel>
inline void exchange_rows(double* rows, std::size_t ld, double* panel, std::size_t pl, std::size_t j0,
                          std::size_t j1) noexcept {
    std::size_t j = j0;
    for (; j + LANES <= j1; j += LANES) {
        Lanes in[LANES], out[LANES];
        for (std::size_t t = 0; t < LANES; ++t) in[t] = ToPanel ? load(rows + t * ld + j) : load(panel + (j + t) * pl);
        transpose_tile(in, out);
        for (std::size_t t = 0; t < LANES; ++t) {
            if (ToPanel)
                store(panel + (j + t) * pl, out[t]);
            else
                store(rows + t * ld + j, out[t]);
        }
    }
    for (; j < j1; ++j)
        for (std::size_t t = 0; t < LANES; ++t) {
            if (ToPanel)
                panel[j * pl + t] = rows[t * ld + j];
            else
                rows[t * ld + j] = panel[j * pl + t];
        }
}

template <class V>
[[gnu::always_inline]] inline void reflect3(V& x0, V& x1, V& x2, const V& v2, const V& v3, const V& tau) noexcept {
    const V sum = x0 + v2 * x1 + v3 * x2;
    const V w = sum * tau;
    x0 = x0 - w;
    x1 = x1 - w * v2;
    x2 = x2 - w * v3;
}

template <class V>
[[gnu::always_inline]] inline void reflect2(V& x0, V& x1, const V& v2, const V& tau) noexcept {
    const V sum = x0 + v2 * x1;
    const V w = sum * tau;
    x0 = x0 - w;
    x1 = x1 - w * v2;
}

// Four lanes: the step between the 8-lane vectors and single entries (and the tiles of
// reflect_columns).
typedef double Quad __attribute__((vector_size(4 * sizeof(double))));

inline void reflect_rows(const SmallReflector& p, double* r0, double* r1, double* r2, std::size_t len) {
    std::size_t c = 0;
    if (p.size == 3) {
        const Lanes v2 = broadcast(p.v2), v3 = broadcast(p.v3), tau = broadcast(p.tau);
        for (; c + LANES <= len; c += LANES) {
            Lanes a = load(r0 + c), b = load(r1 + c), d = load(r2 + c);
            reflect3(a, b, d, v2, v3, tau);
            store(r0 + c, a);
            store(r1 + c, b);
            store(r2 + c, d);
        }
#if defined(__AVX512F__)
        // The last columns as one masked 8-lane step (lanes beyond len are neither read nor written).
        if (c < len) {
            const __mmask8 m = static_cast<__mmask8>((1u << (len - c)) - 1u);
            Lanes a = _mm512_maskz_loadu_pd(m, r0 + c), b = _mm512_maskz_loadu_pd(m, r1 + c),
                  d = _mm512_maskz_loadu_pd(m, r2 + c);
            reflect3(a, b, d, v2, v3, tau);
            _mm512_mask_storeu_pd(r0 + c, m, a);
            _mm512_mask_storeu_pd(r1 + c, m, b);
            _mm512_mask_storeu_pd(r2 + c, m, d);
        }
        return;
#endif
        if (c + 4 <= len) {
            const Quad q2 = Quad{} + p.v2, q3 = Quad{} + p.v3, qtau = Quad{} + p.tau;
            Quad a, b, d;
            std::memcpy(&a, r0 + c, sizeof a);
            std::memcpy(&b, r1 + c, sizeof b);
            std::memcpy(&d, r2 + c, sizeof d);
            reflect3(a, b, d, q2, q3, qtau);
            std::memcpy(r0 + c, &a, sizeof a);
            std::memcpy(r1 + c, &b, sizeof b);
            std::memcpy(r2 + c, &d, sizeof d);
            c += 4;
        }
        for (; c < len; ++c) reflect3(r0[c], r1[c], r2[c], p.v2, p.v3, p.tau);
    } else {
        const Lanes v2 = broadcast(p.v2), tau = broadcast(p.tau);
        for (; c + LANES <= len; c += LANES) {
            Lanes a = load(r0 + c), b = load(r1 + c);
            reflect2(a, b, v2, tau);
            store(r0 + c, a);
            store(r1 + c, b);
        }
#if defined(__AVX512F__)
        if (c < len) {
            const __mmask8 m = static_cast<__mmask8>((1u << (len - c)) - 1u);
            Lanes a = _mm512_maskz_loadu_pd(m, r0 + c), b = _mm512_maskz_loadu_pd(m, r1 + c);
            reflect2(a, b, v2, tau);
            _mm512_mask_storeu_pd(r0 + c, m, a);
            _mm512_mask_storeu_pd(r1 + c, m, b);
        }
        return;
#endif
        if (c + 4 <= len) {
            const Quad q2 = Quad{} + p.v2, qtau = Quad{} + p.tau;
            Quad a, b;
            std::memcpy(&a, r0 + c, sizeof a);
            std::memcpy(&b, r1 + c, sizeof b);
            reflect2(a, b, q2, qtau);
            std::memcpy(r0 + c, &a, sizeof a);
            std::memcpy(r1 + c, &b, sizeof b);
            c += 4;
        }
        for (; c < len; ++c) reflect2(r0[c], r1[c], p.v2, p.tau);
    }
}

// Rows a, b, c, d of a 4×4 tile become its columns (the exchange is its own inverse).
[[gnu::always_inline]] inline void transpose_quads(Quad& a, Quad& b, Quad& c, Quad& d) noexcept {
    const Quad s0 = __builtin_shufflevector(a, b, 0, 4, 2, 6), s1 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
    const Quad s2 = __builtin_shufflevector(c, d, 0, 4, 2, 6), s3 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
    a = __builtin_shufflevector(s0, s2, 0, 1, 4, 5);
    b = __builtin_shufflevector(s1, s3, 0, 1, 4, 5);
    c = __builtin_shufflevector(s0, s2, 2, 3, 6, 7);
    d = __builtin_shufflevector(s1, s3, 2, 3, 6, 7);
}

inline void reflect_columns(const SmallReflector& p, double* x, std::size_t ld, std::size_t rows, std::size_t room) {
    std::size_t r = 0;
    if (p.size == 3) {
        if (room >= 4) {
            const Quad v2 = Quad{} + p.v2, v3 = Quad{} + p.v3, tau = Quad{} + p.tau;
            for (; r + 4 <= rows; r += 4) {
                double* x0 = x + r * ld;
                Quad a, b, c, d;
                std::memcpy(&a, x0, sizeof a);
                std::memcpy(&b, x0 + ld, sizeof b);
                std::memcpy(&c, x0 + 2 * ld, sizeof c);
                std::memcpy(&d, x0 + 3 * ld, sizeof d);
                transpose_quads(a, b, c, d);  // a, b, c: entries 0, 1, 2 of the four rows
                reflect3(a, b, c, v2, v3, tau);
                transpose_quads(a, b, c, d);
                std::memcpy(x0, &a, sizeof a);
                std::memcpy(x0 + ld, &b, sizeof b);
                std::memcpy(x0 + 2 * ld, &c, sizeof c);
                std::memcpy(x0 + 3 * ld, &d, sizeof d);
            }
        }
        for (; r < rows; ++r) {
            double* row = x + r * ld;
            reflect3(row[0], row[1], row[2], p.v2, p.v3, p.tau);
        }
    } else if (p.size == 2) {
        for (; r < rows; ++r) {
            double* row = x + r * ld;
            reflect2(row[0], row[1], p.v2, p.tau);
        }
    }
}

// The chain down GROUPS·LANES columns starting at `col` (Masked: lane l of group g joins at
// reflector start[g][l]). One reflector's update of a column waits for the previous one (about
// two dozen cycles of latency per reflector), so independent groups of lanes are interleaved to
// keep the arithmetic units busy. `used` < LANES (one group only) reads and writes only the
// first `used` lanes.
template <std::size_t GROUPS, bool Masked>
inline void chain_lanes(double* base, std::size_t ld, const SmallReflector* chain, std::size_t count, std::size_t first,
                        std::size_t col, const LaneMask* start, std::size_t used = LANES) noexcept {
    Lanes x0[GROUPS], x1[GROUPS], x2[GROUPS];
    for (std::size_t g = 0; g < GROUPS; ++g) {
        x0[g] = load_lanes(base + first * ld + col + g * LANES, used);
        x1[g] = load_lanes(base + (first + 1) * ld + col + g * LANES, used);
        x2[g] = Lanes{};
    }
    for (std::size_t j = first; j < count; ++j) {
        const SmallReflector& p = chain[j];
        const bool three_rows = j + 2 <= count;
        if (three_rows)
            for (std::size_t g = 0; g < GROUPS; ++g) x2[g] = load_lanes(base + (j + 2) * ld + col + g * LANES, used);
        const Lanes v2 = broadcast(p.v2), v3 = broadcast(p.v3), tau = broadcast(p.tau);
        if (p.size == 3) {
            for (std::size_t g = 0; g < GROUPS; ++g) {
                Lanes a = x0[g], b = x1[g], c = x2[g];
                reflect3(a, b, c, v2, v3, tau);
                if constexpr (Masked) {
                    const LaneMask on = static_cast<long long>(j) >= start[g];
                    x0[g] = on ? a : x0[g];
                    x1[g] = on ? b : x1[g];
                    x2[g] = on ? c : x2[g];
                } else {
                    x0[g] = a;
                    x1[g] = b;
                    x2[g] = c;
                }
            }
        } else if (p.size == 2) {
            for (std::size_t g = 0; g < GROUPS; ++g) {
                Lanes a = x0[g], b = x1[g];
                reflect2(a, b, v2, tau);
                if constexpr (Masked) {
                    const LaneMask on = static_cast<long long>(j) >= start[g];
                    x0[g] = on ? a : x0[g];
                    x1[g] = on ? b : x1[g];
                } else {
                    x0[g] = a;
                    x1[g] = b;
                }
            }
        }
        for (std::size_t g = 0; g < GROUPS; ++g) {
            store_lanes(base + j * ld + col + g * LANES, x0[g], used);
            x0[g] = x1[g];
            if (three_rows) x1[g] = x2[g];
        }
    }
    for (std::size_t g = 0; g < GROUPS; ++g) store_lanes(base + count * ld + col + g * LANES, x0[g], used);
}

// The last columns that fill no whole lane group run one group at a time, the very last ones as a
// partial group (only its used lanes are read and written).
template <std::size_t GROUPS>
inline void apply_chain(double* base, std::size_t ld, const SmallReflector* chain, std::size_t count, std::size_t first,
                        std::size_t width) {
    std::size_t c = 0;
    for (; c + GROUPS * LANES <= width; c += GROUPS * LANES)
        chain_lanes<GROUPS, false>(base, ld, chain, count, first, c, nullptr);
    for (; c + LANES <= width; c += LANES) chain_lanes<1, false>(base, ld, chain, count, first, c, nullptr);
    if (c < width) chain_lanes<1, false>(base, ld, chain, count, first, c, nullptr, width - c);
}

// Rows are taken PANEL = GROUPS·LANES at a time: their segments from the first column any of them
// needs are moved into the panel transposed (panel row j holds column col0+j of the rows), the
// chain runs down the panel with lane l joining at its row's start, and the segments are moved back.
template <std::size_t GROUPS>
inline void apply_chain_to_rows(double* h, std::size_t ld, std::size_t row_begin, std::size_t row_end, std::size_t col0,
                                const SmallReflector* chain, std::size_t count, double* panel) {
    constexpr std::size_t PANEL = GROUPS * LANES;
    static_assert(PANEL <= CHAIN_PANEL_ROWS);
    const auto start_of = [&](std::size_t r) -> std::size_t { return r + 1 > col0 ? r + 1 - col0 : 0; };
    for (std::size_t r0 = row_begin; r0 < row_end; r0 += PANEL) {
        const std::size_t rows = row_end - r0 < PANEL ? row_end - r0 : PANEL;
        const std::size_t first = start_of(r0);
        if (first >= count) break;  // starts only grow with r
        long long starts[PANEL];
        for (std::size_t l = 0; l < PANEL; ++l) {
            // Lanes past the last row never join (their panel entries are scratch).
            starts[l] = l < rows ? static_cast<long long>(start_of(r0 + l)) : static_cast<long long>(count);
        }
        const std::size_t full = rows / LANES * LANES;
        for (std::size_t l = 0; l < full; l += LANES)
            exchange_rows<true>(h + (r0 + l) * ld + col0, ld, panel + l, PANEL, first, count + 1);
        for (std::size_t l = full; l < rows; ++l) {
            const double* src = h + (r0 + l) * ld + col0;
            for (std::size_t j = first; j <= count; ++j) panel[j * PANEL + l] = src[j];
        }
        for (std::size_t l = rows; l < PANEL; ++l)
            for (std::size_t j = first; j <= count; ++j) panel[j * PANEL + l] = 0.0;
        LaneMask start[GROUPS];
        std::memcpy(start, starts, sizeof start);
        if (static_cast<std::size_t>(starts[PANEL - 1]) == first)
            chain_lanes<GROUPS, false>(panel, PANEL, chain, count, first, 0, start);
        else
            chain_lanes<GROUPS, true>(panel, PANEL, chain, count, first, 0, start);
        for (std::size_t l = 0; l < full; l += LANES)
            exchange_rows<false>(h + (r0 + l) * ld + col0, ld, panel + l, PANEL, first, count + 1);
        for (std::size_t l = full; l < rows; ++l) {
            double* dst = h + (r0 + l) * ld + col0;
            for (std::size_t j = first; j <= count; ++j) dst[j] = panel[j * PANEL + l];
        }
    }
}

// The screen of screen_start_rows, LANES rows at a time (lane j holds row top − j; lanes below lo
// read row lo and are ignored). It evaluates, per row, the conditions and the comparison whose
// soundness ruva/linalg/schur/francis.cpp sets out: the band's magnitudes within [2⁻²⁰⁰, 2²⁰⁰] as
// required there (their sum bounds each of them and fails for NaN and infinities), then
// |g|·|p|·|H[m+2, m+1]| > 2·(ε·D·Q). Each lane's operations are IEEE operations, so the screen
// rules out the same rows in every form.
constexpr double SCREEN_LOW = 0x1p-200;
constexpr double SCREEN_HIGH = 0x1p200;

[[gnu::always_inline]] inline bool zero_or_moderate(double x) noexcept {
    const double a = x < 0.0 ? -x : x;
    return x == 0.0 || (a >= SCREEN_LOW && a <= SCREEN_HIGH);
}

[[gnu::always_inline]] inline void magnitude(Lanes& x) noexcept {
    const LaneMask bits = (LaneMask)x & (LaneMask{} + 0x7fffffffffffffffLL);
    x = (Lanes)bits;
}

inline std::size_t screen_start_rows(const double* h, std::size_t ld, std::size_t lo, std::size_t hi,
                                     const double* shifts, double eps) {
    const double rt1r = shifts[0], rt1i = shifts[1], rt2r = shifts[2], rt2i = shifts[3];
    if (!(zero_or_moderate(rt1i) && zero_or_moderate(rt2i) && (rt1r < 0.0 ? -rt1r : rt1r) <= SCREEN_HIGH &&
          (rt2r < 0.0 ? -rt2r : rt2r) <= SCREEN_HIGH))
        return hi;
    const double imaginary = (rt1i < 0.0 ? -rt1i : rt1i) * (rt2i < 0.0 ? -rt2i : rt2i);
    const LaneMask none{};
    for (std::size_t top = hi;; top -= LANES) {
        Lanes g, p, h32, h12, hmm, hmm1, hm1;
        for (std::size_t j = 0; j < LANES; ++j) {
            const std::size_t m = top >= lo + j ? top - j : lo;
            const double* d = h + m * (ld + 1);  // H[m, m]
            g[j] = d[-1];
            hm1[j] = d[-static_cast<std::ptrdiff_t>(ld) - 1];
            hmm[j] = d[0];
            h12[j] = d[1];
            p[j] = d[ld];
            hmm1[j] = d[ld + 1];
            h32[j] = d[2 * ld + 1];
        }
        Lanes e = hmm - rt2r, dd = hmm - rt1r;
        magnitude(g);
        magnitude(p);
        magnitude(h32);
        magnitude(h12);
        magnitude(hmm);
        magnitude(hmm1);
        magnitude(hm1);
        magnitude(e);
        magnitude(dd);
        const Lanes diag = (hm1 + hmm) + hmm1;
        const Lanes all = ((g + p) + (h32 + h12)) + ((diag + e) + dd);
        const Lanes gp = g < p ? g : p;
        const Lanes smallest = gp < h32 ? gp : h32;
        const LaneMask ranges = (all <= SCREEN_HIGH) & (smallest >= SCREEN_LOW) & ((h12 == 0.0) | (h12 >= SCREEN_LOW)) &
                                ((diag == 0.0) | (diag >= SCREEN_LOW)) & ((e == 0.0) | (e >= SCREEN_LOW)) &
                                ((dd == 0.0) | (dd >= SCREEN_LOW));
        const Lanes big = g * p * h32;
        const Lanes q = (p * h12 + dd * e) + imaginary;
        const LaneMask out = ranges & (big > 2.0 * (eps * diag * q));
        for (std::size_t j = 0; j < LANES; ++j) {
            if (top < lo + j) return lo - 1;
            if (out[j] == none[j]) return top - j;
        }
        if (top < lo + LANES) return lo - 1;
    }
}

}  // namespace

}  // namespace sabrik::chain_body

// The form's three entries (declared in sabrik/forms.hpp) over the bodies above.
#define SABRIK_CHAIN_DEFINE_FORM(GROUPS)                                                                              \
    void chain_reflect_rows(const SmallReflector& p, double* r0, double* r1, double* r2, std::size_t len) {           \
        ::sabrik::chain_body::reflect_rows(p, r0, r1, r2, len);                                                       \
    }                                                                                                                 \
    void chain_reflect_columns(const SmallReflector& p, double* x, std::size_t ld, std::size_t rows,                  \
                               std::size_t room) {                                                                    \
        ::sabrik::chain_body::reflect_columns(p, x, ld, rows, room);                                                  \
    }                                                                                                                 \
    void apply_chain(double* base, std::size_t ld, const SmallReflector* chain, std::size_t count, std::size_t first, \
                     std::size_t width) {                                                                             \
        ::sabrik::chain_body::apply_chain<GROUPS>(base, ld, chain, count, first, width);                              \
    }                                                                                                                 \
    void apply_chain_to_rows(double* h, std::size_t ld, std::size_t row_begin, std::size_t row_end, std::size_t col0, \
                             const SmallReflector* chain, std::size_t count, double* panel) {                         \
        ::sabrik::chain_body::apply_chain_to_rows<GROUPS>(h, ld, row_begin, row_end, col0, chain, count, panel);      \
    }                                                                                                                 \
    std::size_t screen_start_rows(const double* h, std::size_t ld, std::size_t lo, std::size_t hi,                    \
                                  const double* shifts, double eps) {                                                 \
        return ::sabrik::chain_body::screen_start_rows(h, ld, lo, hi, shifts, eps);                                   \
    }

// The loops of the Jacobi kernels, written once over a lane-traits type `L`: W lanes of doubles (V),
// of 64-bit unsigned integers (I) and a lane mask (M), with masked loads and stores of the first r
// lanes (`first(r)`), a masked store down a column (`scatter`) and a whole block's stores down a
// column (`store_down`), comparisons into masks, selects, the mask's lane bits and the packing of
// the masked lanes' row numbers (`append`).
// Included by the form files only, each with its own flags and traits; everything here is a
// template in an unnamed namespace, so each translation unit keeps its own copy.
//
// Assumptions: sizes were checked by the fit functions of jacobi_step.hpp; n·n does not overflow,
// so column indices are far below 2^53 (they are carried in double lanes) and 2^63 (compared as
// signed integers).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "sabrik/jacobi/jacobi_step.hpp"
#include "sabrik/jacobi/stale_row.hpp"
#include "sabrik/kernels.hpp"

namespace sabrik {
namespace {

// ε·max(t_a·t_b, floor) lane by lane, the max as `scale < floor ? floor : scale`.
template <class L>
inline typename L::V qualify_threshold(typename L::V ta, typename L::V tb, typename L::V floor, typename L::V eps) {
    return L::mul(eps, L::floor_max(floor, L::mul(ta, tb)));
}

// The candidates of W entries: |x| where it qualifies, +0.0 elsewhere. Masked-out lanes load +0.0,
// which never qualifies (the threshold is not negative).
template <class L>
struct Qualified {
    typename L::V tr, floor, eps;
    const double* t;
    typename L::V operator()(typename L::M live, const double* row, std::size_t j) const {
        const typename L::V magnitude = L::abs(L::maskz_load(live, row + j));
        return L::select(L::gt(magnitude, qualify_threshold<L>(tr, L::maskz_load(live, t + j), floor, eps)), magnitude,
                         L::zero());
    }
};

// The candidates of plain values: x where it is positive, +0.0 elsewhere.
template <class L>
struct Positive {
    typename L::V operator()(typename L::M live, const double* row, std::size_t j) const {
        const typename L::V x = L::maskz_load(live, row + j);
        return L::select(L::gt(x, L::zero()), x, L::zero());
    }
};

// The largest candidate and the first position holding it, {0, 0} when every candidate is 0. Two
// passes: the largest (a maximum is exact in any order, so two blocks at a time into two lanes
// sets), then the first position that holds it, block by block from the left. A row of at most W
// entries is one block, kept in registers between the two steps.
template <class L, class Candidates>
QualifiedEntry first_largest(const double* row, std::size_t len, const Candidates& candidates) {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    const auto all = L::first(W);
    if (len <= W) {
        if (len == 0) return {0.0, 0};
        const V c = candidates(L::first(len), row, 0);
        const double top = L::max_lane(c);
        if (top == 0.0) return {0.0, 0};
        return {top, static_cast<std::size_t>(__builtin_ctz(L::bits(L::eq(c, L::set1(top)))))};
    }
    V best0 = L::zero(), best1 = L::zero();
    std::size_t j = 0;
    for (; j + 2 * W <= len; j += 2 * W) {
        best0 = L::max(best0, candidates(all, row, j));
        best1 = L::max(best1, candidates(all, row, j + W));
    }
    for (; j < len; j += W) best0 = L::max(best0, candidates(L::first(len - j < W ? len - j : W), row, j));
    const double top = L::max_lane(L::max(best0, best1));
    if (top == 0.0) return {0.0, 0};
    const V wanted = L::set1(top);
    for (j = 0;; j += W) {
        const V c = candidates(L::first(len - j < W ? len - j : W), row, j);
        if (const unsigned hit = L::bits(L::eq(c, wanted)); hit != 0)
            return {top, j + static_cast<std::size_t>(__builtin_ctz(hit))};
    }
}

// The best entry of one row, carried across the blocks of a pass: every lane keeps its largest
// candidate and the first column holding it (a strictly larger candidate replaces it); at the end
// the largest over the lanes and the smallest column among the lanes that hold it, which is the
// first column overall. Maxima and minima are exact in any order.
template <class L>
struct RowBest {
    typename L::V best = L::zero();
    typename L::V at = L::zero();
    void take(typename L::V candidate, typename L::V column) {
        const auto larger = L::gt(candidate, best);
        best = L::select(larger, candidate, best);
        at = L::select(larger, column, at);
    }
    QualifiedEntry entry() const {
        const double top = L::max_lane(best);
        if (top == 0.0) return {0.0, 0};
        const typename L::V nowhere = L::set1(0x1p53);  // beyond every column
        return {top, static_cast<std::size_t>(L::min_lane(L::select(L::eq(best, L::set1(top)), at, nowhere)))};
    }
};

// One pass over m, block by block: read the entries (m, p) and (m, q) from the upper triangle,
// rotate, put the plane's entries in place, write them back where they were read, collect the new
// rows' own best entries (columns after p, after q), and offer the changed entries to the rows
// above q. Entry (m, p) lives in column p of row m above the diagonal (m < p) and in row p from the
// diagonal on (m ≥ p); likewise for q. A block is read completely before it is written, and the
// only entry that one block writes and a later block reads is W[p, q] (written as lane p of the
// column of q, read as lane q of row p), whose lanes are replaced by the plane's zero anyway.
// The blocks wholly above p and wholly after q take loops of their own without the masks and
// selects that only the blocks meeting p or q need; every lane computes the same values as there.
template <class L>
JacobiStep jacobi_rotate_body(double* w, std::size_t n, const JacobiPlane& plane, const double* t,
                              const QualifyRule& rule, double* best_mag, std::uint64_t* best_col,
                              std::uint64_t* stale) {
    using V = typename L::V;
    using I = typename L::I;
    constexpr std::size_t W = L::W;
    const std::size_t p_index = plane.p, q_index = plane.q;
    double* const row_p = w + p_index * n;
    double* const row_q = w + q_index * n;
    const V c = L::set1(plane.c), s = L::set1(plane.s), new_pp = L::set1(plane.new_pp), new_qq = L::set1(plane.new_qq);
    const V tp = L::set1(t[p_index]), tq = L::set1(t[q_index]), floor = L::set1(rule.floor), eps = L::set1(rule.eps);
    const I p = L::set1_i(p_index), q = L::set1_i(q_index), step = L::set1_i(W);
    const I down = L::times_iota(n);  // lane l → l rows further down
    I column = L::iota_i();
    V column_at = L::iota();
    const V column_step = L::set1(static_cast<double>(W));
    RowBest<L> best_p, best_q, others;  // others: over the rows, by row index
    std::size_t stale_count = 0;
    // Rows m < q other than p (the lanes of `open`): stale ones are listed, the others take the
    // offers of their new entries (m, p) (`upper_p`: the rows above p, which hold it in their upper
    // part) and (m, q); returns the rows' bests as they stand afterwards, 0 where stale.
    const auto offer = [&](std::size_t m, typename L::M open, typename L::M upper_p, V ax, V ay, V tm) {
        V mag = L::maskz_load(open, best_mag + m);
        I col = L::maskz_load_i(open, best_col + m);
        const auto lost = L::and_(L::and_(open, L::ne(mag, L::zero())), L::or_(L::eq_i(col, p), L::eq_i(col, q)));
        for (unsigned bits = L::bits(lost); bits != 0; bits &= bits - 1)
            stale[stale_count++] = m + static_cast<std::size_t>(__builtin_ctz(bits));
        const auto kept = L::andnot(open, lost);
        const auto wins_p = L::or_(L::gt(ax, mag), L::and_(L::eq(ax, mag), L::lt_i(p, col)));
        const auto take_p =
            L::and_(L::and_(L::and_(kept, upper_p), wins_p), L::gt(ax, qualify_threshold<L>(tm, tp, floor, eps)));
        mag = L::select(take_p, ax, mag);
        col = L::select_i(take_p, p, col);
        const auto wins_q = L::or_(L::gt(ay, mag), L::and_(L::eq(ay, mag), L::lt_i(q, col)));
        const auto take_q = L::and_(L::and_(kept, wins_q), L::gt(ay, qualify_threshold<L>(tm, tq, floor, eps)));
        mag = L::select(take_q, ay, mag);
        col = L::select_i(take_q, q, col);
        L::mask_store(kept, best_mag + m, mag);
        L::mask_store_i(kept, best_col + m, col);
        return L::select(kept, mag, L::zero());
    };
    const auto next_block = [&] {
        column = L::add_i(column, step);
        column_at = L::add(column_at, column_step);
    };
    const auto all = L::first(W);
    std::size_t m = 0;
    // Whole blocks above p: both entries of every lane sit in columns p and q, and no lane is a
    // column of rows p or q after the diagonal.
    for (; m + W <= p_index; m += W) {
        double* const column_p = w + m * n + p_index;
        double* const column_q = w + m * n + q_index;
        const V u = L::gather(all, column_p, down, L::zero()), v = L::gather(all, column_q, down, L::zero());
        const V x = L::sub(L::mul(c, u), L::mul(s, v));
        const V y = L::add(L::mul(c, v), L::mul(s, u));
        L::scatter(all, column_p, down, x);
        L::scatter(all, column_q, down, y);
        others.take(offer(m, all, all, L::abs(x), L::abs(y), L::maskz_load(all, t + m)), column_at);
        next_block();
    }
    // The blocks that meet p or q.
    for (; m < n && m <= q_index; m += W) {
        const auto live = L::first(n - m < W ? n - m : W);
        const auto above_p = L::and_(live, L::lt_i(column, p)), above_q = L::and_(live, L::lt_i(column, q));
        const auto on_row_p = L::andnot(live, above_p), on_row_q = L::andnot(live, above_q);
        double* const column_p = w + m * n + p_index;
        double* const column_q = w + m * n + q_index;
        V u = L::maskz_load(on_row_p, row_p + m), v = L::maskz_load(on_row_q, row_q + m);
        if (m < p_index) u = L::gather(above_p, column_p, down, u);
        if (m < q_index) v = L::gather(above_q, column_q, down, v);
        const auto at_p = L::eq_i(column, p), at_q = L::eq_i(column, q);
        const V x = L::select(at_p, new_pp, L::select(at_q, L::zero(), L::sub(L::mul(c, u), L::mul(s, v))));
        const V y = L::select(at_q, new_qq, L::select(at_p, L::zero(), L::add(L::mul(c, v), L::mul(s, u))));
        if (m < p_index) L::scatter(above_p, column_p, down, x);
        if (m < q_index) L::scatter(above_q, column_q, down, y);
        L::mask_store(on_row_p, row_p + m, x);
        L::mask_store(on_row_q, row_q + m, y);

        const V ax = L::abs(x), ay = L::abs(y);
        const V tm = L::maskz_load(live, t + m);
        best_p.take(
            L::select(L::and_(L::lt_i(p, column), L::gt(ax, qualify_threshold<L>(tp, tm, floor, eps))), ax, L::zero()),
            column_at);
        best_q.take(
            L::select(L::and_(L::lt_i(q, column), L::gt(ay, qualify_threshold<L>(tq, tm, floor, eps))), ay, L::zero()),
            column_at);

        // Rows after q keep their bests (read before the offers store theirs: a load that overlaps a
        // masked store waits for it), the rows before q are replaced by their new bests.
        const auto below_q = L::and_(live, L::lt_i(q, column));
        const V after_q = L::maskz_load(below_q, best_mag + m);
        const V kept_mag = offer(m, L::andnot(above_q, at_p), above_p, ax, ay, tm);
        others.take(L::select(below_q, after_q, kept_mag), column_at);
        next_block();
    }
    // The blocks after q: both entries of every lane sit in rows p and q, after their diagonals,
    // and the rows keep their bests.
    for (; m < n; m += W) {
        const auto live = L::first(n - m < W ? n - m : W);
        const V u = L::maskz_load(live, row_p + m), v = L::maskz_load(live, row_q + m);
        const V x = L::sub(L::mul(c, u), L::mul(s, v));
        const V y = L::add(L::mul(c, v), L::mul(s, u));
        L::mask_store(live, row_p + m, x);
        L::mask_store(live, row_q + m, y);
        const V ax = L::abs(x), ay = L::abs(y);
        const V tm = L::maskz_load(live, t + m);
        best_p.take(L::select(L::gt(ax, qualify_threshold<L>(tp, tm, floor, eps)), ax, L::zero()), column_at);
        best_q.take(L::select(L::gt(ay, qualify_threshold<L>(tq, tm, floor, eps)), ay, L::zero()), column_at);
        others.take(L::maskz_load(live, best_mag + m), column_at);
        next_block();
    }
    return {best_p.entry(), best_q.entry(), stale_count, others.entry()};
}

// first_largest of the qualifying entries in one pass: two RowBest chains over alternate blocks,
// then the largest over both and the smallest column among the lanes holding it.
template <class L>
QualifiedEntry best_in_row(const double* row, std::size_t len, const Qualified<L>& candidates) {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    if (len <= W) return first_largest<L>(row, len, candidates);
    const auto all = L::first(W);
    RowBest<L> even, odd;
    V at = L::iota();
    const V one_block = L::set1(static_cast<double>(W)), two_blocks = L::set1(static_cast<double>(2 * W));
    std::size_t j = 0;
    for (; j + 2 * W <= len; j += 2 * W) {
        even.take(candidates(all, row, j), at);
        odd.take(candidates(all, row, j + W), L::add(at, one_block));
        at = L::add(at, two_blocks);
    }
    for (; j < len; j += W) {
        even.take(candidates(L::first(len - j < W ? len - j : W), row, j), at);
        at = L::add(at, one_block);
    }
    const double top = L::max_lane(L::max(even.best, odd.best));
    if (top == 0.0) return {0.0, 0};
    const V wanted = L::set1(top), nowhere = L::set1(0x1p53);
    const V first_even = L::select(L::eq(even.best, wanted), even.at, nowhere);
    const V first_odd = L::select(L::eq(odd.best, wanted), odd.at, nowhere);
    return {top, static_cast<std::size_t>(L::min_lane(L::select(L::gt(first_even, first_odd), first_odd, first_even)))};
}

// One rotation of W held in both triangles (row i at w + i·stride) with the pivot search's
// updates, the results and contract of jacobi_rotate_body: rows p and q are read and written as
// rows, and the new entries are mirrored into columns p and q of the other rows. The mirror of
// lane p writes W[p, q] (its 0) before a later block reads it as lane q of row p, whose lanes the
// plane replaces anyway; every other mirrored entry lies outside rows p and q.
template <class L>
JacobiStep rotate_symmetric_body(double* w, std::size_t n, std::size_t stride, const JacobiPlane& plane,
                                 const double* t, const QualifyRule& rule, double* best_mag, std::uint64_t* best_col,
                                 std::uint64_t* stale) {
    using V = typename L::V;
    using I = typename L::I;
    constexpr std::size_t W = L::W;
    const std::size_t p_index = plane.p, q_index = plane.q;
    double* const row_p = w + p_index * stride;
    double* const row_q = w + q_index * stride;
    const V c = L::set1(plane.c), s = L::set1(plane.s), new_pp = L::set1(plane.new_pp), new_qq = L::set1(plane.new_qq);
    const V tp = L::set1(t[p_index]), tq = L::set1(t[q_index]), floor = L::set1(rule.floor), eps = L::set1(rule.eps);
    const I p = L::set1_i(p_index), q = L::set1_i(q_index), step = L::set1_i(W);
    const I down = L::times_iota(stride);  // lane l → l rows further down
    I column = L::iota_i();
    V column_at = L::iota();
    const V column_step = L::set1(static_cast<double>(W));
    RowBest<L> best_p, best_q, others;
    std::size_t stale_count = 0;
    // As in jacobi_rotate_body: stale rows listed, the others take the offers of (m, p) (rows above
    // p) and (m, q); the rows' bests as they stand afterwards, 0 where stale.
    // thr_p and thr_q: the thresholds of the entries (m, p) and (m, q), ε·max(t_m·t_p, floor) and
    // ε·max(t_m·t_q, floor) (the same bits as with the factors the other way round).
    const auto offer = [&](std::size_t m, typename L::M open, typename L::M upper_p, V ax, V ay, V thr_p, V thr_q) {
        V mag = L::maskz_load(open, best_mag + m);
        I col = L::maskz_load_i(open, best_col + m);
        const auto lost = L::and_(L::and_(open, L::ne(mag, L::zero())), L::or_(L::eq_i(col, p), L::eq_i(col, q)));
        stale_count += L::append(lost, stale + stale_count, m);
        const auto kept = L::andnot(open, lost);
        const auto wins_p = L::or_(L::gt(ax, mag), L::and_(L::eq(ax, mag), L::lt_i(p, col)));
        const auto take_p = L::and_(L::and_(L::and_(kept, upper_p), wins_p), L::gt(ax, thr_p));
        mag = L::select(take_p, ax, mag);
        col = L::select_i(take_p, p, col);
        const auto wins_q = L::or_(L::gt(ay, mag), L::and_(L::eq(ay, mag), L::lt_i(q, col)));
        const auto take_q = L::and_(L::and_(kept, wins_q), L::gt(ay, thr_q));
        mag = L::select(take_q, ay, mag);
        col = L::select_i(take_q, q, col);
        L::mask_store(kept, best_mag + m, mag);
        L::mask_store_i(kept, best_col + m, col);
        return L::select(kept, mag, L::zero());
    };
    const auto next_block = [&] {
        column = L::add_i(column, step);
        column_at = L::add(column_at, column_step);
    };
    // The new entries into columns p and q of the rows of block m.
    const auto mirror = [&](typename L::M live, std::size_t m, V x, V y) {
        if (m + W <= n) {
            L::store_down(w + m * stride + p_index, stride, x);
            L::store_down(w + m * stride + q_index, stride, y);
        } else {
            L::scatter(live, w + m * stride + p_index, down, x);
            L::scatter(live, w + m * stride + q_index, down, y);
        }
    };
    const auto all = L::first(W);
    std::size_t m = 0;
    // Whole blocks above p.
    for (; m + W <= p_index; m += W) {
        const V u = L::load(row_p + m), v = L::load(row_q + m);
        const V x = L::sub(L::mul(c, u), L::mul(s, v));
        const V y = L::add(L::mul(c, v), L::mul(s, u));
        L::mask_store(all, row_p + m, x);
        L::mask_store(all, row_q + m, y);
        L::store_down(w + m * stride + p_index, stride, x);
        L::store_down(w + m * stride + q_index, stride, y);
        const V tm = L::load(t + m);
        const V thr_p = qualify_threshold<L>(tp, tm, floor, eps), thr_q = qualify_threshold<L>(tq, tm, floor, eps);
        others.take(offer(m, all, all, L::abs(x), L::abs(y), thr_p, thr_q), column_at);
        next_block();
    }
    // The blocks that meet p or q.
    for (; m < n && m <= q_index; m += W) {
        if (m > p_index && m + W <= q_index) {
            // A whole block strictly between p and q: its rows take the offer of (m, q) only, row
            // p's best takes every lane and row q's none.
            const V u = L::load(row_p + m), v = L::load(row_q + m);
            const V x = L::sub(L::mul(c, u), L::mul(s, v));
            const V y = L::add(L::mul(c, v), L::mul(s, u));
            L::mask_store(all, row_p + m, x);
            L::mask_store(all, row_q + m, y);
            L::store_down(w + m * stride + p_index, stride, x);
            L::store_down(w + m * stride + q_index, stride, y);
            const V ax = L::abs(x), ay = L::abs(y);
            const V tm = L::load(t + m);
            const V thr_p = qualify_threshold<L>(tp, tm, floor, eps), thr_q = qualify_threshold<L>(tq, tm, floor, eps);
            best_p.take(L::select(L::gt(ax, thr_p), ax, L::zero()), column_at);
            others.take(offer(m, all, L::first(0), ax, ay, thr_p, thr_q), column_at);
            next_block();
            continue;
        }
        if (m + W <= q_index) {
            // The block of p, wholly before q: no lane is q or after it.
            const auto above_p = L::lt_i(column, p), at_p = L::eq_i(column, p);
            const V u = L::load(row_p + m), v = L::load(row_q + m);
            const V x = L::select(at_p, new_pp, L::sub(L::mul(c, u), L::mul(s, v)));
            const V y = L::select(at_p, L::zero(), L::add(L::mul(c, v), L::mul(s, u)));
            L::mask_store(all, row_p + m, x);
            L::mask_store(all, row_q + m, y);
            L::store_down(w + m * stride + p_index, stride, x);
            L::store_down(w + m * stride + q_index, stride, y);
            const V ax = L::abs(x), ay = L::abs(y);
            const V tm = L::load(t + m);
            const V thr_p = qualify_threshold<L>(tp, tm, floor, eps), thr_q = qualify_threshold<L>(tq, tm, floor, eps);
            best_p.take(L::select(L::and_(L::lt_i(p, column), L::gt(ax, thr_p)), ax, L::zero()), column_at);
            others.take(offer(m, L::andnot(all, at_p), above_p, ax, ay, thr_p, thr_q), column_at);
            next_block();
            continue;
        }
        if (m > p_index) {
            // The block of q, wholly after p: no lane is p or before it.
            const auto live = L::first(n - m < W ? n - m : W);
            const auto above_q = L::and_(live, L::lt_i(column, q)), at_q = L::eq_i(column, q);
            const V u = L::maskz_load(live, row_p + m), v = L::maskz_load(live, row_q + m);
            const V x = L::select(at_q, L::zero(), L::sub(L::mul(c, u), L::mul(s, v)));
            const V y = L::select(at_q, new_qq, L::add(L::mul(c, v), L::mul(s, u)));
            L::mask_store(live, row_p + m, x);
            L::mask_store(live, row_q + m, y);
            mirror(live, m, x, y);
            const V ax = L::abs(x), ay = L::abs(y);
            const V tm = L::maskz_load(live, t + m);
            const V thr_p = qualify_threshold<L>(tp, tm, floor, eps), thr_q = qualify_threshold<L>(tq, tm, floor, eps);
            best_p.take(L::select(L::gt(ax, thr_p), ax, L::zero()), column_at);
            best_q.take(L::select(L::and_(L::lt_i(q, column), L::gt(ay, thr_q)), ay, L::zero()), column_at);
            const auto below_q = L::and_(live, L::lt_i(q, column));
            const V after_q = L::maskz_load(below_q, best_mag + m);
            const V kept_mag = offer(m, above_q, L::first(0), ax, ay, thr_p, thr_q);
            others.take(L::select(below_q, after_q, kept_mag), column_at);
            next_block();
            continue;
        }
        const auto live = L::first(n - m < W ? n - m : W);
        const auto above_p = L::and_(live, L::lt_i(column, p)), above_q = L::and_(live, L::lt_i(column, q));
        const V u = L::maskz_load(live, row_p + m), v = L::maskz_load(live, row_q + m);
        const auto at_p = L::eq_i(column, p), at_q = L::eq_i(column, q);
        const V x = L::select(at_p, new_pp, L::select(at_q, L::zero(), L::sub(L::mul(c, u), L::mul(s, v))));
        const V y = L::select(at_q, new_qq, L::select(at_p, L::zero(), L::add(L::mul(c, v), L::mul(s, u))));
        L::mask_store(live, row_p + m, x);
        L::mask_store(live, row_q + m, y);
        mirror(live, m, x, y);

        const V ax = L::abs(x), ay = L::abs(y);
        const V tm = L::maskz_load(live, t + m);
        const V thr_p = qualify_threshold<L>(tp, tm, floor, eps), thr_q = qualify_threshold<L>(tq, tm, floor, eps);
        best_p.take(L::select(L::and_(L::lt_i(p, column), L::gt(ax, thr_p)), ax, L::zero()), column_at);
        best_q.take(L::select(L::and_(L::lt_i(q, column), L::gt(ay, thr_q)), ay, L::zero()), column_at);
        const auto below_q = L::and_(live, L::lt_i(q, column));
        const V after_q = L::maskz_load(below_q, best_mag + m);
        const V kept_mag = offer(m, L::andnot(above_q, at_p), above_p, ax, ay, thr_p, thr_q);
        others.take(L::select(below_q, after_q, kept_mag), column_at);
        next_block();
    }
    // The blocks after q: the rows keep their bests.
    for (; m < n; m += W) {
        const auto live = L::first(n - m < W ? n - m : W);
        const V u = L::maskz_load(live, row_p + m), v = L::maskz_load(live, row_q + m);
        const V x = L::sub(L::mul(c, u), L::mul(s, v));
        const V y = L::add(L::mul(c, v), L::mul(s, u));
        L::mask_store(live, row_p + m, x);
        L::mask_store(live, row_q + m, y);
        mirror(live, m, x, y);
        const V ax = L::abs(x), ay = L::abs(y);
        const V tm = L::maskz_load(live, t + m);
        const V thr_p = qualify_threshold<L>(tp, tm, floor, eps), thr_q = qualify_threshold<L>(tq, tm, floor, eps);
        best_p.take(L::select(L::gt(ax, thr_p), ax, L::zero()), column_at);
        best_q.take(L::select(L::gt(ay, thr_q), ay, L::zero()), column_at);
        others.take(L::maskz_load(live, best_mag + m), column_at);
        next_block();
    }
    return {best_p.entry(), best_q.entry(), stale_count, others.entry()};
}

// The iteration of jacobi_iterate over the row bests of the pivot search (the bookkeeping of the
// row cache in ruva/linalg/eigen/pivot_search.*, step for step), with the rotations of vt handed in
// batches to `rotate_rows`, this form's kernel.
// (x, y) ← (c·x + s·y, c·y − s·x) on two rows of n entries, each product and sum rounded on its own:
// the arithmetic of rotate_rows.
template <class L>
inline void rotate_pair(double* x_row, double* y_row, std::size_t n, double c_value, double s_value) {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    const V c = L::set1(c_value), s = L::set1(s_value);
    for (std::size_t j = 0; j < n; j += W) {
        const auto live = L::first(n - j < W ? n - j : W);
        const V x = L::maskz_load(live, x_row + j), y = L::maskz_load(live, y_row + j);
        L::mask_store(live, x_row + j, L::add(L::mul(c, x), L::mul(s, y)));
        L::mask_store(live, y_row + j, L::sub(L::mul(c, y), L::mul(s, x)));
    }
}

template <class L>
JacobiRun jacobi_iterate_body(double* w, std::size_t n, std::size_t stride, double* vt, const QualifyRule& rule,
                              std::size_t limit, JacobiPivot* trace, const JacobiScratch& scratch,
                              ElementKernels<double>::RotateRows* rotate_rows) {
    double* const t = scratch.t.data();
    double* const best_mag = scratch.best_mag.data();
    std::uint64_t* const best_col = scratch.best_col.data();
    std::uint64_t* const stale = scratch.stale.data();
    RowRotation* const log = scratch.log.data();
    const std::size_t log_room = scratch.log.size();
    std::size_t logged = 0;
    const auto flush = [&] {
        if (logged != 0) (void)rotate_rows({log, logged}, {vt, n * n}, n, n, n);
        logged = 0;
    };
    const auto rescan = [&](std::size_t i) {
        const Qualified<L> candidates{L::set1(t[i]), L::set1(rule.floor), L::set1(rule.eps), t + i + 1};
        const QualifiedEntry e = best_in_row<L>(w + i * stride + i + 1, n - i - 1, candidates);
        best_mag[i] = e.magnitude;
        best_col[i] = e.magnitude == 0.0 ? 0 : i + 1 + e.index;
    };
    for (std::size_t i = 0; i < n; ++i) t[i] = std::sqrt(std::fabs(w[i * stride + i]));
    for (std::size_t i = 0; i < n; ++i) rescan(i);
    QualifiedEntry top = first_largest<L>(best_mag, n, Positive<L>{});
    // Written as selects (the outcome is data-dependent and hard to predict).
    const auto offer_top = [&](std::size_t i) {
        const double m = best_mag[i];
        const bool wins = (m > top.magnitude) | ((m == top.magnitude) & (m != 0.0) & (i < top.index));
        top.magnitude = wins ? m : top.magnitude;
        top.index = wins ? i : top.index;
    };
    // Row m, stale after the rotation in (p, q): its new best when the new entries decide it.
    const auto settle = [&](std::size_t m, std::size_t p, std::size_t q) {
        return settle_stale_row(w + m * stride, m, p, q, t, rule, best_mag, best_col);
    };
    // Stale rows of the last rotation in (deferred_p, deferred_q) whose new bests are still to be
    // found: none of them can hold the next pivot, since a bound of each one's new best lies below
    // the pivot's magnitude. They are settled after the next
    // angle is computed, while W, t and the bests are still as the last rotation left them, so
    // that their work overlaps the angle's latency.
    std::size_t deferred = 0, deferred_p = 0, deferred_q = 0;
    for (std::size_t steps = 0;; ++steps) {
        if (top.magnitude == 0.0) {
            flush();
            return {steps, false, {0, 0, 0.0}};
        }
        const std::size_t p = top.index, q = best_col[top.index];
        if (steps == limit) {
            flush();
            return {steps, true, {p, q, top.magnitude}};
        }
        if (trace != nullptr) trace[steps] = {p, q, top.magnitude};
        const JacobiPlane plane = jacobi_plane(w, stride, p, q);
        for (std::size_t k = 0; k < deferred; ++k)
            if (!settle(stale[k], deferred_p, deferred_q)) rescan(stale[k]);
        t[p] = std::sqrt(std::fabs(plane.new_pp));
        t[q] = std::sqrt(std::fabs(plane.new_qq));
        const JacobiStep step = rotate_symmetric_body<L>(w, n, stride, plane, t, rule, best_mag, best_col, stale);
        best_mag[p] = step.row_p.magnitude;
        best_col[p] = step.row_p.index;
        best_mag[q] = step.row_q.magnitude;
        best_col[q] = step.row_q.index;
        top = step.others;
        offer_top(p);
        offer_top(q);
        // A stale row's new best is its old best (which bounds its untouched entries) or one of its
        // new entries in columns p and q.
        double stale_bound = 0.0;
        for (std::size_t k = 0; k < step.stale; ++k) {
            const double* row = w + stale[k] * stride;
            stale_bound =
                std::max(stale_bound, std::max(best_mag[stale[k]], std::max(std::fabs(row[p]), std::fabs(row[q]))));
        }
        if (stale_bound < top.magnitude) {
            deferred = step.stale;
            deferred_p = p;
            deferred_q = q;
        } else {
            deferred = 0;
            for (std::size_t k = 0; k < step.stale; ++k) {
                const std::size_t m = stale[k];
                if (!settle(m, p, q)) rescan(m);
                offer_top(m);
            }
        }
        if (n < JACOBI_BATCH_FROM) {
            rotate_pair<L>(vt + p * n, vt + q * n, n, plane.c, -plane.s);
            continue;
        }
        if (logged == log_room) flush();
        log[logged++] = {static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(q), plane.c, -plane.s};
    }
}

template <class L>
std::expected<JacobiRun, VectorOpError> checked_jacobi_iterate(std::span<double> w, std::size_t n, std::size_t stride,
                                                               std::span<double> vt, const QualifyRule& rule,
                                                               std::size_t limit, std::span<JacobiPivot> trace,
                                                               const JacobiScratch& scratch,
                                                               ElementKernels<double>::RotateRows* rotate_rows) {
    if (!jacobi_iterate_fit(w.size(), n, stride, vt.size(), limit, trace.size(), scratch))
        return std::unexpected(VectorOpError::LengthMismatch);
    return jacobi_iterate_body<L>(w.data(), n, stride, vt.data(), rule, limit, trace.empty() ? nullptr : trace.data(),
                                  scratch, rotate_rows);
}

template <class L>
std::expected<QualifiedEntry, VectorOpError> checked_best_qualifying(std::span<const double> row,
                                                                     std::span<const double> t, double t_row,
                                                                     const QualifyRule& rule) {
    if (!best_qualifying_fit(row.size(), t.size())) return std::unexpected(VectorOpError::LengthMismatch);
    const Qualified<L> candidates{L::set1(t_row), L::set1(rule.floor), L::set1(rule.eps), t.data()};
    return first_largest<L>(row.data(), row.size(), candidates);
}

template <class L>
QualifiedEntry largest_positive_body(std::span<const double> values) {
    return first_largest<L>(values.data(), values.size(), Positive<L>{});
}

template <class L>
std::expected<JacobiStep, VectorOpError> checked_jacobi_rotate(std::span<double> w, std::size_t n,
                                                               const JacobiPlane& plane, std::span<const double> t,
                                                               const QualifyRule& rule, std::span<double> best_mag,
                                                               std::span<std::uint64_t> best_col,
                                                               std::span<std::uint64_t> stale) {
    if (!jacobi_rotate_fit(w.size(), n, plane, t.size(), best_mag.size(), best_col.size(), stale.size()))
        return std::unexpected(VectorOpError::LengthMismatch);
    return jacobi_rotate_body<L>(w.data(), n, plane, t.data(), rule, best_mag.data(), best_col.data(), stale.data());
}

}  // namespace
}  // namespace sabrik

// The loops of the Jacobi pivot scans, written once over a lane-traits type `L`: W lanes of
// doubles (V), of 64-bit unsigned integers (I) and a lane mask (M), with masked loads and stores of
// the first r lanes (`first(r)`), comparisons into masks, selects, and the mask's lane bits.
// Included by the form files only, each with its own flags and traits; everything here is a
// template in an unnamed namespace, so each translation unit keeps its own copy.
//
// Assumptions: lengths were checked by the fit functions of pivot_scan.hpp; column indices are
// below 2^53 (they are carried in double lanes in `best_qualifying`) and below 2^63 (compared as
// signed integers in `offer_rotated_plane`).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sabrik/pivot/pivot_scan.hpp"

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
struct Candidates {
    typename L::V tr, floor, eps;
    typename L::V operator()(const double* row, const double* t) const {
        const typename L::V magnitude = L::abs(L::load(row));
        return L::select(L::gt(magnitude, qualify_threshold<L>(tr, L::load(t), floor, eps)), magnitude, L::zero());
    }
    typename L::V operator()(typename L::M live, const double* row, const double* t) const {
        const typename L::V magnitude = L::abs(L::maskz_load(live, row));
        return L::select(L::gt(magnitude, qualify_threshold<L>(tr, L::maskz_load(live, t), floor, eps)), magnitude,
                         L::zero());
    }
};

// Two passes: the largest candidate (a maximum is exact in any order), then the first column that
// holds it, found block by block from the left. A row of at most W entries is one block, kept in
// registers between the two steps.
template <class L>
QualifiedEntry best_qualifying_body(const double* row, const double* t, std::size_t len, double t_row,
                                    const QualifyRule& rule) {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    const Candidates<L> candidates{L::set1(t_row), L::set1(rule.floor), L::set1(rule.eps)};
    if (len <= W) {
        if (len == 0) return {0.0, 0};
        const V c = candidates(L::first(len), row, t);
        const double top = L::max_lane(c);
        if (top == 0.0) return {0.0, 0};
        return {top, static_cast<std::size_t>(__builtin_ctz(L::bits(L::eq(c, L::set1(top)))))};
    }
    V best = L::zero();
    std::size_t j = 0;
    for (; j + W <= len; j += W) best = L::max(best, candidates(row + j, t + j));
    if (j < len) best = L::max(best, candidates(L::first(len - j), row + j, t + j));
    const double top = L::max_lane(best);
    if (top == 0.0) return {0.0, 0};
    const V wanted = L::set1(top);
    for (j = 0;; j += W) {
        const V c = j + W <= len ? candidates(row + j, t + j) : candidates(L::first(len - j), row + j, t + j);
        if (const unsigned hit = L::bits(L::eq(c, wanted)); hit != 0)
            return {top, j + static_cast<std::size_t>(__builtin_ctz(hit))};
    }
}

template <class L>
std::size_t offer_rotated_plane_body(const double* col_p, const double* col_q, const double* t,
                                     const RotatedPlane& plane, const QualifyRule& rule, double* best_mag,
                                     std::uint64_t* best_col, std::uint64_t* stale) {
    using V = typename L::V;
    using I = typename L::I;
    constexpr std::size_t W = L::W;
    const V tp = L::set1(plane.tp), tq = L::set1(plane.tq), floor = L::set1(rule.floor), eps = L::set1(rule.eps);
    const I p = L::set1_i(plane.p), q = L::set1_i(plane.q), step = L::set1_i(W);
    I row = L::iota_i();
    std::size_t stale_count = 0;
    for (std::size_t m = 0; m < plane.q; m += W) {
        const auto live = L::first(plane.q - m < W ? plane.q - m : W);
        V mag = L::maskz_load(live, best_mag + m);
        I col = L::maskz_load_i(live, best_col + m);
        const V tm = L::maskz_load(live, t + m);
        const auto open = L::andnot(live, L::eq_i(row, p));  // rows m < q other than p
        const auto lost = L::and_(L::and_(open, L::ne(mag, L::zero())), L::or_(L::eq_i(col, p), L::eq_i(col, q)));
        for (unsigned bits = L::bits(lost); bits != 0; bits &= bits - 1)
            stale[stale_count++] = m + static_cast<std::size_t>(__builtin_ctz(bits));
        const auto kept = L::andnot(open, lost);
        // (m, p), only rows above p hold it in their upper part.
        const V x = L::abs(L::maskz_load(live, col_p + m));
        const auto wins_p = L::or_(L::gt(x, mag), L::and_(L::eq(x, mag), L::lt_i(p, col)));
        const auto take_p = L::and_(L::and_(L::and_(kept, L::lt_i(row, p)), wins_p),
                                    L::gt(x, qualify_threshold<L>(tm, tp, floor, eps)));
        mag = L::select(take_p, x, mag);
        col = L::select_i(take_p, p, col);
        // (m, q).
        const V y = L::abs(L::maskz_load(live, col_q + m));
        const auto wins_q = L::or_(L::gt(y, mag), L::and_(L::eq(y, mag), L::lt_i(q, col)));
        const auto take_q = L::and_(L::and_(kept, wins_q), L::gt(y, qualify_threshold<L>(tm, tq, floor, eps)));
        mag = L::select(take_q, y, mag);
        col = L::select_i(take_q, q, col);
        L::mask_store(live, best_mag + m, mag);
        L::mask_store_i(live, best_col + m, col);
        row = L::add_i(row, step);
    }
    return stale_count;
}

template <class L>
std::expected<QualifiedEntry, VectorOpError> checked_best_qualifying(std::span<const double> row,
                                                                     std::span<const double> t, double t_row,
                                                                     const QualifyRule& rule) {
    if (!best_qualifying_fit(row.size(), t.size())) return std::unexpected(VectorOpError::LengthMismatch);
    return best_qualifying_body<L>(row.data(), t.data(), row.size(), t_row, rule);
}

template <class L>
std::expected<std::size_t, VectorOpError> checked_offer_rotated_plane(
    std::span<const double> col_p, std::span<const double> col_q, std::span<const double> t, const RotatedPlane& plane,
    const QualifyRule& rule, std::span<double> best_mag, std::span<std::uint64_t> best_col,
    std::span<std::uint64_t> stale) {
    if (!offer_rotated_plane_fit(plane, col_p.size(), col_q.size(), t.size(), best_mag.size(), best_col.size(),
                                 stale.size()))
        return std::unexpected(VectorOpError::LengthMismatch);
    return offer_rotated_plane_body<L>(col_p.data(), col_q.data(), t.data(), plane, rule, best_mag.data(),
                                       best_col.data(), stale.data());
}

}  // namespace
}  // namespace sabrik

// Portable form of the Jacobi kernels: one lane in plain C++, the loops of the vector forms with
// W = 1.
#include <cmath>

#include "sabrik/forms.hpp"
#include "sabrik/jacobi/jacobi_step.hpp"
#include "sabrik/jacobi/jacobi_step_body.hpp"

namespace sabrik::portable {

namespace {

// Supplies the one-lane operation set from which the shared Jacobi kernel templates are
// instantiated, and the portable entry points that run them. A vector is one double, an index one
// 64-bit integer and a mask one bool, so each masked operation becomes a plain condition. Every
// entry point hands its arguments unchanged to a template with Lanes as the type argument and
// returns that template's result. The iterating kernel also receives rotate_rows as its last
// argument.
struct Lanes {
    using V = double;
    using I = std::uint64_t;
    using M = bool;
    static constexpr std::size_t W = 1;
    // With one lane, the mask for the first r lanes is on for any r of 1 or more and off for 0.
    static M first(std::size_t r) { return r > 0; }
    static V load(const double* p) { return *p; }
    // The pointer is read only when the mask is on, so with the mask off it may point just past
    // the end of a row.
    static V maskz_load(M m, const double* p) { return m ? *p : 0.0; }
    static I maskz_load_i(M m, const std::uint64_t* p) { return m ? *p : 0; }
    static void mask_store(M m, double* p, V v) {
        if (m) *p = v;
    }
    static void mask_store_i(M m, std::uint64_t* p, I v) {
        if (m) *p = v;
    }
    static V gather(M m, const double* base, I offset, V rest) { return m ? base[offset] : rest; }
    static void scatter(M m, double* base, I offset, V v) {
        if (m) base[offset] = v;
    }
    // The distance between lanes is ignored, because lane 0 lands at base itself.
    static void store_down(double* base, std::size_t, V v) { *base = v; }
    static V set1(double x) { return x; }
    static I set1_i(std::uint64_t x) { return x; }
    static V zero() { return 0.0; }
    static V iota() { return 0.0; }
    static I iota_i() { return 0; }
    // Lane 0 has index 0, so its multiple of any stride is 0.
    static I times_iota(std::size_t) { return 0; }
    static V abs(V a) { return std::fabs(a); }
    static V mul(V a, V b) { return a * b; }
    static V add(V a, V b) { return a + b; }
    static V sub(V a, V b) { return a - b; }
    static I add_i(I a, I b) { return a + b; }
    static M gt(V a, V b) { return a > b; }
    static M eq(V a, V b) { return a == b; }
    static M ne(V a, V b) { return a != b; }
    static M eq_i(I a, I b) { return a == b; }
    static M lt_i(I a, I b) { return a < b; }
    static M and_(M a, M b) { return a && b; }
    static M or_(M a, M b) { return a || b; }
    static M andnot(M a, M b) { return a && !b; }
    static V select(M m, V a, V b) { return m ? a : b; }
    static I select_i(M m, I a, I b) { return m ? a : b; }
    // Returns b when the two are equal or either is NaN, so the argument order matters.
    static V max(V a, V b) { return a > b ? a : b; }
    // Same comparison order as qualifies_as_pivot: floor 1.0 with scale 0.5 gives 1.0, while a NaN
    // scale is returned as it is.
    static V floor_max(V floor, V scale) { return scale < floor ? floor : scale; }
    static unsigned bits(M m) { return m ? 1u : 0u; }
    // Writes the slot even when the mask is off, and the returned 0 lets a caller that advances by
    // the count overwrite it. The output therefore needs room for one element in either case.
    static std::size_t append(M m, std::uint64_t* out, std::size_t first) {
        *out = first;
        return m ? 1 : 0;
    }
    static double max_lane(V v) { return v; }
    static double min_lane(V v) { return v; }
};

}  // namespace

std::expected<QualifiedEntry, VectorOpError> best_qualifying(std::span<const double> row, std::span<const double> t,
                                                             double t_row, const QualifyRule& rule) {
    return checked_best_qualifying<Lanes>(row, t, t_row, rule);
}

QualifiedEntry largest_positive(std::span<const double> values) { return largest_positive_body<Lanes>(values); }

std::expected<JacobiStep, VectorOpError> jacobi_rotate(std::span<double> w, std::size_t n, const JacobiPlane& plane,
                                                       std::span<const double> t, const QualifyRule& rule,
                                                       std::span<double> best_mag, std::span<std::uint64_t> best_col,
                                                       std::span<std::uint64_t> stale) {
    return checked_jacobi_rotate<Lanes>(w, n, plane, t, rule, best_mag, best_col, stale);
}

std::expected<JacobiRun, VectorOpError> jacobi_iterate(std::span<double> w, std::size_t n, std::size_t stride,
                                                       std::span<double> vt, const QualifyRule& rule, std::size_t limit,
                                                       std::span<JacobiPivot> trace, const JacobiScratch& scratch) {
    return checked_jacobi_iterate<Lanes>(w, n, stride, vt, rule, limit, trace, scratch, rotate_rows);
}

}  // namespace sabrik::portable

// Portable form of the Jacobi pivot scans: one lane in plain C++, the same loops as the vector
// forms with W = 1.
#include <cmath>

#include "sabrik/forms.hpp"
#include "sabrik/pivot/pivot_scan.hpp"
#include "sabrik/pivot/pivot_scan_body.hpp"

namespace sabrik::portable {

namespace {

// Supplies the operations the shared scan bodies are instantiated with here: a vector is a single
// double and a mask a single bool. Both entry points below pass their spans to the checked
// templates, which compare lengths before a lane operation reads or writes memory. No state is
// kept between calls.
struct Lanes {
    using V = double;
    using I = std::uint64_t;
    using M = bool;
    static constexpr std::size_t W = 1;
    static M first(std::size_t r) { return r > 0; }
    static V load(const double* p) { return *p; }
    static V maskz_load(M m, const double* p) { return m ? *p : 0.0; }
    static I maskz_load_i(M m, const std::uint64_t* p) { return m ? *p : 0; }
    static void store(double* p, V v) { *p = v; }
    static void mask_store(M m, double* p, V v) {
        if (m) *p = v;
    }
    static void mask_store_i(M m, std::uint64_t* p, I v) {
        if (m) *p = v;
    }
    static V set1(double x) { return x; }
    static I set1_i(std::uint64_t x) { return x; }
    static V zero() { return 0.0; }
    static I iota_i() { return 0; }
    static V abs(V a) { return std::fabs(a); }
    static V mul(V a, V b) { return a * b; }
    static V max(V a, V b) { return a > b ? a : b; }
    static I add_i(I a, I b) { return a + b; }
    // A NaN scale fails the comparison and is returned, so the threshold is NaN and the entry
    // cannot qualify.
    static V floor_max(V floor, V scale) { return scale < floor ? floor : scale; }
    static M gt(V a, V b) { return a > b; }
    static M eq(V a, V b) { return a == b; }
    static M ne(V a, V b) { return a != b; }
    static M eq_i(I a, I b) { return a == b; }
    static M lt_i(I a, I b) { return a < b; }
    static M and_(M a, M b) { return a && b; }
    static M or_(M a, M b) { return a || b; }
    // Negates the second operand, whereas the x86 andnot intrinsics negate the first.
    static M andnot(M a, M b) { return a && !b; }
    static V select(M m, V a, V b) { return m ? a : b; }
    static I select_i(M m, I a, I b) { return m ? a : b; }
    // The lane is bit 0, so __builtin_ctz gives offset 0; a false mask must not reach it, since
    // its result for 0 is undefined.
    static unsigned bits(M m) { return m ? 1u : 0u; }
    static double max_lane(V v) { return v; }
};

}  // namespace

// The index counts from the start of the span. With row {0, -3, 3}, all t 1, floor 0 and eps 0.1,
// the result is magnitude 3 at index 1.
std::expected<QualifiedEntry, VectorOpError> best_qualifying(std::span<const double> row, std::span<const double> t,
                                                             double t_row, const QualifyRule& rule) {
    return checked_best_qualifying<Lanes>(row, t, t_row, rule);
}

// With p = 1 and q = 3, row 0 is offered columns 1 and 3, row 1 is skipped, and row 2 is offered
// column 3 alone.
std::expected<std::size_t, VectorOpError> offer_rotated_plane(std::span<const double> col_p,
                                                              std::span<const double> col_q, std::span<const double> t,
                                                              const RotatedPlane& plane, const QualifyRule& rule,
                                                              std::span<double> best_mag,
                                                              std::span<std::uint64_t> best_col,
                                                              std::span<std::uint64_t> stale) {
    return checked_offer_rotated_plane<Lanes>(col_p, col_q, t, plane, rule, best_mag, best_col, stale);
}

}  // namespace sabrik::portable

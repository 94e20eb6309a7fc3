// Householder reflectors: H = I − τ·v·vᵀ with τ = 2 / (vᵀv), symmetric and orthogonal whatever the
// scale of v (v₀ is generally not 1).
//
// `make_householder` turns a vector x in place into the v of the reflector that maps x onto a
// multiple of the first unit vector, H·x = β·e₁. Before the sum of squares x is multiplied by the
// power of two 2⁻ᵉ that brings its largest magnitude into [1, 2): an exact scaling, so no
// intermediate overflows or underflows for any finite input and no bit is lost to a separate
// scaled-norm pass. The reflectors of the QR family, the bidiagonal reduction and the Hessenberg
// reduction are all built here; their applications from the left and from the right are the two
// functions below.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "ruva/linalg/work_matrix.hpp"

namespace ruva::linalg {

struct HouseholderReflector {
    std::span<const double> v;  // L entries
    double tau;                 // 2 / Σ v[i]²
    double beta;                // H·x = beta·e₁ (h·2ᵉ)
};

// Builds the reflector of x (L = x.size() entries) in place: x becomes v. Nothing (and x unchanged)
// when H = I is enough: L ≤ 1, or every entry after the first is exactly ±0 (a NaN counts as
// non-zero), or the largest magnitude is zero. The sign rule takes h = −√s for x₀ = ±0 and x₀ > 0,
// +√s for x₀ < 0, so β = h·2ᵉ has the opposite sign of x₀ (and is negative for x₀ = 0).
std::optional<HouseholderReflector> make_householder(std::span<double> x) noexcept;

// Where a method gathers a reflector's source vector: inline storage for up to 128 values (the
// common case, no allocation), a heap vector beyond.
class GatherBuffer {
public:
    std::span<double> take(std::size_t len) {
        if (len <= inline_.size()) return {inline_.data(), len};
        heap_.resize(len);
        return {heap_.data(), len};
    }

private:
    std::array<double, 128> inline_;
    std::vector<double> heap_;
};

// Rows r0..r0+L−1, columns [c0, c1) of a are replaced by H times themselves:
// w = vᵀ·A (L axpys into the zeroed scratch), w ← τ·w, then A[r0+i, c0..c1) += (−v[i])·w.
// `scratch` is resized to c1 − c0 and reused across calls.
void apply_householder_left(const HouseholderReflector& h, WorkMatrix& a, std::size_t r0, std::size_t c0,
                            std::size_t c1, std::vector<double>& scratch);

// For every row r in [r_begin, r_end) the segment M[r, c0..c0+L) is replaced by itself times H:
// t = dot(segment, v), then segment += (−(t·τ))·v.
void apply_householder_right(const HouseholderReflector& h, WorkMatrix& m, std::size_t r_begin, std::size_t r_end,
                             std::size_t c0);

}  // namespace ruva::linalg

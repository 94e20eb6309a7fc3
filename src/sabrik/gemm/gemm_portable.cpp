// Portable form of the matrix kernels: one-lane "vectors" whose fused multiply-add is the C
// runtime's correctly rounded fma/fmaf, so the results equal the vector forms' bit for bit.
//
// Assumptions: baseline instruction set only. Tiles of 4 rows × 4 columns, packed and in place.
#include <cmath>

#include "sabrik/gemm/define_form.hpp"

namespace sabrik::portable {

namespace {

template <class E>
struct Lane {
    using T = E;
    using V = E;
    using Mask = bool;  // a one-lane vector is either whole or absent
    static constexpr std::size_t W = 1, VECTORS_PER_LINE = 1;
    static Mask mask(std::size_t lanes) { return lanes != 0; }
    static V zero() { return T(0); }
    static V load(const T* p) { return *p; }
    static V load(const T* p, Mask m) { return m ? *p : T(0); }
    static V load_aligned(const T* p) { return *p; }
    static void store(T* p, V v) { *p = v; }
    static void store(T* p, V v, Mask m) {
        if (m) *p = v;
    }
    static V broadcast(T x) { return x; }
    static V fma(V a, V b, V c) { return std::fma(a, b, c); }
    static void prefetch(const T*) {}
};

struct F32Shape {
    using P = Lane<float>;
    static constexpr std::size_t MR = 4, NV = 4, KC = 256, MC = 240, DIRECT_MR = 4, DIRECT_NV = 4, DIRECT_NARROW_MR = 4;
};
struct F64Shape {
    using P = Lane<double>;
    static constexpr std::size_t MR = 4, NV = 4, KC = 256, MC = 240, DIRECT_MR = 4, DIRECT_NV = 4, DIRECT_NARROW_MR = 4;
};

}  // namespace

SABRIK_GEMM_DEFINE_FORM(F32Shape, F64Shape)

}  // namespace sabrik::portable

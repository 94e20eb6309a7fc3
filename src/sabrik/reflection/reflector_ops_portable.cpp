// Portable form of the reflector kernels: one column at a time in the body's terms, four columns
// per chunk; the fused steps use the C runtime's correctly rounded fma.
#include <cmath>

#include "sabrik/forms.hpp"
#include "sabrik/reflection/reflector_body.hpp"

namespace sabrik::portable {

namespace {

struct Lanes {
    using V = double;
    static constexpr std::size_t W = 1;
    static V load(const double* p) { return *p; }
    static void store(double* p, V v) { *p = v; }
    // W = 1 leaves no partial vector: the masked forms are never reached.
    static V maskz_load(std::size_t, const double* p) { return *p; }
    static void mask_store(std::size_t, double* p, V v) { *p = v; }
    static V set1(double x) { return x; }
    static V zero() { return 0.0; }
    static V add(V a, V b) { return a + b; }
    static V sub(V a, V b) { return a - b; }
    static V mul(V a, V b) { return a * b; }
    static V fma(V a, V b, V c) { return std::fma(a, b, c); }
    static void prefetch(const double*, std::size_t) {}
};

}  // namespace

SABRIK_REFLECTOR_DEFINE_LEFT(Lanes, 4)

// The portable form's own dot order (vector_ops_portable.cpp) decides d, so the rows go one by one
// through its dot and axpy.
void reflect_right_pair(const double* vp, const double* alpha, const double* vn, std::size_t n, double* block,
                        std::size_t stride, std::size_t count, double* d) noexcept {
    for (std::size_t q = 0; q < count; ++q) {
        double* row = block + q * stride;
        if (vp != nullptr) (void)axpy(alpha[q], {vp, n + 1}, {row - 1, n + 1});
        if (vn != nullptr) d[q] = dot({row, n}, {vn, n}).value_or(0.0);
    }
}

}  // namespace sabrik::portable

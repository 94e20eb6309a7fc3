#include <gtest/gtest.h>

#include "matrix_helpers.hpp"
#include "ruva/linalg/slice_kernels.hpp"
#include "ruva/ops/scalar.hpp"

namespace ruva::linalg {
namespace {

// The once-resolved kernels are the ones the per-call dispatch picks: bit-identical results for
// every length around the lane and block boundaries of each form.
TEST(SliceKernelsTest, SameBitsAsTheDispatchedKernels) {
    std::mt19937_64 rng(41);
    std::normal_distribution<double> dist;
    const SliceKernels& k = slice_kernels();
    for (std::size_t n = 0; n <= 140; ++n) {
        std::vector<double> a(n), b(n), out(n);
        for (std::size_t i = 0; i < n; ++i) {
            a[i] = dist(rng) * 1e3;
            b[i] = dist(rng);
            out[i] = dist(rng);
        }
        const double expected_dot = Scalar<double>::dot_slice(a, b);
        EXPECT_TRUE(testing::same_bits(k.dot(a.data(), b.data(), n), expected_dot)) << n;
        std::vector<double> expected_out = out;
        Scalar<double>::axpy_slice(-0.37, a, expected_out);
        k.axpy(-0.37, a.data(), out.data(), n);
        testing::expect_same_bits(out, expected_out);
    }
}

}  // namespace
}  // namespace ruva::linalg

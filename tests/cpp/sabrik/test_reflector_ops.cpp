// Reflector kernels: every form the processor runs against plain loops in the documented order
// (from the right: against the form's own dot and axpy), bit for bit, over widths that reach every
// chunk size and the masked tail, coefficients contiguous and down a column, and blocks inside a
// wider matrix whose other columns must stay untouched.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "sabrik/kernels.hpp"

namespace {

using sabrik::KernelForm;

class ReflectorForm : public ::testing::TestWithParam<KernelForm> {
protected:
    void SetUp() override {
        table_ = sabrik::form_kernels(GetParam());
        if (table_ == nullptr) GTEST_SKIP() << "the processor does not run this form";
    }
    const sabrik::ElementKernels<double>& kernels() const { return table_->f64; }

private:
    const sabrik::Kernels* table_ = nullptr;
};

void expect_same_bits(const std::vector<double>& a, const std::vector<double>& b, const char* what, std::size_t cols) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(a[k]), std::bit_cast<std::uint64_t>(b[k]))
            << what << ", " << cols << " columns, at " << k;
}

// Widths: below one vector of every form, every count of whole vectors after the last whole chunk
// (chunks are 8 vectors) with and without a partial vector, several chunks.
const std::size_t WIDTHS[] = {0,  1,  3,  4,  5,  7,  8,  9,  15,  16,  17,  24,  28, 31,
                              32, 33, 45, 56, 63, 64, 65, 71, 100, 127, 128, 135, 200};

TEST_P(ReflectorForm, RoundedMatchesThePlainLoop) {
    std::mt19937_64 rng(3);
    std::normal_distribution<double> dist;
    for (std::size_t cols : WIDTHS) {
        const std::size_t rows = 9, stride = cols + 5, offset = 2;  // the block is columns 2..2+cols
        std::vector<double> matrix(rows * stride);
        for (double& x : matrix) x = dist(rng);
        // Coefficients down column 0 of the matrix (stride `stride`) and in a packed vector.
        std::vector<double> packed(rows - 1);
        for (double& x : packed) x = dist(rng);
        const double v0 = dist(rng), tau = 0.37;
        for (bool down_a_column : {false, true}) {
            const double* coeff = down_a_column ? matrix.data() + stride : packed.data();
            const std::ptrdiff_t cstride = down_a_column ? static_cast<std::ptrdiff_t>(stride) : 1;
            std::vector<double> want = matrix;
            for (std::size_t c = offset; c < offset + cols; ++c) {
                double d = v0 * want[c];
                for (std::size_t i = 1; i < rows; ++i) d = d + coeff[(i - 1) * cstride] * want[i * stride + c];
                const double t = d * tau;
                want[c] = want[c] - v0 * t;
                for (std::size_t i = 1; i < rows; ++i)
                    want[i * stride + c] = want[i * stride + c] - coeff[(i - 1) * cstride] * t;
            }
            std::vector<double> got = matrix;
            // The coefficients are read before the kernel writes anything of column 0 (outside the block).
            const double* got_coeff = down_a_column ? got.data() + stride : packed.data();
            kernels().reflect_rounded(v0, tau, got_coeff, cstride, got.data() + offset, stride, rows - 1, cols);
            expect_same_bits(got, want, down_a_column ? "coefficients down a column" : "packed coefficients", cols);
        }
    }
}

// The separately rounded sweep against its two plain passes: the earlier reflector's update of the
// block's rows, then the next one's sums from the row above and the updated rows (each part also
// alone).
TEST_P(ReflectorForm, RoundedSweepMatchesTheTwoPlainPasses) {
    std::mt19937_64 rng(13);
    std::normal_distribution<double> dist;
    for (std::size_t cols : WIDTHS) {
        const std::size_t count = 6, stride = cols + 2, offset = 1;  // row 0 of the storage is the row above
        std::vector<double> matrix((count + 1) * stride), vp(count), vn(count + 1), tp(cols);
        for (double& x : matrix) x = dist(rng);
        for (double& x : vp) x = dist(rng);
        for (double& x : vn) x = dist(rng);
        for (double& x : tp) x = dist(rng);
        const double tau = 0.61;
        for (const auto& [update, accumulate] : {std::pair{true, true}, {true, false}, {false, true}}) {
            std::vector<double> want = matrix, want_sums(cols, 0.0);
            for (std::size_t c = offset; c < offset + cols; ++c) {
                for (std::size_t i = 1; i <= count && update; ++i)
                    want[i * stride + c] = want[i * stride + c] - vp[i - 1] * tp[c - offset];
                double d = vn[0] * want[c];
                for (std::size_t i = 1; i <= count; ++i) d = d + vn[i] * want[i * stride + c];
                if (accumulate) want_sums[c - offset] = d * tau;
            }
            std::vector<double> got = matrix, got_sums(cols, 0.0);
            kernels().reflect_rounded_pair(update ? vp.data() : nullptr, tp.data(), accumulate ? vn.data() : nullptr,
                                           tau, got_sums.data(), got.data() + stride + offset, stride, count, cols);
            expect_same_bits(got, want, "rounded sweep", cols);
            expect_same_bits(got_sums, want_sums, "rounded sweep sums", cols);
        }
    }
}

// The sweep against the two separate plain passes it merges: the earlier reflector's update
// B[i] = fma(−vp[i], wp, B[i]) over all rows, then the later one's sums wh = Σ fma(vh[i], B[i], ·)
// from +0.0; each part also alone.
TEST_P(ReflectorForm, SweepMatchesTheTwoPlainPasses) {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> dist;
    for (std::size_t cols : WIDTHS) {
        const std::size_t rows = 7, stride = cols + 3, offset = 1;
        std::vector<double> matrix(rows * stride), vp(rows), vh(rows), wp(cols);
        for (double& x : matrix) x = dist(rng);
        for (double& x : vp) x = dist(rng);
        for (double& x : vh) x = dist(rng);
        for (double& x : wp) x = dist(rng);
        vh[2] = 0.0;  // a zero coefficient still takes part (no skipping)
        matrix[3 * stride + offset] = -0.0;
        for (const auto& [update, accumulate] : {std::pair{true, true}, {true, false}, {false, true}}) {
            std::vector<double> want = matrix, want_sums(cols, 0.0);
            for (std::size_t c = 0; c < cols; ++c) {
                for (std::size_t i = 0; i < rows && update; ++i)
                    want[i * stride + offset + c] = std::fma(-vp[i], wp[c], want[i * stride + offset + c]);
                double w = 0.0;
                for (std::size_t i = 0; i < rows; ++i) w = std::fma(vh[i], want[i * stride + offset + c], w);
                if (accumulate) want_sums[c] = w;
            }
            std::vector<double> got = matrix, got_sums(cols, 0.0);
            kernels().reflect_fused_pair(update ? vp.data() : nullptr, wp.data(), accumulate ? vh.data() : nullptr,
                                         got_sums.data(), got.data() + offset, stride, rows, cols);
            expect_same_bits(got, want, "sweep", cols);
            expect_same_bits(got_sums, want_sums, "sweep sums", cols);
        }
    }
}

// From the right: a pass must give each row exactly the bits of the same form's axpy of the
// earlier reflector followed by its dot product with the next one (each part also alone).
TEST_P(ReflectorForm, RightPairMatchesAxpyThenDot) {
    std::mt19937_64 rng(9);
    std::normal_distribution<double> dist;
    // Lengths through every branch of the dot orders (below a vector, whole vectors, one block of
    // 4W and more, with and without a tail); row counts below, at and above a group of rows.
    for (std::size_t n : {0, 1, 3, 4, 5, 8, 9, 15, 16, 17, 31, 32, 33, 40, 63, 64, 65, 100, 257}) {
        for (std::size_t count : {1, 2, 3, 4, 5, 9}) {
            const std::size_t stride = n + 3;  // row q's entry j sits at q·stride + 1 + j, j ≥ −1
            // vn holds one spare entry so that its data pointer is never null, even for n = 0.
            std::vector<double> block(count * stride), vp(n + 1), vn(n + 1), alpha(count);
            for (double& x : block) x = dist(rng);
            for (double& x : vp) x = dist(rng);
            for (double& x : vn) x = dist(rng);
            for (double& x : alpha) x = dist(rng);
            if (n > 2) block[2] = -0.0;
            for (const auto& [earlier, next] : {std::pair{true, true}, {true, false}, {false, true}}) {
                std::vector<double> want = block, want_d(count, 7.0);
                for (std::size_t q = 0; q < count; ++q) {
                    double* row = want.data() + q * stride + 1;
                    if (earlier) {
                        ASSERT_TRUE(kernels().axpy(alpha[q], vp, {row - 1, n + 1}));
                    }
                    if (next) want_d[q] = *kernels().dot({row, n}, {vn.data(), n});
                }
                std::vector<double> got = block, got_d(count, 7.0);
                kernels().reflect_right_pair(earlier ? vp.data() : nullptr, alpha.data(), next ? vn.data() : nullptr, n,
                                             got.data() + 1, stride, count, got_d.data());
                expect_same_bits(got, want, "right pair", n);
                expect_same_bits(got_d, want_d, "right pair sums", n);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ReflectorForm,
                         ::testing::Values(KernelForm::Avx512, KernelForm::Avx2, KernelForm::Portable),
                         [](const ::testing::TestParamInfo<KernelForm>& param_info) {
                             switch (param_info.param) {
                                 case KernelForm::Avx512: return std::string("avx512");
                                 case KernelForm::Avx2: return std::string("avx2");
                                 case KernelForm::Portable: break;
                             }
                             return std::string("portable");
                         });

}  // namespace

// Hessenberg reduction: the fast order against the plain order of the reflector applications (bit
// for bit), the factorization identity, and the checked input.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "matrix_helpers.hpp"
#include "ruva/linalg/hessenberg.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {
namespace {

using testing::Matrix;

WorkMatrix work_copy(const Matrix& a) { return WorkMatrix::copy_of(a.view()); }

// The reduction against the plain order, H and Q bit for bit, and H alone without Q.
void expect_plain_order_bits(const Matrix& a, const std::string& what) {
    const std::size_t n = a.rows;
    WorkMatrix h1 = work_copy(a), h2 = work_copy(a);
    WorkMatrix q1 = WorkMatrix::identity(n), q2 = WorkMatrix::identity(n);
    reduce_to_hessenberg(h1, &q1);
    reduce_to_hessenberg_reference(h2, &q2);
    SCOPED_TRACE(what + " n = " + std::to_string(n));
    testing::expect_same_bits(h1.span(), h2.span());
    testing::expect_same_bits(q1.span(), q2.span());
    WorkMatrix h3 = work_copy(a);
    reduce_to_hessenberg(h3, nullptr);
    testing::expect_same_bits(h3.span(), h1.span());
}

// Every order from 0 to 80 and then every seventh and those around powers of two up to 300 (the
// deferred right applications cut their rows into blocks and their steps into groups from about
// 240 on).
TEST(HessenbergTest, FastOrderMatchesThePlainOrderBitForBit) {
    std::mt19937_64 rng(5);
    std::vector<std::size_t> orders;
    for (std::size_t n = 0; n <= 80; ++n) orders.push_back(n);
    for (std::size_t n = 87; n <= 300; n += 7) orders.push_back(n);
    for (std::size_t n : {127, 128, 129, 130, 255, 256, 257, 300}) orders.push_back(n);
    for (std::size_t n : orders) {
        Matrix a = testing::random_matrix(n, rng);
        if (n > 6) a(n - 1, 0) = 0.0;  // a zero in a gathered column changes nothing structurally
        expect_plain_order_bits(a, "random");
    }
}

// The first column of the left sums: in every form, a fused multiply-add per entry from +0.0 in
// order down a strided column, to the bit, over lengths around the vector widths, with entries
// whose products cancel, overflow to infinities and underflow into subnormals (where an unfused
// product and sum would round differently).
TEST(HessenbergTest, FusedColumnSumIsOneRoundingPerStepInEveryForm) {
    std::mt19937_64 rng(53);
    std::normal_distribution<double> dist;
    const double specials[] = {1e308, -1e308, 1e-310, -1e-320, 0.0, -0.0, 3.0, 1.0 + 0x1p-52};
    for (sabrik::KernelForm form :
         {sabrik::KernelForm::Avx512, sabrik::KernelForm::Avx2, sabrik::KernelForm::Portable}) {
        const sabrik::Kernels* table = sabrik::form_kernels(form);
        if (table == nullptr) continue;
        for (std::size_t len : {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64}) {
            for (std::size_t ld : {1, 3, 17}) {
                for (int trial = 0; trial < 20; ++trial) {
                    std::vector<double> v(len), x(len * ld + 1);
                    for (double& e : v) e = trial % 3 == 0 ? specials[rng() % std::size(specials)] : dist(rng);
                    for (double& e : x) e = trial % 2 == 0 ? specials[rng() % std::size(specials)] : dist(rng);
                    double want = 0.0;
                    for (std::size_t i = 0; i < len; ++i) want = std::fma(v[i], x[i * ld], want);
                    const double got = table->f64.fused_column_sum(v.data(), x.data(), ld, len);
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
                        << "form " << static_cast<int>(form) << " len " << len << " ld " << ld << " trial " << trial;
                }
            }
        }
    }
}

// Steps without a reflector (a gathered column already zero below the subdiagonal) break the
// chains of owed updates: block upper triangular matrices skip the step at each block boundary,
// single and consecutive ones, the first and the last step; zero columns give signed zeros.
TEST(HessenbergTest, SkippedStepsMatchThePlainOrderBitForBit) {
    std::mt19937_64 rng(11);
    const auto block_triangular = [&](std::size_t n, std::initializer_list<std::size_t> boundaries) {
        Matrix a = testing::random_matrix(n, rng);
        for (std::size_t b : boundaries)
            for (std::size_t i = b; i < n; ++i)
                for (std::size_t j = 0; j < b; ++j) a(i, j) = 0.0;
        return a;
    };
    expect_plain_order_bits(block_triangular(12, {1}), "first step skipped");
    expect_plain_order_bits(block_triangular(12, {10}), "last step skipped");
    expect_plain_order_bits(block_triangular(20, {4, 5, 6, 13}), "consecutive skips");
    expect_plain_order_bits(block_triangular(45, {2, 3, 17, 30, 44}), "several skips");
    expect_plain_order_bits(block_triangular(260, {7, 100, 101, 250}), "skips across groups");
    Matrix zeros = testing::random_matrix(30, rng);
    for (std::size_t i = 0; i < 30; ++i) {
        zeros(i, 4) = 0.0;
        zeros(i, 9) = -0.0;
        zeros(9, i) = -0.0;
    }
    expect_plain_order_bits(zeros, "zero rows and columns");
}

// ‖Q·H·Qᵀ − A‖ and ‖QᵀQ − I‖ (max norm) in units of n·ε·max|A| and n·ε.
struct Residuals {
    double factorization;
    double orthogonality;
};

Residuals residuals(const Matrix& a, const Matrix& q, const Matrix& h) {
    const double eps = std::numeric_limits<double>::epsilon();
    const std::size_t n = a.rows;
    double scale = 0;
    for (double v : a.values) scale = std::max(scale, std::fabs(v));
    const Matrix back = testing::multiply(testing::multiply(q, h), testing::transpose(q));
    Matrix id(n, n);
    for (std::size_t i = 0; i < n; ++i) id(i, i) = 1.0;
    const Matrix qtq = testing::multiply(testing::transpose(q), q);
    const double unit = static_cast<double>(std::max<std::size_t>(n, 1)) * eps;
    return {scale == 0 ? 0 : testing::max_abs_difference(back, a) / (unit * scale),
            testing::max_abs_difference(qtq, id) / unit};
}

TEST(HessenbergTest, ReproducesTheMatrixWithExactZerosBelowTheSubdiagonal) {
    std::mt19937_64 rng(7);
    for (std::size_t n : {1, 2, 3, 6, 17, 50}) {
        for (double magnitude : {1.0, 1e-300, 1e300}) {
            Matrix a = testing::random_matrix(n, rng);
            for (double& v : a.values) v *= magnitude;
            auto r = hessenberg_reduce(a.view());
            ASSERT_TRUE(r) << testing::error_text(r);
            const Matrix q = testing::to_matrix(r->q), h = testing::to_matrix(r->h);
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j + 1 < i; ++j) ASSERT_EQ(h(i, j), 0.0) << n << " (" << i << ", " << j << ")";
            const Residuals res = residuals(a, q, h);
            EXPECT_LT(res.factorization, 10.0) << n << " " << magnitude;
            EXPECT_LT(res.orthogonality, 10.0) << n << " " << magnitude;
        }
    }
}

TEST(HessenbergTest, SmallOrdersAndAlreadyReducedInput) {
    auto empty = hessenberg_reduce(Matrix(0, 0).view());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->q.shape(), (std::array<std::size_t, 2>{0, 0}));
    EXPECT_EQ(empty->h.shape(), (std::array<std::size_t, 2>{0, 0}));

    // n = 1 and 2 and an upper Hessenberg input need no reflector: Q = I, H = A bit for bit.
    for (const Matrix& a : {Matrix{{-2.5}}, Matrix{{1, 2}, {3, 4}}, Matrix{{1, 2, 3}, {4, 5, 6}, {0, -0.0, 9}}}) {
        auto r = hessenberg_reduce(a.view());
        ASSERT_TRUE(r);
        const Matrix q = testing::to_matrix(r->q), h = testing::to_matrix(r->h);
        testing::expect_same_bits(h.values, a.values);
        for (std::size_t i = 0; i < a.rows; ++i)
            for (std::size_t j = 0; j < a.rows; ++j) EXPECT_EQ(q(i, j), i == j ? 1.0 : 0.0);
    }
}

TEST(HessenbergTest, ColumnMajorInputIsReadLogically) {
    std::mt19937_64 rng(3);
    const Matrix a = testing::random_matrix(9, rng);
    const std::vector<double> storage = a.column_major();
    auto by_rows = hessenberg_reduce(a.view());
    auto by_columns = hessenberg_reduce(testing::column_major_view(storage, 9, 9));
    ASSERT_TRUE(by_rows && by_columns);
    testing::expect_same_bits(testing::to_matrix(by_rows->h).values, testing::to_matrix(by_columns->h).values);
}

TEST(HessenbergTest, ErrorsInTheOrderOfTheChecks) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(testing::error_text(hessenberg_reduce(Matrix(3, 2).view())), "Shape mismatch: lhs [3, 2], rhs [3, 3]");
    EXPECT_EQ(testing::error_text(hessenberg_reduce(Matrix{{1, 2}, {NAN, inf}}.view())),
              "Storage error: Hessenberg input contains a non-finite value");
    // The shape decides before the scan.
    EXPECT_EQ(testing::error_text(hessenberg_reduce(Matrix{{inf, 1}}.view())),
              "Shape mismatch: lhs [1, 2], rhs [1, 1]");
}

}  // namespace
}  // namespace ruva::linalg

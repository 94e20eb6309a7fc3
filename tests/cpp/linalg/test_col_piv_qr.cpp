// Column-pivoting QR: bit-exact agreement with the step-by-step reference whatever the blocking of
// Q, pivot order and rank stops, the exact scaling window, and the documented small cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "matrix_helpers.hpp"
#include "qr_reference.hpp"
#include "ruva/linalg/col_piv_qr.hpp"
#include "ruva/linalg/col_piv_qr/decompose.hpp"

namespace ruva::linalg {
namespace {

using testing::Matrix;
using Perm = std::vector<std::uint64_t>;

constexpr double EPS = std::numeric_limits<double>::epsilon();

// Columns of a permuted: column k is a's column perm[k].
Matrix permute_columns(const Matrix& a, const Perm& perm) {
    Matrix out(a.rows, a.cols);
    for (std::size_t i = 0; i < a.rows; ++i)
        for (std::size_t k = 0; k < a.cols; ++k) out(i, k) = a(i, perm[k]);
    return out;
}

// max |A·P − Q·R| / (max(m, n)·max|A|·ε) and max |QᵀQ − I| / (m·ε).
std::pair<double, double> residuals(const Matrix& a, const ColPivQr& f) {
    const Matrix q = testing::to_matrix(f.q);
    const Matrix ap = permute_columns(a, testing::to_vector(f.perm));
    const double scale = std::max<double>(1.0, static_cast<double>(std::max(a.rows, a.cols)));
    double largest = 0.0;
    for (double v : a.values) largest = std::max(largest, std::fabs(v));
    Matrix gram = testing::multiply(testing::transpose(q), q);
    for (std::size_t i = 0; i < gram.rows; ++i) gram(i, i) -= 1.0;
    return {largest == 0.0 ? 0.0
                           : testing::max_abs_difference(testing::multiply(q, testing::to_matrix(f.r)), ap) /
                                 (scale * largest * EPS),
            testing::max_abs_difference(gram, Matrix(gram.rows, gram.cols)) / (scale * EPS)};
}

void expect_matches_reference(const Matrix& a, col_piv_steps::QBlocking q_blocking, const char* what) {
    const testing::ColPivQrReference want = testing::reference_col_piv_qr(a);
    const ColPivQr got = col_piv_steps::factor_pivoted(WorkMatrix::copy_of(a.view()), q_blocking);
    EXPECT_EQ(got.rank, want.rank) << what;
    EXPECT_EQ(testing::to_vector(got.perm), want.perm) << what;
    testing::expect_same_bits(testing::to_matrix(got.q).values, want.q.values);
    testing::expect_same_bits(testing::to_matrix(got.r).values, want.r.values);
}

TEST(ColPivQrTest, MatchesTheStepByStepReferenceWhateverTheBlocking) {
    std::mt19937_64 rng(17);
    const std::pair<std::size_t, std::size_t> shapes[] = {{1, 1}, {3, 1},   {1, 3},   {2, 3},   {5, 5},   {8, 3},
                                                          {3, 8}, {40, 33}, {33, 40}, {64, 64}, {100, 90},
                                                          {20, 512}};
    for (const auto& [m, n] : shapes) {
        const Matrix a = testing::random_matrix(m, n, rng);
        expect_matches_reference(a, col_piv_steps::default_q_blocking(m), "default blocking");
        expect_matches_reference(a, {3, 2}, "Q in blocks of 3 rows, reflectors in pairs");
    }
    // Rank-deficient (rank 3 of 9 columns): norms recomputed after cancellation, an early stop.
    const Matrix low_rank = testing::multiply(testing::random_matrix(12, 3, rng), testing::random_matrix(3, 9, rng));
    expect_matches_reference(low_rank, {5, 2}, "rank 3");
    // Step 1 needs no reflector (its pivot column is 9·e₁, which H₀ leaves alone since v has a zero
    // in row 1): the reflector before it is finished on its own, also across a group boundary.
    Matrix gap = testing::random_matrix(6, 5, rng);
    for (double& x : gap.values) x *= 0.1;
    const double col0[] = {15, 0, 10, -5, 20, 5};
    for (std::size_t i = 0; i < 6; ++i) {
        gap(i, 0) = col0[i];
        gap(i, 1) = i == 1 ? 9.0 : 0.0;
    }
    for (std::size_t group : {1, 2, 3}) expect_matches_reference(gap, {4, group}, "a step without a reflector");
}

TEST(ColPivQrTest, DocumentedSmallCases) {
    struct Case {
        const char* name;
        Matrix a;
        Perm perm;
        std::size_t rank;
    };
    const double h = 0.5;
    const Case cases[] = {
        // Column 1 has the larger norm; after it the other column is zero below row 0.
        {"[[0, 1], [0, 1]]", Matrix{{0, 1}, {0, 1}}, {1, 0}, 1},
        {"zero matrix", Matrix(3, 2), {0, 1}, 0},
        // Equal column norms: the lowest index wins every time.
        {"orthogonal", Matrix{{h, h, h, h}, {h, -h, h, -h}, {h, h, -h, -h}, {h, -h, -h, h}}, {0, 1, 2, 3}, 4},
        {"wide", Matrix{{1, 2, 3}, {4, 5, 6}}, {2, 0, 1}, 2},
        {"1x1", Matrix{{-2}}, {0}, 1},
    };
    for (const Case& c : cases) {
        auto f = col_piv_qr(c.a.view());
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(testing::to_vector(f->perm), c.perm) << c.name;
        EXPECT_EQ(f->rank, c.rank) << c.name;
        const auto [reconstruction, orthogonality] = residuals(c.a, *f);
        EXPECT_LT(reconstruction, 4.0) << c.name;
        EXPECT_LT(orthogonality, 4.0) << c.name;
    }
    // The zero matrix: Q = I, R = 0.
    auto zero = col_piv_qr(Matrix(3, 2).view());
    ASSERT_TRUE(zero);
    EXPECT_EQ(testing::to_matrix(zero->q).values, (Matrix{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}.values));
    EXPECT_EQ(testing::to_matrix(zero->r).values, Matrix(3, 2).values);

    // The reflector's sign rule: x₀ = 0 gives h = −√s, so R[0, 0] = −1 (the plain QR gives +1).
    auto e1 = col_piv_qr(Matrix{{0}, {1}, {0}}.view());
    ASSERT_TRUE(e1);
    EXPECT_EQ(testing::to_matrix(e1->r)(0, 0), -1.0);

    // A column that needs no reflector keeps its diagonal entry and sign; Q stays the identity.
    auto diagonal = col_piv_qr(Matrix{{-3, 0}, {0, 2}}.view());
    ASSERT_TRUE(diagonal);
    EXPECT_EQ(testing::to_matrix(diagonal->r).values, (Matrix{{-3, 0}, {0, 2}}.values));
    EXPECT_EQ(testing::to_matrix(diagonal->q).values, (Matrix{{1, 0}, {0, 1}}.values));

    // Empty shapes.
    for (const auto& [m, n] : {std::pair<std::size_t, std::size_t>{0, 3}, {2, 0}, {0, 0}}) {
        auto empty = col_piv_qr(Matrix(m, n).view());
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->q.shape(), (std::array<std::size_t, 2>{m, m}));
        EXPECT_EQ(empty->r.shape(), (std::array<std::size_t, 2>{m, n}));
        EXPECT_EQ(empty->perm.shape()[0], n);
        EXPECT_EQ(empty->rank, 0u);
    }
}

TEST(ColPivQrTest, RankStopLeavesTheTrailingBlockUnreduced) {
    std::mt19937_64 rng(23);
    const Matrix a = testing::multiply(testing::random_matrix(7, 2, rng), testing::random_matrix(2, 5, rng));
    auto f = col_piv_qr(a.view());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->rank, 2u);
    const Matrix r = testing::to_matrix(f->r);
    double largest = 0.0;
    for (double v : a.values) largest = std::max(largest, std::fabs(v));
    for (std::size_t i = 2; i < 7; ++i)
        for (std::size_t j = 0; j < 5; ++j) {
            if (j < i) {
                EXPECT_EQ(r(i, j), 0.0) << i << "," << j;
            }
            EXPECT_LE(std::fabs(r(i, j)), 1e-14 * largest) << i << "," << j;
        }
    const auto [reconstruction, orthogonality] = residuals(a, *f);
    EXPECT_LT(reconstruction, 8.0);
    EXPECT_LT(orthogonality, 8.0);
}

// Powers of two commute with every step (the reflectors are prescaled to the same vectors and the
// norm tests compare ratios), so the window moves A·2ᵖ into range and R comes back as R·2ᵖ exactly.
TEST(ColPivQrTest, ScalingWindowIsExact) {
    std::mt19937_64 rng(29);
    for (const auto& [m, n] : {std::pair<std::size_t, std::size_t>{6, 4}, {3, 5}}) {
        const Matrix a = testing::random_matrix(m, n, rng);
        auto base = col_piv_qr(a.view());
        ASSERT_TRUE(base);
        for (int p : {1000, 700, -700, -1000}) {
            Matrix scaled = a;
            for (double& v : scaled.values) v = std::ldexp(v, p);
            auto f = col_piv_qr(scaled.view());
            ASSERT_TRUE(f) << p;
            EXPECT_EQ(testing::to_vector(f->perm), testing::to_vector(base->perm)) << p;
            testing::expect_same_bits(testing::to_matrix(f->q).values, testing::to_matrix(base->q).values);
            Matrix r = testing::to_matrix(base->r);
            for (double& v : r.values) v = std::ldexp(v, p);
            testing::expect_same_bits(testing::to_matrix(f->r).values, r.values);
        }
    }
    // Without the window the squares of these entries overflow: the decomposition as it stands
    // sees infinite norms (and an infinite tolerance, so it stops at once).
    Matrix huge{{1e300, 2e300}, {3e300, -1e300}};
    auto unscaled = col_piv_qr_decompose(huge.view());
    auto gated = col_piv_qr(huge.view());
    ASSERT_TRUE(unscaled && gated);
    EXPECT_EQ(unscaled->rank, 0u);
    EXPECT_EQ(gated->rank, 2u);
    const auto [reconstruction, orthogonality] = residuals(huge, *gated);
    EXPECT_LT(reconstruction, 4.0);
    EXPECT_LT(orthogonality, 4.0);
}

TEST(ColPivQrTest, Errors) {
    EXPECT_EQ(testing::error_text(col_piv_qr(Matrix{{1, NAN}}.view())),
              "Storage error: ColPivQR input contains a non-finite value");
    EXPECT_EQ(testing::error_text(col_piv_qr_decompose(Matrix{{-INFINITY}, {0}}.view())),
              "Storage error: ColPivQR input contains a non-finite value");
    EXPECT_EQ(testing::error_text(col_piv_qr(Matrix{{1.7e308}, {1.7e308}}.view())),
              "Arithmetic overflow in layout calculations: R entry exceeds the scalar range");
}

}  // namespace
}  // namespace ruva::linalg

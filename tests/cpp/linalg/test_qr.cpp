// Plain QR: bit-exact agreement with the step-by-step reference, the documented small cases and
// errors, and sound results at the ends of the exponent range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "matrix_helpers.hpp"
#include "qr_reference.hpp"
#include "ruva/linalg/qr.hpp"

namespace ruva::linalg {
namespace {

using testing::Matrix;

constexpr double EPS = std::numeric_limits<double>::epsilon();

double frobenius(const Matrix& a) {
    long double s = 0;
    for (double v : a.values) s += static_cast<long double>(v) * v;
    return static_cast<double>(std::sqrt(s));
}

// ‖A − Q·R‖_F / (max(m, n)·‖A‖_F·ε) and ‖QᵀQ − I‖_F / (m·ε): LAPACK-style residuals, a few units
// for a backward-stable factorization.
struct Residuals {
    double reconstruction;
    double orthogonality;
};

Residuals residuals(const Matrix& a, const Matrix& q, const Matrix& r) {
    Matrix diff = testing::multiply(q, r);
    for (std::size_t k = 0; k < diff.values.size(); ++k) diff.values[k] -= a.values[k];
    Matrix gram = testing::multiply(testing::transpose(q), q);
    for (std::size_t i = 0; i < gram.rows; ++i) gram(i, i) -= 1.0;
    const double size = static_cast<double>(std::max(a.rows, a.cols));
    const double norm = frobenius(a);
    return {norm == 0.0 ? frobenius(diff) : frobenius(diff) / (size * norm * EPS),
            frobenius(gram) / (static_cast<double>(q.rows) * EPS)};
}

void expect_upper_triangular(const Matrix& r) {
    for (std::size_t i = 0; i < r.rows; ++i)
        for (std::size_t j = 0; j < std::min(i, r.cols); ++j) ASSERT_EQ(r(i, j), 0.0) << i << "," << j;
}

TEST(QrTest, MatchesTheStepByStepReferenceToTheBit) {
    std::mt19937_64 rng(41);
    // One panel (row sweeps, strips of Q with the columns c < k skipped); several strips of Q;
    // from 192 columns panels of 32 with the trailing block updated as a block reflector, a last
    // panel that is short (200 = 6·32 + 8) or full (224 = 7·32); rows of 512 entries, which W and Q
    // take padded.
    const std::pair<std::size_t, std::size_t> shapes[] = {{1, 1},    {2, 1},     {3, 2},     {5, 5},
                                                          {17, 9},   {40, 33},   {64, 64},   {70, 1},
                                                          {131, 120}, {191, 191}, {230, 200}, {224, 224},
                                                          {515, 512}};
    for (const auto& [m, n] : shapes) {
        const Matrix a = testing::random_matrix(m, n, rng);
        const testing::QrReference want = testing::reference_qr(a);
        auto got = qr(a.view());
        ASSERT_TRUE(got) << m << "x" << n;
        testing::expect_same_bits(testing::to_matrix(got->q).values, want.q.values);
        testing::expect_same_bits(testing::to_matrix(got->r).values, want.r.values);
    }
    // Columns far from 1 in magnitude, where the unscaled arithmetic still neither over- nor
    // underflows: prescaling each reflector by a power of two changes no bit.
    Matrix graded = testing::random_matrix(9, 7, rng);
    for (std::size_t i = 0; i < 9; ++i)
        for (std::size_t j = 0; j < 7; ++j) graded(i, j) = std::ldexp(graded(i, j), 150 * (static_cast<int>(j) - 3));
    const testing::QrReference want = testing::reference_qr(graded);
    auto got = qr(graded.view());
    ASSERT_TRUE(got);
    testing::expect_same_bits(testing::to_matrix(got->q).values, want.q.values);
    testing::expect_same_bits(testing::to_matrix(got->r).values, want.r.values);
}

TEST(QrTest, DocumentedSmallCases) {
    // 3×2: Q is 3×3, R is 3×2 with a zero last row, and Q·R reproduces A.
    const Matrix a{{1, 2}, {3, 4}, {5, 6}};
    auto f = qr(a.view());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->q.shape(), (std::array<std::size_t, 2>{3, 3}));
    EXPECT_EQ(f->r.shape(), (std::array<std::size_t, 2>{3, 2}));
    const Matrix r = testing::to_matrix(f->r);
    EXPECT_EQ(r(2, 0), 0.0);
    EXPECT_EQ(r(2, 1), 0.0);
    const Residuals res = residuals(a, testing::to_matrix(f->q), r);
    EXPECT_LT(res.reconstruction, 4.0);
    EXPECT_LT(res.orthogonality, 4.0);

    // A zero diagonal entry takes β = +√s: [[0], [1], [0]] gives R[0, 0] = +1, and a negative
    // diagonal entry a positive β.
    auto e1 = qr(Matrix{{0}, {1}, {0}}.view());
    ASSERT_TRUE(e1);
    EXPECT_EQ(testing::to_matrix(e1->r)(0, 0), 1.0);
    auto negative = qr(Matrix{{-3}, {4}}.view());
    ASSERT_TRUE(negative);
    EXPECT_EQ(testing::to_matrix(negative->r)(0, 0), 5.0);
    auto positive = qr(Matrix{{3}, {4}}.view());
    ASSERT_TRUE(positive);
    EXPECT_EQ(testing::to_matrix(positive->r)(0, 0), -5.0);

    // Empty shapes: Q is the identity of the row count.
    for (const auto& [m, n] : {std::pair<std::size_t, std::size_t>{0, 0}, {3, 0}}) {
        auto empty = qr(Matrix(m, n).view());
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->q.shape(), (std::array<std::size_t, 2>{m, m}));
        EXPECT_EQ(empty->r.shape(), (std::array<std::size_t, 2>{m, n}));
        const Matrix q = testing::to_matrix(empty->q);
        for (std::size_t i = 0; i < m; ++i) EXPECT_EQ(q(i, i), 1.0);
    }
}

TEST(QrTest, ErrorsInTheirOrder) {
    struct Case {
        const char* name;
        Matrix a;
        const char* text;
    };
    Matrix wide_nan(2, 3);
    wide_nan(0, 0) = NAN;
    Matrix late_zero{{1, 2, 0}, {0, 3, 0}, {0, 0, 0}, {0, 0, 0}};
    const Case cases[] = {
        {"wide", Matrix(2, 3), "Shape mismatch: lhs [2, 3], rhs [3, 3]"},
        {"wide before non-finite", wide_nan, "Shape mismatch: lhs [2, 3], rhs [3, 3]"},
        {"infinity", Matrix{{1, 0}, {0, INFINITY}}, "Storage error: QR input contains a non-finite value"},
        {"zero first column", Matrix{{0, 1}, {0, 1}},
         "Storage error: QR pivot column 0 has zero norm: matrix is rank-deficient"},
        {"zero matrix", Matrix(3, 3), "Storage error: QR pivot column 0 has zero norm: matrix is rank-deficient"},
        {"column zero below the diagonal", late_zero,
         "Storage error: QR pivot column 2 has zero norm: matrix is rank-deficient"},
        {"negative zeros", Matrix{{1, -0.0}, {0, -0.0}},
         "Storage error: QR pivot column 1 has zero norm: matrix is rank-deficient"},
    };
    for (const Case& c : cases) EXPECT_EQ(testing::error_text(qr(c.a.view())), c.text) << c.name;
}

// Matrices whose sums of squares would overflow or underflow: the factorization runs on an exactly
// scaled copy (or prescaled columns) and still meets the residual bounds at the true magnitude.
TEST(QrTest, EndsOfTheExponentRange) {
    std::mt19937_64 rng(5);
    struct Case {
        const char* name;
        Matrix a;
    };
    auto scaled = [&](std::size_t m, std::size_t n, double factor) {
        Matrix a = testing::random_matrix(m, n, rng);
        for (double& v : a.values) v *= factor;
        return a;
    };
    Matrix graded = testing::random_matrix(6, 6, rng);
    for (std::size_t j = 0; j < 6; ++j)
        for (std::size_t i = 0; i < 6; ++i) graded(i, j) *= std::pow(1e-60, static_cast<double>(j));
    const Case cases[] = {
        {"near the largest finite value", scaled(7, 5, 1.7e308 / 16)},
        {"largest finite entries, orthogonal-ish", Matrix{{1e308, 1e308}, {1e308, 0}}},
        {"near 1e-300", scaled(6, 6, 1e-300)},
        {"columns graded down to 1e-300", graded},
        {"diagonal with a tiny entry", Matrix{{1, 0}, {0, 1e-200}}},
    };
    for (const Case& c : cases) {
        auto f = qr(c.a.view());
        ASSERT_TRUE(f) << c.name << ": " << testing::error_text(f);
        const Matrix q = testing::to_matrix(f->q), r = testing::to_matrix(f->r);
        expect_upper_triangular(r);
        const Residuals res = residuals(c.a, q, r);
        EXPECT_LT(res.orthogonality, 8.0) << c.name;
        // Relative to each column: a graded matrix keeps its small columns accurate.
        for (std::size_t j = 0; j < c.a.cols; ++j) {
            long double col = 0, err = 0;
            for (std::size_t i = 0; i < c.a.rows; ++i) {
                long double qr_ij = 0;
                for (std::size_t k = 0; k < c.a.rows; ++k) qr_ij += static_cast<long double>(q(i, k)) * r(k, j);
                col += static_cast<long double>(c.a(i, j)) * c.a(i, j);
                err += (qr_ij - c.a(i, j)) * (qr_ij - c.a(i, j));
            }
            EXPECT_LT(std::sqrt(err), 8.0 * static_cast<double>(c.a.rows) * EPS * std::sqrt(col))
                << c.name << " col " << j;
        }
    }
    // The diagonal example is exact: no rotation is needed, only the sign rule (β = −x₀ for x₀ > 0).
    auto d = qr(Matrix{{1, 0}, {0, 1e-200}}.view());
    ASSERT_TRUE(d);
    EXPECT_EQ(testing::to_matrix(d->r)(1, 1), -1e-200);
}

TEST(QrTest, RThatDoesNotFitIsRefused) {
    // ‖column 0‖ = √2·1.7e308 exceeds the largest finite value.
    EXPECT_EQ(testing::error_text(qr(Matrix{{1.7e308}, {1.7e308}}.view())),
              "Arithmetic overflow in layout calculations: R entry exceeds the scalar range");
}

TEST(QrTest, InputViewIsReadInAnyLayout) {
    std::mt19937_64 rng(3);
    const Matrix a = testing::random_matrix(6, 4, rng);
    const std::vector<double> storage = a.column_major();
    auto from_columns = qr(testing::column_major_view(storage, 6, 4));
    auto from_rows = qr(a.view());
    ASSERT_TRUE(from_columns && from_rows);
    testing::expect_same_bits(testing::to_matrix(from_columns->r).values, testing::to_matrix(from_rows->r).values);
    testing::expect_same_bits(testing::to_matrix(from_columns->q).values, testing::to_matrix(from_rows->q).values);
}

}  // namespace
}  // namespace ruva::linalg

/*
 * Checks two symmetric factorizations, Bunch-Kaufman (L·D·Lᵀ of a permuted A) and UDU (U·D·Uᵀ of A
 * itself), in two ways: small matrices against known factors, and seeded random matrices by
 * multiplying the factors back together. Refusals are compared by their full message through
 * error_text, and inputs with two defects pin down which check comes first. Both factorizations
 * are held to the same symmetry tolerance, tested exactly at its edge. Some singular or
 * zero-diagonal matrices appear on both sides: Bunch-Kaufman must factor them, while UDU, which
 * does not pivot, must refuse them.
 */
#include <gtest/gtest.h>

#include <limits>

#include "matrix_helpers.hpp"
#include "ruva/linalg/bunch_kaufman.hpp"
#include "ruva/linalg/udu.hpp"

namespace ruva::linalg {
namespace {

using testing::Matrix;
using Perm = std::vector<std::uint64_t>;

Matrix identity(std::size_t n) {
    Matrix m(n, n);
    for (std::size_t i = 0; i < n; ++i) m(i, i) = 1.0;
    return m;
}

TEST(BunchKaufmanTest, PivotCases) {
    // l is unit lower triangular, d holds both halves of a 2×2 block, and perm[i] is the original
    // index of the row and column now at position i.
    struct Case {
        const char* name;
        Matrix a;
        Matrix l;
        Matrix d;
        Perm perm;
    };
    // In "interchange then 1x1" the permuted matrix starts {5, 1}, {1, 0.1}, so l(1, 0) = 1/5 =
    // 0.2 and d(1, 1) = 0.1 − 0.2·1 = −0.1. In "interchange then 2x2" the block is {{0, 2}, {2,
    // 0}} and the remaining row is {1, 3}: 2·l1 = 1 and 2·l0 = 3 give l = {1.5, 0.5}, and the last
    // pivot is 0 − (1.5·1 + 0.5·3) = −3.
    const Case cases[] = {
        {"1x1", {{5}}, {{1}}, {{5}}, {0}},
        {"1x1 zero is no error", {{0}}, {{1}}, {{0}}, {0}},
        // absakk = 0 < alpha·colmax and |W[r, r]| = 0: one 2×2 block, no interchange.
        {"2x2 block", {{0, 1}, {1, 0}}, identity(2), {{0, 1}, {1, 0}}, {0, 1}},
        {"2x2 block, nonzero diagonal", {{1, 2}, {2, 1}}, identity(2), {{1, 2}, {2, 1}}, {0, 1}},
        // Two 1×1 pivots; the second meets a zero column and a zero pivot.
        {"singular", {{1, 1}, {1, 1}}, {{1, 0}, {1, 1}}, {{1, 0}, {0, 0}}, {0, 1}},
        // |W[r, r]| = 5 ≥ alpha·rowmax: interchange 0 and 1, then a 1×1 pivot.
        {"interchange then 1x1",
         {{0.1, 1, 0}, {1, 5, 0}, {0, 0, 1}},
         {{1, 0, 0}, {0.2, 1, 0}, {0, 0, 1}},
         {{5, 0, 0}, {0, -0.1, 0}, {0, 0, 1}},
         {1, 0, 2}},
        // colmax = 2 at r = 2, rowmax = 3: interchange 1 and 2, then a 2×2 block.
        {"interchange then 2x2",
         {{0, 1, 2}, {1, 0, 3}, {2, 3, 0}},
         {{1, 0, 0}, {0, 1, 0}, {1.5, 0.5, 1}},
         {{0, 2, 0}, {2, 0, 0}, {0, 0, -3}},
         {0, 2, 1}},
        {"zero matrix", Matrix(3, 3), identity(3), Matrix(3, 3), {0, 1, 2}},
        // A large diagonal entry: 1×1 pivots in place.
        {"diagonal dominance", {{4, 1}, {1, 3}}, {{1, 0}, {0.25, 1}}, {{4, 0}, {0, 2.75}}, {0, 1}},
    };
    for (const Case& c : cases) {
        auto r = bunch_kaufman(c.a.view());
        ASSERT_TRUE(r) << c.name << ": " << testing::error_text(r);
        // Vector equality compares with ==, so the factors must match exactly, except that a zero
        // of either sign passes.
        EXPECT_EQ(testing::to_matrix(r->l).values, c.l.values) << c.name;
        EXPECT_EQ(testing::to_matrix(r->d).values, c.d.values) << c.name;
        EXPECT_EQ(testing::to_vector(r->perm), c.perm) << c.name;
    }
    // Order zero is a valid input and gives three empty results, not an error.
    auto empty = bunch_kaufman(Matrix(0, 0).view());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->l.shape(), (std::array<std::size_t, 2>{0, 0}));
    EXPECT_EQ(empty->d.shape(), (std::array<std::size_t, 2>{0, 0}));
    EXPECT_EQ(empty->perm.shape()[0], 0u);
}

// A[perm[i], perm[j]] = (L·D·Lᵀ)[i, j].
void expect_bunch_kaufman_reconstructs(const Matrix& a, double tol) {
    auto r = bunch_kaufman(a.view());
    ASSERT_TRUE(r) << testing::error_text(r);
    const Matrix l = testing::to_matrix(r->l), d = testing::to_matrix(r->d);
    const Perm perm = testing::to_vector(r->perm);
    const std::size_t n = a.rows;
    // pap is A with rows and columns reordered alike, which keeps it symmetric. With perm = {1, 0,
    // 2}, pap(0, 0) is a(1, 1).
    Matrix pap(n, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) pap(i, j) = a(perm[i], perm[j]);
    // tol bounds the largest absolute entry difference and is not scaled by the size of A, so
    // callers choose it for entries of moderate size.
    EXPECT_LT(testing::max_abs_difference(testing::multiply(testing::multiply(l, d), testing::transpose(l)), pap), tol);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(l(i, i), 1.0);
        for (std::size_t j = i + 1; j < n; ++j) EXPECT_EQ(l(i, j), 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            // D is block diagonal with symmetric blocks of order 1 or 2.
            if (j + 1 < i || i + 1 < j) {
                // The condition adds to the indices instead of subtracting, because i - j in
                // std::size_t would wrap when j is larger.
                EXPECT_EQ(d(i, j), 0.0);
            }
            EXPECT_EQ(d(i, j), d(j, i));
        }
    }
}

TEST(BunchKaufmanTest, RandomIndefiniteMatricesReconstruct) {
    std::mt19937_64 rng(17);
    for (std::size_t n : {2, 3, 9, 32, 65})
        expect_bunch_kaufman_reconstructs(testing::random_symmetric(n, rng), 1e-12 * n);
    // A zero diagonal forces 2×2 blocks and interchanges throughout.
    for (std::size_t n : {4, 11}) {
        // With the whole diagonal zero, neither the current entry nor the candidate at r can serve
        // as a 1×1 pivot in the first step. The tolerance is ten times looser than for the
        // matrices above.
        Matrix a = testing::random_symmetric(n, rng);
        for (std::size_t i = 0; i < n; ++i) a(i, i) = 0.0;
        expect_bunch_kaufman_reconstructs(a, 1e-11 * n);
    }
}

TEST(BunchKaufmanTest, Errors) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Matrix a;
        const char* text;
    };
    // The expected shape on the right is rows by rows, hence [2, 2] for a 2×1 input. The −inf
    // matrix is also asymmetric, so its message proves that finiteness is checked first. The last
    // matrix differs from its transpose at (1, 0) alone, 1e-4 against 0, which passes the symmetry
    // test and leaves the pivot as the reason for refusal.
    const Case cases[] = {
        {"not square", Matrix(2, 1), "Shape mismatch: lhs [2, 1], rhs [2, 2]"},
        {"non-finite before asymmetry",
         {{1, 5}, {-inf, 1}},
         "Storage error: Bunch-Kaufman input contains a non-finite value"},
        {"asymmetric", {{1, 2}, {3, 1}}, "Storage error: Bunch-Kaufman requires a symmetric matrix"},
        // Symmetric within 1e-9·1e6 = 1e-3, but the block read from the upper side has e = 0.
        {"singular 2x2 block",
         {{0, 0, 0}, {1e-4, 0, 1}, {0, 1, 1e6}},
         "Storage error: Bunch-Kaufman encountered a singular 2x2 pivot"},
    };
    for (const Case& c : cases) EXPECT_EQ(testing::error_text(bunch_kaufman(c.a.view())), c.text) << c.name;
}

// The tolerance 1e-9·max|A| is absolute and inclusive: a difference equal to it passes, the next
// representable difference fails, whatever the size of the entries involved.
TEST(SymmetricInputTest, ToleranceIsInclusiveAndAbsolute) {
    // The threshold is formed as a product, like the rule it tests, so that rounding is part of
    // the comparison. Since the mirrored entry is 0, the difference in the matrix is exactly tol.
    const double tol = 1e-9 * 1e9;
    Matrix at{{1e9, 0}, {tol, 1e9}};
    // The second argument of nextafter gives just the direction, upwards; the result is the very
    // next double after tol.
    Matrix over{{1e9, 0}, {std::nextafter(tol, 2 * tol), 1e9}};
    EXPECT_TRUE(bunch_kaufman(at.view()));
    EXPECT_TRUE(udu(at.view()));
    EXPECT_EQ(testing::error_text(bunch_kaufman(over.view())),
              "Storage error: Bunch-Kaufman requires a symmetric matrix");
    EXPECT_EQ(testing::error_text(udu(over.view())), "Storage error: UDU requires a symmetric matrix");
    // The zero matrix has threshold 0: exact symmetry passes.
    EXPECT_TRUE(bunch_kaufman(Matrix(2, 2).view()));
}

TEST(UduTest, ExactFactors) {
    auto r = udu(Matrix{{4, 2}, {2, 3}}.view());
    ASSERT_TRUE(r);
    const Matrix u = testing::to_matrix(r->u);
    EXPECT_EQ(u(0, 0), 1.0);
    // Elimination runs from the last column back: d[1] = 3, u(0, 1) = 2/3, then d[0] = 4 − 2·(2/3)
    // = 8/3. That last value depends on the rounded 2/3, so it is compared with a tolerance.
    EXPECT_EQ(u(0, 1), 2.0 / 3.0);
    EXPECT_EQ(u(1, 0), 0.0);
    EXPECT_EQ(u(1, 1), 1.0);
    const auto d = testing::to_vector(r->d);
    EXPECT_NEAR(d[0], 8.0 / 3.0, 1e-15);
    EXPECT_EQ(d[1], 3.0);

    auto one = udu(Matrix{{-2.5}}.view());
    ASSERT_TRUE(one);
    EXPECT_EQ(testing::to_matrix(one->u).values, std::vector<double>{1});
    // A negative pivot is accepted; the factorization needs nonzero pivots, not positive ones.
    EXPECT_EQ(testing::to_vector(one->d), std::vector<double>{-2.5});

    auto empty = udu(Matrix(0, 0).view());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->u.shape(), (std::array<std::size_t, 2>{0, 0}));
    EXPECT_EQ(empty->d.shape()[0], 0u);

    // Lower and upper triangles differ within the tolerance: the upper one is factorized.
    auto upper = udu(Matrix{{4, 2}, {2 + 1e-10, 3}}.view());
    ASSERT_TRUE(upper);
    // The difference 1e-10 is below the threshold 1e-9·4. Reading the lower entry would give (2 +
    // 1e-10)/3, which this exact comparison rejects.
    EXPECT_EQ(testing::to_matrix(upper->u)(0, 1), 2.0 / 3.0);
}

TEST(UduTest, Errors) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Matrix a;
        const char* text;
    };
    const Case cases[] = {
        {"not square", Matrix(1, 2), "Shape mismatch: lhs [1, 2], rhs [1, 1]"},
        {"non-finite before asymmetry", {{1, 5}, {nan, 1}}, "Storage error: UDU input contains a non-finite value"},
        {"asymmetric", {{1, 2}, {3, 1}}, "Storage error: UDU requires a symmetric matrix"},
        {"1x1 zero", {{0}}, "Storage error: UDU encountered a zero pivot (needs symmetric pivoting)"},
        {"zero matrix", Matrix(2, 2), "Storage error: UDU encountered a zero pivot (needs symmetric pivoting)"},
        // p = 1 − 1·1 = 0 at the last step, j = 0.
        {"singular", {{1, 1}, {1, 1}}, "Storage error: UDU encountered a zero pivot (needs symmetric pivoting)"},
        // The first step, j = 1, meets W[1, 1] = 0.
        {"zero last diagonal",
         {{0, 1}, {1, 0}},
         "Storage error: UDU encountered a zero pivot (needs symmetric pivoting)"},
        // |p| = 1e-13 ≤ 1e-12·max|A|: relative, not exact, zero test.
        {"tiny pivot", {{1, 0}, {0, 1e-13}}, "Storage error: UDU encountered a zero pivot (needs symmetric pivoting)"},
    };
    for (const Case& c : cases) EXPECT_EQ(testing::error_text(udu(c.a.view())), c.text) << c.name;
}

TEST(UduTest, RandomMatricesReconstruct) {
    std::mt19937_64 rng(23);
    for (std::size_t n : {2, 5, 16, 47}) {
        // Positive definite input keeps the pivots well above zero, which matters because UDU
        // cannot interchange rows to avoid a small one.
        const Matrix a = testing::random_spd(n, rng);
        auto r = udu(a.view());
        ASSERT_TRUE(r);
        const Matrix u = testing::to_matrix(r->u);
        const auto d = testing::to_vector(r->d);
        // Scaling column j of U by d[j] forms U·D without building D as a matrix.
        Matrix ud = u;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) ud(i, j) *= d[j];
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(u(i, i), 1.0);
            for (std::size_t j = 0; j < i; ++j) EXPECT_EQ(u(i, j), 0.0);
        }
        EXPECT_LT(testing::max_abs_difference(testing::multiply(ud, testing::transpose(u)), a), 1e-12 * n) << n;
    }
}

}  // namespace
}  // namespace ruva::linalg

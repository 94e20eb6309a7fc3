#include <gtest/gtest.h>

#include <limits>

#include "matrix_helpers.hpp"
#include "ruva/linalg/full_piv_lu.hpp"

namespace ruva::linalg {
namespace {

using testing::Matrix;
using Perm = std::vector<std::uint64_t>;

TEST(FullPivLuTest, ExactFactorizations) {
    struct Case {
        const char* name;
        Matrix a;
        Matrix l;
        Matrix u;
        Perm rows;
        Perm cols;
    };
    const Case cases[] = {
        // First pivot 4 at (1, 1): P·A·Q = [[4, 3], [2, 1]].
        {"2x2", {{1, 2}, {3, 4}}, {{1, 0}, {0.5, 1}}, {{4, 3}, {0, -0.5}}, {1, 0}, {1, 0}},
        // tol = 0 and the first search finds 0 ≤ 0.
        {"zero", Matrix(3, 3), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, Matrix(3, 3), {0, 1, 2}, {0, 1, 2}},
        // Rank 1: the trailing entry after the first step is 0 ≤ tol.
        {"rank one", {{1, 1}, {1, 1}}, {{1, 0}, {1, 1}}, {{1, 1}, {0, 0}}, {0, 1}, {0, 1}},
        // Equal magnitudes everywhere, also in every trailing block: (k, k) always wins.
        {"equal magnitudes", {{1, 1, 1}, {1, -1, 1}, {1, 1, -1}}, {{1, 0, 0}, {1, 1, 0}, {1, 0, 1}},
         {{1, 1, 1}, {0, -2, 0}, {0, 0, -2}}, {0, 1, 2}, {0, 1, 2}},
        {"1x1", {{-3}}, {{1}}, {{-3}}, {0}, {0}},
        {"1x1 zero", {{0}}, {{1}}, {{0}}, {0}, {0}},
    };
    for (const Case& c : cases) {
        auto r = full_piv_lu(c.a.view());
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(testing::to_matrix(r->l).values, c.l.values) << c.name;
        EXPECT_EQ(testing::to_matrix(r->u).values, c.u.values) << c.name;
        EXPECT_EQ(testing::to_vector(r->row_perm), c.rows) << c.name;
        EXPECT_EQ(testing::to_vector(r->col_perm), c.cols) << c.name;
    }
    auto empty = full_piv_lu(Matrix(0, 0).view());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->l.shape(), (std::array<std::size_t, 2>{0, 0}));
    EXPECT_EQ(empty->u.shape(), (std::array<std::size_t, 2>{0, 0}));
    EXPECT_EQ(empty->row_perm.shape()[0], 0u);
    EXPECT_EQ(empty->col_perm.shape()[0], 0u);
}

// (P·A·Q)[i, j] = A[row_perm[i], col_perm[j]].
Matrix permuted(const Matrix& a, const Perm& rows, const Perm& cols) {
    Matrix out(a.rows, a.cols);
    for (std::size_t i = 0; i < a.rows; ++i)
        for (std::size_t j = 0; j < a.cols; ++j) out(i, j) = a(rows[i], cols[j]);
    return out;
}

TEST(FullPivLuTest, RankDeficientStopLeavesTheTrailingBlock) {
    // Rank 2: the third pivot search finds only rounding residue ≤ 1e-12·9 and stops there; the
    // untouched 1×1 block lands in U.
    const Matrix a{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    auto r = full_piv_lu(a.view());
    ASSERT_TRUE(r);
    const Matrix l = testing::to_matrix(r->l), u = testing::to_matrix(r->u);
    EXPECT_EQ(testing::to_vector(r->row_perm), (Perm{2, 0, 1}));
    EXPECT_EQ(testing::to_vector(r->col_perm), (Perm{2, 0, 1}));
    EXPECT_LE(std::fabs(u(2, 2)), 9e-12);
    EXPECT_EQ(l(2, 2), 1.0);
    EXPECT_LT(testing::max_abs_difference(testing::multiply(l, u),
                                          permuted(a, testing::to_vector(r->row_perm), testing::to_vector(r->col_perm))),
              1e-14);

    // A zero column and row after the first step: the stop happens at k = 1 and the whole 2×2
    // trailing block (exact zeros here) is split between L and U.
    const Matrix b{{2, 4, 6}, {1, 2, 3}, {3, 6, 9}};
    auto rb = full_piv_lu(b.view());
    ASSERT_TRUE(rb);
    const Matrix ub = testing::to_matrix(rb->u);
    EXPECT_EQ(ub(0, 0), 9.0);
    for (std::size_t i = 1; i < 3; ++i)
        for (std::size_t j = 1; j < 3; ++j) EXPECT_LE(std::fabs(ub(i, j)), 9e-12);
}

TEST(FullPivLuTest, RandomMatricesReconstruct) {
    std::mt19937_64 rng(5);
    for (std::size_t n : {2, 3, 8, 31, 64}) {
        const Matrix a = testing::random_matrix(n, rng);
        auto r = full_piv_lu(a.view());
        ASSERT_TRUE(r);
        const Matrix l = testing::to_matrix(r->l), u = testing::to_matrix(r->u);
        const Perm rows = testing::to_vector(r->row_perm), cols = testing::to_vector(r->col_perm);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(l(i, i), 1.0);
            for (std::size_t j = 0; j < n; ++j) {
                if (j > i) {
                    EXPECT_EQ(l(i, j), 0.0);
                }
                if (j < i) {
                    EXPECT_EQ(u(i, j), 0.0);
                    EXPECT_LE(std::fabs(l(i, j)), 1.0);  // complete pivoting bounds the multipliers
                }
            }
        }
        EXPECT_LT(testing::max_abs_difference(testing::multiply(l, u), permuted(a, rows, cols)), 1e-12 * n) << n;
    }
}

TEST(FullPivLuTest, Errors) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(testing::error_text(full_piv_lu(Matrix(3, 1).view())), "Shape mismatch: lhs [3, 1], rhs [3, 3]");
    EXPECT_EQ(testing::error_text(full_piv_lu(Matrix{{1, 2}, {nan, 4}}.view())),
              "Storage error: FullPivLU input contains a non-finite value");
    EXPECT_EQ(testing::error_text(full_piv_lu(Matrix{{-std::numeric_limits<double>::infinity()}}.view())),
              "Storage error: FullPivLU input contains a non-finite value");
}

}  // namespace
}  // namespace ruva::linalg

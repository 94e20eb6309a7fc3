#include <gtest/gtest.h>

#include <limits>

#include "matrix_helpers.hpp"
#include "ruva/linalg/full_piv_lu.hpp"
#include "ruva/ops/scalar.hpp"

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
        {"equal magnitudes",
         {{1, 1, 1}, {1, -1, 1}, {1, 1, -1}},
         {{1, 0, 0}, {1, 1, 0}, {1, 0, 1}},
         {{1, 1, 1}, {0, -2, 0}, {0, 0, -2}},
         {0, 1, 2},
         {0, 1, 2}},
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
    EXPECT_LT(testing::max_abs_difference(testing::multiply(l, u), permuted(a, testing::to_vector(r->row_perm),
                                                                            testing::to_vector(r->col_perm))),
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

// The factorization with the pivot search written as the plain row-major scan; the library's
// search (row maxima first) must pick the same pivots, so every bit of the results agrees.
FullPivLu reference_full_piv_lu(const Matrix& a) {
    const std::size_t n = a.rows;
    Matrix w = a;
    double tol = 0;
    for (double v : w.values) tol = std::max(tol, std::fabs(v));
    tol *= 1e-12;
    Perm rows(n), cols(n);
    for (std::size_t i = 0; i < n; ++i) rows[i] = cols[i] = i;
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t p = k, q = k;
        double best = std::fabs(w(k, k));
        for (std::size_t i = k; i < n; ++i)
            for (std::size_t j = k; j < n; ++j)
                if (std::fabs(w(i, j)) > best) {
                    best = std::fabs(w(i, j));
                    p = i;
                    q = j;
                }
        if (best <= tol) break;
        for (std::size_t j = 0; j < n; ++j) std::swap(w(k, j), w(p, j));
        std::swap(rows[k], rows[p]);
        for (std::size_t i = 0; i < n; ++i) std::swap(w(i, k), w(i, q));
        std::swap(cols[k], cols[q]);
        for (std::size_t i = k + 1; i < n; ++i) {
            const double m = w(i, k) / w(k, k);
            w(i, k) = m;
            Scalar<double>::axpy_slice(-m, {&w(k, k) + 1, n - k - 1}, {&w(i, k) + 1, n - k - 1});
        }
    }
    Buffer<double> l = Buffer<double>::zeroed(n * n), u = Buffer<double>::zeroed(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) (j < i ? l : u)[i * n + j] = w(i, j);
    for (std::size_t i = 0; i < n; ++i) l[i * n + i] = 1.0;
    Buffer<std::uint64_t> r = Buffer<std::uint64_t>::copy_of(rows), c = Buffer<std::uint64_t>::copy_of(cols);
    return {*Array<double, 2>::from_shape_vec({n, n}, std::move(l)),
            *Array<double, 2>::from_shape_vec({n, n}, std::move(u)),
            *Array<std::uint64_t, 1>::from_shape_vec({n}, std::move(r)),
            *Array<std::uint64_t, 1>::from_shape_vec({n}, std::move(c))};
}

TEST(FullPivLuTest, PivotSearchMatchesThePlainScan) {
    std::mt19937_64 rng(43);
    std::vector<Matrix> inputs;
    for (std::size_t n : {1, 2, 3, 5, 9, 17, 40}) {
        inputs.push_back(testing::random_matrix(n, rng));
        // Small integers: many exactly equal magnitudes at every step.
        Matrix t(n, n);
        for (double& v : t.values) v = static_cast<double>(static_cast<int>(rng() % 5) - 2);
        inputs.push_back(t);
        // Entries near the top of the range: the elimination overflows into infinities and NaNs.
        Matrix h(n, n);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        for (double& v : h.values) v = 1.7e308 * unit(rng);
        inputs.push_back(h);
    }
    bool met_non_finite = false;
    for (const Matrix& a : inputs) {
        auto got = full_piv_lu(a.view());
        ASSERT_TRUE(got);
        for (double v : got->u.storage.span()) met_non_finite |= !std::isfinite(v);
        const FullPivLu expected = reference_full_piv_lu(a);
        testing::expect_same_bits(got->l.storage.span(), expected.l.storage.span());
        testing::expect_same_bits(got->u.storage.span(), expected.u.storage.span());
        EXPECT_EQ(testing::to_vector(got->row_perm), testing::to_vector(expected.row_perm));
        EXPECT_EQ(testing::to_vector(got->col_perm), testing::to_vector(expected.col_perm));
    }
    EXPECT_TRUE(met_non_finite);  // the overflow cases did reach the NaN paths of the search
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

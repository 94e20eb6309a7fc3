#include <gtest/gtest.h>

#include <limits>

#include "matrix_helpers.hpp"
#include "parvex/global_executor.hpp"
#include "ruva/linalg/cholesky.hpp"
#include "ruva/ops/scalar.hpp"

namespace ruva::linalg {
namespace {

using testing::Matrix;

TEST(CholeskyTest, ExactFactors) {
    struct Case {
        const char* name;
        Matrix a;
        Matrix l;
    };
    // For the first case l(0, 0) = √4 = 2, l(1, 0) = 12/2 = 6 and l(1, 1) = √(37 − 36) = 1. The
    // 999 in the second case gives the same factor: asymmetry is not an error here, unlike in
    // Bunch-Kaufman and UDU.
    const Case cases[] = {
        {"2x2", {{4, 12}, {12, 37}}, {{2, 0}, {6, 1}}},
        {"upper triangle ignored", {{4, 999}, {12, 37}}, {{2, 0}, {6, 1}}},
        {"1x1", {{9}}, {{3}}},
        {"3x3", {{4, 2, -2}, {2, 10, 2}, {-2, 2, 6}}, {{2, 0, 0}, {1, 3, 0}, {-1, 1, 2}}},
    };
    for (const Case& c : cases) {
        auto l = cholesky_decompose(c.a.view());
        ASSERT_TRUE(l) << c.name << ": " << testing::error_text(l);
        EXPECT_EQ(testing::to_matrix(*l).values, c.l.values) << c.name;
    }
    auto empty = cholesky_decompose(Matrix(0, 0).view());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->shape(), (std::array<std::size_t, 2>{0, 0}));
}

TEST(CholeskyTest, ErrorsInTheOrderOfTheChecks) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Matrix a;
        const char* text;
    };
    // Finiteness is checked over the whole matrix, including the upper triangle that the factor
    // ignores. Pivots are numbered from zero: {{1, 2}, {2, 1}} fails at pivot 1 with 1 − 2·2 = −3.
    // The −1e-300 case shows that the sign alone decides, with no tolerance around zero.
    const Case cases[] = {
        {"not square", Matrix(2, 3), "Shape mismatch: lhs [2, 3], rhs [2, 2]"},
        {"not square wins over NaN", {{nan, 1, 2}}, "Shape mismatch: lhs [1, 3], rhs [1, 1]"},
        {"infinity above the diagonal",
         {{4, inf}, {12, 37}},
         "Storage error: Cholesky input contains a non-finite value"},
        {"NaN wins over a bad pivot", {{-1, 0}, {0, nan}}, "Storage error: Cholesky input contains a non-finite value"},
        {"negative pivot",
         {{1, 2}, {2, 1}},
         "Storage error: Cholesky pivot 1 is non-positive: matrix is not positive-definite"},
        {"zero pivot",
         {{0, 0}, {0, 1}},
         "Storage error: Cholesky pivot 0 is non-positive: matrix is not positive-definite"},
        {"indefinite 3x3",
         {{4, 2, 0}, {2, 10, 0}, {0, 0, -1e-300}},
         "Storage error: Cholesky pivot 2 is non-positive: matrix is not positive-definite"},
    };
    for (const Case& c : cases) EXPECT_EQ(testing::error_text(cholesky_decompose(c.a.view())), c.text) << c.name;
}

// The factor in the plain row-by-row order: row i entry by entry, j = 0..i, each entry from the
// finished prefixes. The library evaluates the same entries column by column; every bit must agree.
Result<Matrix> row_by_row_reference(Matrix f) {
    // f is a copy and is overwritten in place: when entry (i, j) is computed, the rows above and
    // the entries to its left already hold the factor, while f(i, j) still holds the input.
    const std::size_t n = f.rows;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            // The dot product covers the first j entries of rows i and j, which row-major storage
            // keeps contiguous; for j = 0 it is empty. It is completed before the one subtraction,
            // and subtracting term by term would round differently.
            const double s = f(i, j) - Scalar<double>::dot_slice({&f(i, 0), j}, {&f(j, 0), j});
            if (j == i) {
                // A NaN compares false here and goes on into the square root, so it ends up in the
                // factor rather than in an error. The test below cuts the six characters of "pivot
                // " off this text to get the number.
                if (s <= 0.0) return fail(StorageError{"pivot " + std::to_string(i)});
                f(i, i) = std::sqrt(s);
            } else {
                f(i, j) = s / f(j, j);
            }
        }
        // Clearing the upper part is possible at this point because later rows read row i no
        // further than its diagonal.
        for (std::size_t j = i + 1; j < n; ++j) f(i, j) = 0.0;
    }
    return f;
}

TEST(CholeskyTest, BitIdenticalToTheRowByRowOrder) {
    std::mt19937_64 rng(13);
    std::vector<Matrix> inputs;
    for (std::size_t n : {1, 2, 3, 8, 9, 16, 31, 64, 100}) {
        inputs.push_back(testing::random_spd(n, rng));
        // Barely positive definite: large rounding in every entry.
        Matrix x = testing::random_matrix(n, rng);
        Matrix a = testing::multiply(x, testing::transpose(x));
        // With 1e-8 in place of the n used by random_spd, the subtractions can cancel almost
        // completely, which makes differences in summation order visible.
        for (std::size_t i = 0; i < n; ++i) a(i, i) += 1e-8;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < i; ++j) a(i, j) = a(j, i);
        inputs.push_back(a);
    }
    inputs.push_back(Matrix{{1e-300, 0, 1e300}, {0, 1, 0}, {1e300, 0, 1}});  // NaN in the factor
    for (const Matrix& a : inputs) {
        auto expected = row_by_row_reference(a);
        auto got = cholesky_decompose(a.view());
        // Both sides may refuse a nearly singular matrix, but they have to do so together.
        ASSERT_EQ(expected.has_value(), got.has_value()) << a.rows;
        if (got) testing::expect_same_bits(got->storage.span(), expected->values);
    }
    // Indefinite inputs fail at the pivot the row order meets first.
    for (std::size_t n : {3, 10, 40}) {
        Matrix a = testing::random_symmetric(n, rng);
        auto expected = row_by_row_reference(a);
        auto got = cholesky_decompose(a.view());
        // This demands that both fail, since the two errors are read next.
        ASSERT_FALSE(expected.has_value() || got.has_value());
        const std::string pivot = expected.error().as<StorageError>().reason.substr(6);
        EXPECT_EQ(got.error().display(),
                  "Storage error: Cholesky pivot " + pivot + " is non-positive: matrix is not positive-definite");
    }
}

// From order 320 the factorization runs in blocks of columns: the same bits as the row-by-row
// order at block edges and within a last short block, on the calling thread and with every block's
// rows split over the threads, and the first failing pivot is still the one the row order meets
// (here inside a later block, after a block boundary).
TEST(CholeskyTest, BlockedScheduleIsTheRowByRowOrder) {
    std::mt19937_64 rng(23);
    parvex::Executor* executor = parvex::parallel_executor();
    for (std::size_t n : {320, 333}) {
        SCOPED_TRACE(::testing::Message() << "n = " << n);
        const Matrix a = testing::random_spd(n, rng);
        auto expected = row_by_row_reference(a);
        ASSERT_TRUE(expected);
        Matrix indefinite = a;
        const std::size_t bad = n - 3;
        indefinite(bad, bad) = -1.0;
        auto expected_failure = row_by_row_reference(indefinite);
        ASSERT_FALSE(expected_failure);
        for (const RowSplit& split : {RowSplit{}, RowSplit{executor, 0}}) {
            auto got = cholesky_decompose(a.view(), split);
            ASSERT_TRUE(got);
            testing::expect_same_bits(got->storage.span(), expected->values);
            EXPECT_EQ(testing::error_text(cholesky_decompose(indefinite.view(), split)),
                      "Storage error: Cholesky pivot " + std::to_string(bad) +
                          " is non-positive: matrix is not positive-definite");
        }
    }
}

TEST(CholeskyTest, StridedInputGivesTheSameFactor) {
    std::mt19937_64 rng(7);
    const Matrix a = testing::random_spd(9, rng);
    const std::vector<double> storage = a.column_major();
    auto direct = cholesky_decompose(a.view());
    // The strides are {1, 9} here and {9, 1} in the direct call. The results are compared as raw
    // storage, so the factor's own layout must not follow that of the input.
    auto strided = cholesky_decompose(testing::column_major_view(storage, 9, 9));
    ASSERT_TRUE(direct && strided);
    testing::expect_same_bits(direct->storage.span(), strided->storage.span());
}

TEST(CholeskyTest, FactorReconstructsTheMatrix) {
    std::mt19937_64 rng(11);
    for (std::size_t n : {2, 5, 17, 64}) {
        const Matrix a = testing::random_spd(n, rng);
        auto l = cholesky_decompose(a.view());
        ASSERT_TRUE(l);
        const Matrix lm = testing::to_matrix(*l);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_GT(lm(i, i), 0.0);
            for (std::size_t j = i + 1; j < n; ++j) EXPECT_EQ(lm(i, j), 0.0);
        }
        EXPECT_LT(testing::max_abs_difference(testing::multiply(lm, testing::transpose(lm)), a), 1e-12 * n) << n;
    }
}

// The view points into v, so v must stay alive while it is used; the temporary made from {} below
// lasts until its call returns.
ArrayView<double, 1> vector_view(const std::vector<double>& v) {
    return {v.data(), v.size(), Layout<1>{{v.size()}, {1}, 0}};
}

TEST(CholeskySolveTest, ExactSolveAndErrorOrder) {
    const Matrix a{{4, 12}, {12, 37}};
    const std::vector<double> b{28, 86};  // A·[1, 2]
    auto x = cholesky_solve(a.view(), vector_view(b));
    ASSERT_TRUE(x);
    // With L = {{2, 0}, {6, 1}}, forward substitution gives 28/2 = 14 and 86 − 6·14 = 2; back
    // substitution gives 2/1 = 2 and (14 − 6·2)/2 = 1.
    EXPECT_EQ(testing::to_vector(*x), (std::vector<double>{1, 2}));

    const std::vector<double> wrong{1, 2, 3};
    EXPECT_EQ(testing::error_text(cholesky_solve(a.view(), vector_view(wrong))), "Shape mismatch: lhs [3], rhs [2]");
    // A factorization failure is reported before the length of b.
    const Matrix bad{{1, 2}, {2, 1}};
    EXPECT_EQ(testing::error_text(cholesky_solve(bad.view(), vector_view(wrong))),
              "Storage error: Cholesky pivot 1 is non-positive: matrix is not positive-definite");

    auto empty = cholesky_solve(Matrix(0, 0).view(), vector_view({}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->shape()[0], 0u);

    // A strided b (every second element) is copied element by element.
    const std::vector<double> spaced{28, -1, 86, -1};
    // The 4 is the storage length, while the shape is 2 with stride 2, so elements 0 and 2 are
    // read. The −1 fillers would spoil the solution if the stride were ignored.
    ArrayView<double, 1> every_second{spaced.data(), 4, Layout<1>{{2}, {2}, 0}};
    auto xs = cholesky_solve(a.view(), every_second);
    ASSERT_TRUE(xs);
    EXPECT_EQ(testing::to_vector(*xs), (std::vector<double>{1, 2}));
}

// The inverse solves all unit vectors at once; each column must carry exactly the bits of a
// separate solve for that unit vector.
void expect_inverse_matches_column_solves(const Matrix& a) {
    const std::size_t n = a.rows;
    auto inv = cholesky_inv(a.view());
    auto factor = cholesky_decompose(a.view());
    ASSERT_TRUE(inv && factor);
    for (std::size_t c = 0; c < n; ++c) {
        std::vector<double> x(n, 0.0);
        x[c] = 1.0;
        // The solve overwrites x, turning unit vector c into column c of the inverse.
        cholesky_solve_in_place(*factor, x);
        std::vector<double> column(n);
        for (std::size_t i = 0; i < n; ++i) column[i] = inv->view().at(i, c);
        testing::expect_same_bits(column, x);
    }
}

TEST(CholeskyInvTest, ColumnsAreBitIdenticalToSeparateSolves) {
    std::mt19937_64 rng(3);
    for (std::size_t n : {1, 2, 3, 7, 16, 33, 70}) expect_inverse_matches_column_solves(testing::random_spd(n, rng));
    // A factor that overflows into infinities and NaNs (the pivot test lets a NaN pass) takes the
    // full substitution; the NaNs land where separate solves put them.
    const Matrix edge{{1e-300, 0, 1e300}, {0, 1, 0}, {1e300, 0, 1}};
    auto factor = cholesky_decompose(edge.view());
    ASSERT_TRUE(factor);
    // l(0, 0) = 1e-150, so l(2, 0) = 1e300/1e-150 overflows to infinity. Then l(2, 1) involves
    // infinity times l(1, 0) = 0, which is NaN, and that NaN reaches the last pivot. Without it
    // the pivot would be −infinity and the factorization would be refused.
    EXPECT_TRUE(std::isinf(factor->view().at(2, 0)));
    EXPECT_TRUE(std::isnan(factor->view().at(2, 2)));
    expect_inverse_matches_column_solves(edge);
}

// The inverse from a factor in every instruction-set form of the dot product: each column against
// the plain substitutions of its unit vector in that form (forward with the form's `dot` over the
// whole prefix, back with x[k]·L[k, i] subtracted for k ascending), across strip and dot-block
// boundaries, split over threads, and for a factor with infinities and NaNs.
TEST(CholeskyInvTest, InverseIsTheUnitSolvesInEveryDotForm) {
    std::mt19937_64 rng(41);
    std::vector<Matrix> factors;
    for (std::size_t n : {1, 2, 31, 32, 33, 63, 64, 65, 100, 130}) {
        auto l = cholesky_decompose(testing::random_spd(n, rng).view());
        ASSERT_TRUE(l);
        factors.push_back(testing::to_matrix(*l));
    }
    const Matrix edge{{1e-300, 0, 1e300}, {0, 1, 0}, {1e300, 0, 1}};
    auto edge_factor = cholesky_decompose(edge.view());
    ASSERT_TRUE(edge_factor);
    factors.push_back(testing::to_matrix(*edge_factor));
    parvex::Executor* executor = parvex::parallel_executor();
    for (sabrik::KernelForm form :
         {sabrik::KernelForm::Avx512, sabrik::KernelForm::Avx2, sabrik::KernelForm::Portable}) {
        const sabrik::Kernels* table = sabrik::form_kernels(form);
        if (table == nullptr) continue;
        const sabrik::ElementKernels<double>& kernels = table->f64;
        for (const Matrix& l : factors) {
            const std::size_t n = l.rows;
            SCOPED_TRACE(::testing::Message() << "form " << static_cast<int>(form) << " n = " << n);
            for (const RowSplit& split : {RowSplit{}, RowSplit{executor, 0}}) {
                const WorkMatrix inv = inverse_from_factor(l.values.data(), n, kernels, split);
                for (std::size_t c = 0; c < n; ++c) {
                    std::vector<double> x(n, 0.0);
                    x[c] = 1.0;
                    for (std::size_t i = 0; i < n; ++i)
                        x[i] = (x[i] - kernels.dot({&l.values[i * n], i}, {x.data(), i}).value()) / l(i, i);
                    for (std::size_t i = n; i-- > 0;) {
                        double f = x[i];
                        for (std::size_t k = i + 1; k < n; ++k) f = f - x[k] * l(k, i);
                        x[i] = f / l(i, i);
                    }
                    std::vector<double> column(n);
                    for (std::size_t i = 0; i < n; ++i) column[i] = inv(i, c);
                    testing::expect_same_bits(column, x);
                }
            }
        }
    }
}

TEST(CholeskyInvTest, ExactInverseAndEdges) {
    auto inv = cholesky_inv(Matrix{{4, 12}, {12, 37}}.view());
    ASSERT_TRUE(inv);
    // The determinant is 4·37 − 12·12 = 4, so the inverse is {37, −12, −12, 4}/4, exactly
    // representable in double.
    EXPECT_EQ(testing::to_matrix(*inv).values, (std::vector<double>{9.25, -3, -3, 1}));
    auto empty = cholesky_inv(Matrix(0, 0).view());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->shape(), (std::array<std::size_t, 2>{0, 0}));
    auto one = cholesky_inv(Matrix{{4}}.view());
    ASSERT_TRUE(one);
    EXPECT_EQ(testing::to_matrix(*one).values, (std::vector<double>{0.25}));
    EXPECT_EQ(testing::error_text(cholesky_inv(Matrix(3, 2).view())), "Shape mismatch: lhs [3, 2], rhs [3, 3]");
}

}  // namespace
}  // namespace ruva::linalg

// The matrix exponential: known exponentials, the refusals, and the whole evaluation against a
// plain reference in its written order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "matrix_helpers.hpp"
#include "ruva/linalg/lu.hpp"
#include "ruva/linalg/matrix_function.hpp"

namespace ruva::linalg {
namespace {

using testing::Matrix;

Matrix exponential_of(const Matrix& a) {
    auto r = matrix_exponential(a.view());
    if (!r) ADD_FAILURE() << testing::error_text(r);
    return r ? testing::to_matrix(*r) : Matrix();
}

// The product as the matrix product computes it for square operands: each entry from +0.0, one
// fused multiply-add per p in ascending order.
Matrix fma_product(const Matrix& a, const Matrix& b) {
    Matrix c(a.rows, b.cols);
    for (std::size_t i = 0; i < a.rows; ++i)
        for (std::size_t j = 0; j < b.cols; ++j) {
            double acc = 0.0;
            for (std::size_t p = 0; p < a.cols; ++p) acc = std::fma(a(i, p), b(p, j), acc);
            c(i, j) = acc;
        }
    return c;
}

template <class Op>
Matrix entrywise(const Matrix& a, const Matrix& b, Op op) {
    Matrix c(a.rows, a.cols);
    for (std::size_t k = 0; k < a.values.size(); ++k) c.values[k] = op(a.values[k], b.values[k]);
    return c;
}

Matrix scaled(const Matrix& a, double x) {
    Matrix c = a;
    for (double& v : c.values) v = v * x;
    return c;
}

// Scaling and squaring with the [6/6] Padé approximant, step by step as written.
Matrix exponential_reference(const Matrix& a) {
    const std::size_t n = a.rows;
    double norm = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double s = 0;
        for (std::size_t j = 0; j < n; ++j) s += std::fabs(a(i, j));
        norm = std::max(norm, s);
    }
    int s = 0;
    while (norm > 0.5) {
        norm *= 0.5;
        ++s;
    }
    double c[7] = {1.0};
    for (int l = 1; l <= 6; ++l) c[l] = c[l - 1] * static_cast<double>(7 - l) / static_cast<double>(l * (13 - l));
    const auto add = [](double x, double y) { return x + y; };
    const Matrix x = scaled(a, std::pow(2.0, -s));
    const Matrix x2 = fma_product(x, x), x4 = fma_product(x2, x2), x6 = fma_product(x2, x4);
    Matrix id(n, n);
    for (std::size_t i = 0; i < n; ++i) id(i, i) = 1.0;
    const Matrix v = entrywise(entrywise(entrywise(scaled(id, c[0]), scaled(x2, c[2]), add), scaled(x4, c[4]), add),
                               scaled(x6, c[6]), add);
    const Matrix w = entrywise(entrywise(scaled(id, c[1]), scaled(x2, c[3]), add), scaled(x4, c[5]), add);
    const Matrix u = fma_product(x, w);
    const Matrix p = entrywise(v, u, add);
    const Matrix d = entrywise(v, u, [](double y, double z) { return y - z; });
    auto d_inverse = lu_inverse(d.view());
    if (!d_inverse) ADD_FAILURE() << testing::error_text(d_inverse);
    Matrix r = fma_product(testing::to_matrix(*d_inverse), p);
    for (int k = 0; k < s; ++k) r = fma_product(r, r);
    return r;
}

TEST(MatrixExponentialTest, KnownExponentials) {
    const double e = std::exp(1.0);
    struct Case {
        const char* name;
        Matrix a;
        Matrix want;
        double ulps;  // allowed distance, in units of ε·max(1, |want|)
    };
    const Case cases[] = {
        {"zero", Matrix(3, 3), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0.0},
        {"nilpotent", {{0, 1}, {0, 0}}, {{1, 1}, {0, 1}}, 0.0},
        {"1x1", {{0.25}}, {{std::exp(0.25)}}, 4},
        // ‖A‖∞ = 2: scaled by 2⁻², squared twice.
        {"diagonal", {{1, 0}, {0, 2}}, {{e, 0}, {0, e * e}}, 8},
        {"rotation generator", {{0, 1}, {-1, 0}}, {{std::cos(1.0), std::sin(1.0)}, {-std::sin(1.0), std::cos(1.0)}}, 4},
        {"jordan block", {{-1, 1}, {0, -1}}, {{1 / e, 1 / e}, {0, 1 / e}}, 4},
    };
    for (const Case& c : cases) {
        const Matrix got = exponential_of(c.a);
        for (std::size_t k = 0; k < got.values.size(); ++k) {
            const double want = c.want.values[k];
            const double ulp = std::numeric_limits<double>::epsilon() * std::max(1.0, std::fabs(want));
            EXPECT_LE(std::fabs(got.values[k] - want), c.ulps * ulp) << c.name << " entry " << k;
        }
    }
}

// The evaluation, bit for bit: norms below and at 1/2 (no scaling, no squaring) up to a few
// squarings, orders across the matrix product's kernel boundaries.
TEST(MatrixExponentialTest, IsTheWrittenEvaluation) {
    std::mt19937_64 rng(23);
    for (std::size_t n : {1, 2, 5, 17, 40, 70}) {
        for (double target : {0.3, 0.5, 3.0, 70.0}) {
            Matrix a = testing::random_matrix(n, rng);
            double norm = 0;
            for (std::size_t i = 0; i < n; ++i) {
                double s = 0;
                for (std::size_t j = 0; j < n; ++j) s += std::fabs(a(i, j));
                norm = std::max(norm, s);
            }
            a = scaled(a, target / norm);
            SCOPED_TRACE("n = " + std::to_string(n) + ", norm " + std::to_string(target));
            testing::expect_same_bits(exponential_of(a).values, exponential_reference(a).values);
        }
    }
}

// e^A·e^(−A) = I, and e^(A) of a matrix with a large norm stays accurate relative to its size.
TEST(MatrixExponentialTest, InverseOfTheExponential) {
    std::mt19937_64 rng(29);
    const Matrix a = scaled(testing::random_matrix(30, rng), 0.2);
    const Matrix product = testing::multiply(exponential_of(a), exponential_of(scaled(a, -1.0)));
    Matrix id(30, 30);
    for (std::size_t i = 0; i < 30; ++i) id(i, i) = 1.0;
    EXPECT_LT(testing::max_abs_difference(product, id), 1e-12);
}

TEST(MatrixExponentialTest, Refusals) {
    const double inf = std::numeric_limits<double>::infinity();
    const double big = std::numeric_limits<double>::max();
    struct Case {
        const char* name;
        Matrix a;
        const char* text;
    };
    const Case cases[] = {
        {"not square", Matrix(2, 3), "Shape mismatch: lhs [2, 3], rhs [2, 2]"},
        {"not square wins over NaN", {{NAN, 1, 2}}, "Shape mismatch: lhs [1, 3], rhs [1, 1]"},
        {"infinity", {{0, inf}, {0, 0}}, "Storage error: matrix exponential requires finite entries"},
        {"NaN", {{NAN}}, "Storage error: matrix exponential requires finite entries"},
        // The row sum overflows to infinity, which no halving brings down.
        {"infinite row sum", {{big, big}, {0, 0}}, "Storage error: matrix exponential scaling exponent overflow"},
        // ‖A‖∞ = 2¹⁰²³ needs s = 1024.
        {"s = 1024", {{std::ldexp(1.0, 1023)}}, "Storage error: matrix exponential scaling exponent overflow"},
    };
    for (const Case& c : cases) EXPECT_EQ(testing::error_text(matrix_exponential(c.a.view())), c.text) << c.name;

    // ‖A‖∞ = 2¹⁰²² needs s = 1023 and is accepted (the squarings overflow, undetected).
    auto accepted = matrix_exponential(Matrix{{std::ldexp(1.0, 1022)}}.view());
    ASSERT_TRUE(accepted) << testing::error_text(accepted);
    EXPECT_TRUE(std::isinf(accepted->view().at(0, 0)));

    auto empty = matrix_exponential(Matrix(0, 0).view());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->shape(), (std::array<std::size_t, 2>{0, 0}));
}

}  // namespace
}  // namespace ruva::linalg

// Block reflectors: I − V·T·Vᵀ is the product of the panel's reflectors, and the block
// application equals the three products in their documented order.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "matrix_helpers.hpp"
#include "qr_reference.hpp"
#include "ruva/linalg/reflector_block.hpp"

namespace ruva::linalg {
namespace {

using testing::Matrix;

// A panel of b reflectors on `rows` rows in the layout of V, with τ = 2/‖v‖² for each.
struct Panel {
    Matrix v;
    std::vector<double> taus;
};

Panel random_panel(std::size_t rows, std::size_t b, std::mt19937_64& rng) {
    Panel p{testing::random_matrix(rows, b, rng), std::vector<double>(b)};
    for (std::size_t j = 0; j < b; ++j) {
        double norm = 0.0;
        for (std::size_t r = 0; r < rows; ++r) {
            if (r < j) p.v(r, j) = 0.0;
            norm += p.v(r, j) * p.v(r, j);
        }
        p.taus[j] = 2.0 / norm;
    }
    return p;
}

// H₀·H₁·…·H_{b−1}, densely.
Matrix reflector_product(const Panel& p) {
    const std::size_t rows = p.v.rows;
    Matrix out(rows, rows);
    for (std::size_t i = 0; i < rows; ++i) out(i, i) = 1.0;
    for (std::size_t j = 0; j < p.taus.size(); ++j) {
        Matrix h(rows, rows);
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < rows; ++c) h(r, c) = (r == c ? 1.0 : 0.0) - p.taus[j] * p.v(r, j) * p.v(c, j);
        out = testing::multiply(out, h);
    }
    return out;
}

Matrix to_matrix(const BlockFactor& t) {
    Matrix out(t.order(), t.order());
    for (std::size_t i = 0; i < t.order(); ++i)
        for (std::size_t j = 0; j < t.order(); ++j) out(i, j) = t(i, j);
    return out;
}

TEST(ReflectorBlockTest, FactorReproducesTheProductOfTheReflectors) {
    std::mt19937_64 rng(7);
    // b = 40 keeps T on the heap (more than 32×32 entries).
    for (const auto& [rows, b] : {std::pair<std::size_t, std::size_t>{1, 1}, {5, 3}, {33, 32}, {45, 40}}) {
        const Panel p = random_panel(rows, b, rng);
        const BlockFactor t = accumulate_block_factor(p.v.values, rows, p.taus);
        ASSERT_EQ(t.order(), b);
        const Matrix tm = to_matrix(t);
        testing::expect_same_bits(tm.values, testing::reference_block_factor(p.v, p.taus).values);
        for (std::size_t i = 0; i < b; ++i) {
            EXPECT_EQ(tm(i, i), p.taus[i]);
            for (std::size_t j = 0; j < i; ++j) EXPECT_EQ(tm(i, j), 0.0);
        }
        Matrix block = testing::multiply(testing::multiply(p.v, tm), testing::transpose(p.v));
        const Matrix want = reflector_product(p);
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < rows; ++c)
                EXPECT_NEAR((r == c ? 1.0 : 0.0) - block(r, c), want(r, c), 1e-13) << rows << "x" << b;
    }
    EXPECT_EQ(accumulate_block_factor({}, 0, {}).order(), 0u);
}

TEST(ReflectorBlockTest, BlockApplicationIsTheThreeProductsInPlaceInAWiderMatrix) {
    std::mt19937_64 rng(11);
    struct Shape {
        std::size_t rows, b, cols;
    };
    // The last shape's third product is large enough for the matrix kernel to pack its right operand.
    for (const Shape& s : {Shape{1, 1, 1}, Shape{5, 3, 7}, Shape{40, 32, 33}, Shape{70, 32, 2050}}) {
        const Panel p = random_panel(s.rows, s.b, rng);
        const Matrix x = testing::random_matrix(s.rows, s.cols, rng);
        // X sits in columns [3, 3 + cols) of a matrix with rows cols + 5 apart; the rest must stay.
        const std::size_t ld = s.cols + 5;
        Matrix wide(s.rows, ld);
        for (std::size_t r = 0; r < s.rows; ++r)
            for (std::size_t c = 0; c < ld; ++c) wide(r, c) = c >= 3 && c < 3 + s.cols ? x(r, c - 3) : -7.25;
        BlockFactor t = accumulate_block_factor(p.v.values, s.rows, p.taus);
        Matrix want = x;
        testing::reference_block_transpose(p.v, to_matrix(t), want);
        apply_block_transpose({p.v.values, s.rows, std::move(t)}, wide.values.data() + 3, ld, s.cols);
        Matrix got(s.rows, s.cols);
        for (std::size_t r = 0; r < s.rows; ++r)
            for (std::size_t c = 0; c < ld; ++c) {
                if (c >= 3 && c < 3 + s.cols)
                    got(r, c - 3) = wide(r, c);
                else
                    ASSERT_EQ(wide(r, c), -7.25) << r << "," << c;
            }
        testing::expect_same_bits(got.values, want.values);
        // And it is H_{b−1}·…·H₀·X: the reflectors applied one at a time, H₀ first.
        Matrix one_by_one = x;
        for (std::size_t j = 0; j < s.b; ++j)
            for (std::size_t c = 0; c < s.cols; ++c) {
                double d = 0.0;
                for (std::size_t r = 0; r < s.rows; ++r) d += p.v(r, j) * one_by_one(r, c);
                for (std::size_t r = 0; r < s.rows; ++r) one_by_one(r, c) -= p.taus[j] * d * p.v(r, j);
            }
        for (std::size_t i = 0; i < got.values.size(); ++i)
            EXPECT_NEAR(got.values[i], one_by_one.values[i], 1e-12) << s.rows << "x" << s.cols;
    }
}

}  // namespace
}  // namespace ruva::linalg

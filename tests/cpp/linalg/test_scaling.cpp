#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "matrix_helpers.hpp"
#include "ruva/linalg/scaling.hpp"

namespace ruva::linalg {
namespace {

using testing::Matrix;

TEST(ScalingTest, MachineConstants) {
    const MachineConstants& mc = machine_constants();
    EXPECT_EQ(mc.eps, 0x1p-52);
    EXPECT_EQ(mc.safmin, 0x1p-1022);
    EXPECT_EQ(mc.safmin, std::numeric_limits<double>::min());
    EXPECT_EQ(mc.huge, std::numeric_limits<double>::max());
}

TEST(ScalingTest, FitExponent) {
    struct Case {
        double a, lo, hi;
        std::optional<int> k;
    };
    const Case cases[] = {
        {3, 1, 2, 1},
        {0.25, 1, 2, -2},
        {1.5, 1, 2, std::nullopt},
        {1, 1, 2, std::nullopt},  // both bounds are inclusive
        {2, 1, 2, std::nullopt},
        {2.0000000000000004, 1, 2, 1},
        {1e300, 1, 1e10, 964},           // 1e300·2⁻⁹⁶⁴ ≈ 6.4e9 ≤ 1e10 < 1e300·2⁻⁹⁶³
        {0x1p-1074, 0x1p-970, 1, -104},  // from the smallest subnormal
        {std::numeric_limits<double>::max(), 1, 2, 1023},  // huge·2⁻¹⁰²³ = 2 − ε
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit_exponent(c.a, c.lo, c.hi), c.k) << c.a << " into [" << c.lo << ", " << c.hi << "]";
}

TEST(ScalingTest, ExponentTrackedSumOfSquares) {
    struct Case {
        std::vector<double> values;
        double scale;
        int exponent;
        double mantissa;
    };
    const Case cases[] = {
        {{}, 1, 0, 0.0},
        {{3}, 4, 0, 0.5625},
        {{3, 4}, 4, 0, 1.5625},
        {{-1, 1, 1, -1}, 1, 2, 1.0},      // 4 = 1·2²
        {{1, 1, 1}, 1, 1, 1.5},           // 3 = 1.5·2¹
        {{1e308, 1e308}, 1e308, 1, 1.0},  // no overflow: the sum is relative to the scale
        {{0x1p-1000, 0x1p-1000, 0x1p-1000}, 0x1p-1000, 1, 1.5},
    };
    for (const Case& c : cases) {
        const ExponentSum s = exponent_tracked_sum_of_squares(c.values, c.scale);
        EXPECT_EQ(s.exponent, c.exponent) << c.values.size();
        EXPECT_EQ(s.mantissa, c.mantissa) << c.values.size();
    }
    // 1000 ones: 1000 = 1.953125·2⁹.
    const std::vector<double> ones(1000, 1.0);
    const ExponentSum s = exponent_tracked_sum_of_squares(ones, 1.0);
    EXPECT_EQ(s.exponent, 9);
    EXPECT_EQ(s.mantissa, 1.953125);
}

TEST(ScalingTest, BoundedSumErrorBound) {
    const std::vector<double> one{2.0};
    auto b = bounded_sum_of_squares(one, 2.0);
    ASSERT_TRUE(b);
    // N = 1: d₁ = ⌈log₂ 12⌉ − 53 = −49, so w = 2⁻⁴⁸.
    EXPECT_EQ(b->error_bound, 0x1p-48);
    const std::vector<double> many(1 << 20, 0.5);
    // N = 2²⁰: ⌈log₂(4·20 + 12)⌉ − 53 = −46, w = 2⁻⁴⁵.
    auto bm = bounded_sum_of_squares(many, 1.0);
    ASSERT_TRUE(bm);
    EXPECT_EQ(bm->error_bound, 0x1p-45);
    // The zero list has no positive sum, hence no bound.
    const std::vector<double> zeros(4, 0.0);
    EXPECT_FALSE(bounded_sum_of_squares(zeros, 1.0));
}

TEST(ScalingTest, FrobeniusExponentBound) {
    struct Case {
        const char* name;
        std::vector<double> values;
        double scale;
        int k;
    };
    const Case cases[] = {
        {"one value", {-7}, 7, 0},
        {"four equal values", {3, 3, 3, 3}, 3, 1},
        {"one dominant value among small", {1, 1e-10, 1e-10}, 1, 0},
        {"two equal values", {5, -5}, 5, 1},  // √2 ≤ 2¹
        {"nine equal values", std::vector<double>(9, 2.0), 2, 2},
        {"zeros", {0, 0}, 1, 1},  // no bound from the sum: the √N bound
    };
    for (const Case& c : cases) {
        const int k = frobenius_exponent_bound(c.values, c.scale);
        EXPECT_EQ(k, c.k) << c.name;
        double s = 0;
        for (double v : c.values) s += (v / c.scale) * (v / c.scale);
        EXPECT_LE(std::sqrt(s), std::ldexp(1.0, k)) << c.name;
    }
}

TEST(ScalingTest, PowerOfTwoScalingIsTheExponentShift) {
    // The multiply fast path and scalbn agree bit for bit, also where the result is subnormal.
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> mant(1.0, 2.0);
    for (int k : {-1022, -900, -60, -1, 1, 60, 1000, 1023, -1074, -1100, 1100, 2000}) {
        std::vector<double> v(64);
        for (double& x : v) x = std::ldexp(mant(rng), static_cast<int>(rng() % 200) - 100);
        std::vector<double> expected(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) expected[i] = std::scalbn(v[i], k);
        scale_by_power_of_two(v, k);
        testing::expect_same_bits(v, expected);
    }
}

TEST(ScalingTest, WindowRefusals) {
    const char* bounded =
        "Arithmetic overflow in layout calculations: the matrix order exceeds the scalar's exponent range: its "
        "bounded intermediates cannot be kept finite";
    const char* floor =
        "Arithmetic overflow in layout calculations: the matrix order exceeds the scalar's exponent range: no "
        "scaling keeps the absolute deflation floor 2^ceil(log2 n)*safmin at or below eps*||A||_F";
    EXPECT_TRUE(rectangular_window(1, 1, 1, 0));
    EXPECT_EQ(testing::error_text(rectangular_window(2000, 1, 1, 0)), bounded);
    EXPECT_EQ(testing::error_text(rectangular_window(0, 0, 1500, 0)), floor);
    // Both conditions fail: the bounded intermediates are reported first.
    EXPECT_EQ(testing::error_text(rectangular_window(2000, 0, 1500, 0)), bounded);
    EXPECT_TRUE(square_window(3, 1, 0));
    EXPECT_EQ(testing::error_text(square_window(1000, 1, 0)), bounded);
    EXPECT_EQ(testing::error_text(square_window(0, 1500, 0)), floor);
    EXPECT_EQ(testing::error_text(symmetric_eigen_window(2000)), bounded);

    // The edges of the eigensolver's window.
    auto w = symmetric_eigen_window(1);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->lower, 0x1p-970);
    EXPECT_EQ(w->upper, std::numeric_limits<double>::max() / 4);
    // Largest K with a non-empty window: huge·2^(−K−1) ≥ 2⁻⁹⁷⁰.
    EXPECT_TRUE(symmetric_eigen_window(1992));
    EXPECT_FALSE(symmetric_eigen_window(1993));
}

double max_abs(const Array<double, 2>& a) {
    double m = 0;
    for (double v : a.storage.span()) m = std::max(m, std::fabs(v));
    return m;
}

TEST(ScalingGateTest, Decisions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Matrix a;
        std::optional<int> gamma;  // nothing: no scaling
    };
    const Case cases[] = {
        {"in the window", {{1, 2}, {3, 4}}, std::nullopt},
        {"zero", Matrix(2, 2), std::nullopt},
        {"empty", Matrix(0, 3), std::nullopt},
        {"non-finite", {{1e300, nan}, {1, 1}}, std::nullopt},
        {"tiny", {{1e-300, 2e-300}, {3e-300, 4e-300}}, -1},     // γ < 0: sign checked below
        {"huge", {{1.7e308, 1.7e308}, {1.7e308, 1.7e308}}, 1},  // γ > 0
    };
    for (const Case& c : cases) {
        for (bool square : {false, true}) {
            auto d = square && c.a.rows == c.a.cols ? scale_gate_square(c.a.view(), c.a.rows)
                                                    : scale_gate_rectangular(c.a.view(), c.a.rows, c.a.cols);
            ASSERT_TRUE(d) << c.name;
            if (!c.gamma) {
                EXPECT_TRUE(std::holds_alternative<NoScaling>(*d)) << c.name;
                continue;
            }
            ASSERT_TRUE(std::holds_alternative<Scaled>(*d)) << c.name;
            const Scaled& s = std::get<Scaled>(*d);
            EXPECT_EQ(s.gamma > 0, *c.gamma > 0) << c.name;
            EXPECT_EQ(s.matrix.shape(), c.a.view().shape());
            // Exactly the input times 2^(−γ).
            for (std::size_t i = 0; i < c.a.values.size(); ++i)
                EXPECT_EQ(s.matrix.storage[i], std::scalbn(c.a.values[i], -s.gamma)) << c.name;
            const double m = max_abs(s.matrix);
            const MachineConstants& mc = machine_constants();
            EXPECT_GE(m, std::sqrt(mc.safmin * 0x1p52)) << c.name;
            EXPECT_LE(m * m * 4, mc.huge) << c.name;
        }
    }
}

// The gate skips the bound for a largest magnitude inside [2⁻⁴⁸⁴, 2⁴⁷⁸]; the full computation
// must agree there, for the widest windows' edges (K and w₂ at their largest) too.
TEST(ScalingGateTest, TheSurelyUnscaledRangeIsInsideEveryWindow) {
    const MachineConstants& mc = machine_constants();
    EXPECT_LT(std::sqrt(std::scalbn(mc.safmin, 52)) * (1 + mc.eps), 0x1p-484);
    for (int a2 : {0, 32}) {
        auto w = rectangular_window(32, 32, a2, 0);
        ASSERT_TRUE(w);
        EXPECT_LE(w->lower, 0x1p-484);
        EXPECT_GE(w->upper, 0x1p478);
        auto sq = square_window(32, a2, 0);
        ASSERT_TRUE(sq);
        EXPECT_LE(sq->lower, 0x1p-484);
        EXPECT_GE(sq->upper, 0x1p478);
    }
    // Outside the range the gate computes the window: 2⁴⁹⁰ is still inside this 2×2's window,
    // 2⁻⁴⁸⁵ and 2⁵²⁰ are not.
    for (double edge : {0x1p-485, 0x1p490, 0x1p520}) {
        const Matrix a{{edge, 0}, {0, edge}};
        auto d = scale_gate_rectangular(a.view(), 2, 2);
        ASSERT_TRUE(d);
        EXPECT_EQ(std::holds_alternative<Scaled>(*d), edge != 0x1p490) << edge;
    }
}

TEST(ScalingGateTest, TinyMatrixIsScaledToTheSmallestAdmissibleExponent) {
    // 2×2 with entries near 1e−300 (rectangular gate): K = 1, w₂ = a₂ = 1 and F = 0 (Σ (a/4e−300)²
    // = 1.875), so the window is that of rectangular_window(1, 1, 1, 0), whose lower edge is
    // √(safmin·2⁵²)·(1 + ε); γ is the smallest shift that lifts 4e−300 to it.
    const Matrix a{{1e-300, 2e-300}, {3e-300, 4e-300}};
    auto d = scale_gate_rectangular(a.view(), 2, 2);
    ASSERT_TRUE(d && std::holds_alternative<Scaled>(*d));
    const int gamma = std::get<Scaled>(*d).gamma;
    auto w = rectangular_window(1, 1, 1, 0);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->lower, 0x1p-485 * (1 + 0x1p-52));
    EXPECT_GE(std::scalbn(4e-300, -gamma), w->lower);
    EXPECT_LT(std::scalbn(4e-300, -gamma - 1), w->lower);
    // Square gate: upper = √(huge·2⁻²)·(1 − ε), the same lower edge.
    auto ds = scale_gate_square(a.view(), 2);
    ASSERT_TRUE(ds && std::holds_alternative<Scaled>(*ds));
    EXPECT_EQ(std::get<Scaled>(*ds).gamma, gamma);
}

}  // namespace
}  // namespace ruva::linalg

// The 2×2 standardisation: the documented special cases, and on blocks of every kind the
// properties that define it — the rotation takes the block to the standardised one, which is upper
// triangular with the real eigenvalues or has equal diagonal entries and off-diagonal entries of
// opposite sign, with the eigenvalues of the block.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>

#include "ruva/linalg/schur/standardize.hpp"

namespace ruva::linalg::schur {
namespace {

constexpr double EPS = std::numeric_limits<double>::epsilon();

struct Block {
    double a, b, c, d;
};

TEST(StandardizeBlockTest, SpecialCasesNeedAtMostAQuarterTurn) {
    // Already triangular: identity rotation, block unchanged.
    StandardBlock s = standardize_block(4, 3, 0, -1);
    EXPECT_EQ((std::array<double, 6>{s.a, s.b, s.c, s.d, s.cs, s.sn}), (std::array<double, 6>{4, 3, 0, -1, 1, 0}));
    EXPECT_EQ((std::array<double, 4>{s.rt1r, s.rt1i, s.rt2r, s.rt2i}), (std::array<double, 4>{4, 0, -1, 0}));
    // Zero upper entry: rows and columns exchanged, [[d, −c], [0, a]].
    s = standardize_block(4, 0, 2, -1);
    EXPECT_EQ((std::array<double, 6>{s.a, s.b, s.c, s.d, s.cs, s.sn}), (std::array<double, 6>{-1, -2, 0, 4, 0, 1}));
    // Already standard complex: unchanged, the pair a ± i·√|b|·√|c| with the positive part first.
    s = standardize_block(0, -1, 1, 0);
    EXPECT_EQ((std::array<double, 6>{s.a, s.b, s.c, s.d, s.cs, s.sn}), (std::array<double, 6>{0, -1, 1, 0, 1, 0}));
    EXPECT_EQ((std::array<double, 4>{s.rt1r, s.rt1i, s.rt2r, s.rt2i}), (std::array<double, 4>{0, 1, 0, -1}));
    // Real eigenvalues 5 and 2 of [[4, 1], [2, 3]]: the larger first (a = d + z).
    s = standardize_block(4, 1, 2, 3);
    EXPECT_EQ(s.a, 5.0);
    EXPECT_EQ(s.d, 2.0);
    EXPECT_EQ(s.c, 0.0);
    EXPECT_EQ(s.b, -1.0);
}

// Rᵀ·B·R with R = [[cs, −sn], [sn, cs]], in long double.
std::array<long double, 4> rotate(const Block& m, double cs, double sn) {
    const long double c = cs, s = sn;
    const long double a = m.a, b = m.b, cc = m.c, d = m.d;
    // B·R
    const long double p00 = a * c + b * s, p01 = -a * s + b * c;
    const long double p10 = cc * c + d * s, p11 = -cc * s + d * c;
    // Rᵀ·(B·R)
    return {c * p00 + s * p10, c * p01 + s * p11, -s * p00 + c * p10, -s * p01 + c * p11};
}

void expect_standardized(const Block& m, const char* what) {
    const StandardBlock s = standardize_block(m.a, m.b, m.c, m.d);
    const double scale = std::max({std::fabs(m.a), std::fabs(m.b), std::fabs(m.c), std::fabs(m.d)});
    ASSERT_NEAR(s.cs * s.cs + s.sn * s.sn, 1.0, 4 * EPS) << what;
    const auto r = rotate(m, s.cs, s.sn);
    const double out[4] = {s.a, s.b, s.c, s.d};
    for (int k = 0; k < 4; ++k)
        EXPECT_LE(std::fabs(static_cast<double>(r[k] - out[k])), 8 * EPS * scale) << what << " entry " << k;

    // The eigenvalues of the block, from its characteristic polynomial in long double.
    const long double tr = static_cast<long double>(m.a) + m.d;
    const long double det = static_cast<long double>(m.a) * m.d - static_cast<long double>(m.b) * m.c;
    const long double disc = tr * tr / 4 - det;
    if (s.c == 0.0) {
        EXPECT_EQ(s.rt1i, 0.0) << what;
        EXPECT_EQ(s.rt1r, s.a);
        EXPECT_EQ(s.rt2r, s.d);
        // Sum and product of the eigenvalues.
        EXPECT_NEAR(s.a + s.d, static_cast<double>(tr), 8 * EPS * scale) << what;
    } else {
        EXPECT_EQ(s.a, s.d) << what;
        EXPECT_NE(s.b, 0.0) << what;
        EXPECT_NE(std::signbit(s.b), std::signbit(s.c)) << what;
        EXPECT_EQ(s.rt1r, s.a);
        EXPECT_EQ(s.rt2i, -s.rt1i);
        EXPECT_GT(s.rt1i, 0.0);
        EXPECT_LT(disc, 0.0L) << what;
        EXPECT_NEAR(s.rt1i, static_cast<double>(std::sqrt(-disc)), 64 * EPS * scale) << what;
        EXPECT_NEAR(s.a, static_cast<double>(tr / 2), 8 * EPS * scale) << what;
    }
}

TEST(StandardizeBlockTest, RandomBlocksOfEveryKind) {
    std::mt19937_64 rng(17);
    std::normal_distribution<double> dist;
    for (int trial = 0; trial < 2000; ++trial) {
        Block m{dist(rng), dist(rng), dist(rng), dist(rng)};
        if (trial % 4 == 1) m.d = m.a;                       // equal diagonal
        if (trial % 4 == 2) m.c = -m.b * (0.5 + trial % 3);  // opposite signs, complex or not
        expect_standardized(m, "random");
    }
}

TEST(StandardizeBlockTest, NearlyEqualRealEigenvaluesTakeTheSecondRotation) {
    // z falls below the cancellation threshold, so the diagonal is first equalised; b and c then
    // have the same sign and a second rotation triangularises: eigenvalues 1 ± √(1e−17).
    const StandardBlock s = standardize_block(1, 1, 1e-17, 1);
    EXPECT_EQ(s.c, 0.0);
    EXPECT_NEAR(s.a, 1 + std::sqrt(1e-17), 4 * EPS);
    EXPECT_NEAR(s.d, 1 - std::sqrt(1e-17), 4 * EPS);
    expect_standardized({1, 1, 1e-17, 1}, "nearly equal");
}

TEST(StandardizeBlockTest, ExtremeMagnitudesAreRescaledNotLost) {
    // a − d and b + c far from 1 go through the rescaling loop of the diagonal equalisation.
    for (double m : {1e-300, 1e-160, 1e160, 1e300}) {
        expect_standardized({m, -2 * m, 3 * m, 1.5 * m}, "extreme complex");
        expect_standardized({m, m, -m, m}, "extreme equal diagonal");
        const StandardBlock s = standardize_block(m, -2 * m, 3 * m, 1.5 * m);
        EXPECT_NEAR(s.rt1i / m, std::sqrt(6 - 0.0625), 1e-14) << m;
    }
}

TEST(StandardizeSchurFormTest, RotationReachesTheRestOfTheFormAndQ) {
    // A 4×4 quasi-triangular form with one 2×2 block at (1, 2) that is not standard.
    WorkMatrix t = WorkMatrix::zeros(4, 4);
    const double rows[4][4] = {{1, 2, 3, 4}, {0, 4, 1, 5}, {0, -2, 3, 6}, {0, 0, 0, 7}};
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j) t(i, j) = rows[i][j];
    WorkMatrix qt = WorkMatrix::identity(4);
    standardize_schur_form(t, &qt);
    const StandardBlock s = standardize_block(4, 1, -2, 3);
    EXPECT_EQ((std::array<double, 4>{t(1, 1), t(1, 2), t(2, 1), t(2, 2)}), (std::array<double, 4>{s.a, s.b, s.c, s.d}));
    // Row pair over column 3, column pair over row 0, rows 1 and 2 of Qᵀ.
    EXPECT_EQ(t(1, 3), s.cs * 5 + s.sn * 6);
    EXPECT_EQ(t(2, 3), s.cs * 6 - s.sn * 5);
    EXPECT_EQ(t(0, 1), s.cs * 2 + s.sn * 3);
    EXPECT_EQ(t(0, 2), s.cs * 3 - s.sn * 2);
    EXPECT_EQ((std::array<double, 4>{qt(1, 1), qt(1, 2), qt(2, 1), qt(2, 2)}),
              (std::array<double, 4>{s.cs, s.sn, -s.sn, s.cs}));
    EXPECT_EQ(t(0, 0), 1.0);
    EXPECT_EQ(t(3, 3), 7.0);
}

}  // namespace
}  // namespace ruva::linalg::schur

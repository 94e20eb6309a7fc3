#include <gtest/gtest.h>

#include <limits>

#include "matrix_helpers.hpp"
#include "ruva/linalg/eigen.hpp"

namespace ruva::linalg {
namespace {

using testing::Matrix;

// Some inputs break two rules at once, so the message shows which check ran first: the 2x2 NaN
// matrix is also asymmetric, yet the non-finite entry has to be reported.
TEST(SymmetricEigenTest, ErrorsInTheOrderOfTheChecks) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Matrix a;
        const char* text;
    };
    // The last case passes the input checks and fails only on its result: a 2x2 matrix filled with
    // 1e308 has eigenvalues 0 and 2e308, and the largest double is about 1.8e308.
    const Case cases[] = {
        {"not square", Matrix(2, 3), "Shape mismatch: lhs [2, 3], rhs [2, 2]"},
        // The NaN sits below the diagonal, where the symmetry scan would look at (0, 1).
        {"NaN named by its own position",
         {{1, 5}, {nan, 1}},
         "Invalid input: symmetric eigensolver input has a non-finite entry at (1, 0)"},
        {"first non-finite in storage order",
         {{1, 0, 0}, {0, 1, -inf}, {0, nan, 1}},
         "Invalid input: symmetric eigensolver input has a non-finite entry at (1, 2)"},
        {"asymmetric", {{1, 2}, {2.5, 1}}, "Invalid input: symmetric eigensolver input is not symmetric at (0, 1)"},
        {"first asymmetric pair in row order",
         {{1, 0, 1}, {0, 1, 1}, {2, 2, 1}},
         "Invalid input: symmetric eigensolver input is not symmetric at (0, 2)"},
        // ‖A‖_F overflows here; the symmetry test must still see the asymmetry.
        {"asymmetric near the top of the range",
         {{1.7e308, 1}, {1e300, 1.7e308}},
         "Invalid input: symmetric eigensolver input is not symmetric at (0, 1)"},
        {"eigenvalue beyond the range",
         {{1e308, 1e308}, {1e308, 1e308}},
         "Arithmetic overflow in layout calculations: Jacobi eigensolver: an eigenvalue exceeds the scalar range"},
    };
    for (const Case& c : cases) EXPECT_EQ(testing::error_text(jacobi_eigen(c.a.view())), c.text) << c.name;
}

struct Solved {
    std::vector<double> values;
    Matrix vectors;
    std::vector<jacobi::Pivot> trace;
};

Solved solve(const Matrix& a, JacobiPivotSearch search = JacobiPivotSearch::RowCache) {
    Solved s;
    JacobiControls controls;
    controls.search = search;
    // The solver records its pivots through this pointer, so s has to stay alive until the call
    // returns.
    controls.trace = &s.trace;
    auto r = jacobi_eigen_with(a.view(), controls);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failure the values stay empty, so callers that index them check the
    // size first.
    EXPECT_TRUE(r) << testing::error_text(r);
    if (!r) return s;
    s.values = testing::to_vector(r->values);
    s.vectors = testing::to_matrix(r->vectors);
    return s;
}

TEST(SymmetricEigenTest, DiagonalInputNeedsNoRotation) {
    const Solved s = solve({{3, 0, 0}, {0, -1, 0}, {0, 0, 2}});
    EXPECT_TRUE(s.trace.empty());
    EXPECT_EQ(s.values, (std::vector<double>{-1, 2, 3}));
    // Stored row by row with eigenvectors as columns: column 0 is (0, 1, 0), the axis where the
    // input holds -1.
    EXPECT_EQ(s.vectors.values, (std::vector<double>{0, 0, 1, 1, 0, 0, 0, 1, 0}));
    // Equal eigenvalues keep their index order.
    const Solved t = solve({{2, 0, 0}, {0, 1, 0}, {0, 0, 2}});
    EXPECT_EQ(t.values, (std::vector<double>{1, 2, 2}));
    EXPECT_EQ(t.vectors.values, (std::vector<double>{0, 1, 0, 1, 0, 0, 0, 0, 1}));
}

TEST(SymmetricEigenTest, SmallExactCases) {
    const Solved two = solve({{2, 1}, {1, 2}});
    ASSERT_EQ(two.values.size(), 2u);
    EXPECT_NEAR(two.values[0], 1.0, 4e-16);
    EXPECT_NEAR(two.values[1], 3.0, 8e-16);
    EXPECT_EQ(two.trace.size(), 1u);
    // An eigenvector is determined only up to its sign, hence the absolute value. Equal diagonal
    // entries give a 45° rotation, whose entries have magnitude √0.5.
    EXPECT_NEAR(std::fabs(two.vectors(0, 0)), std::sqrt(0.5), 1e-16);

    auto empty = jacobi_eigen(Matrix(0, 0).view());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->values.shape()[0], 0u);
    EXPECT_EQ(empty->vectors.shape(), (std::array<std::size_t, 2>{0, 0}));
    // A 1x1 matrix is its own eigenvalue, so even a subnormal or a value near the top of the range
    // must come back exactly, with no scaling error.
    for (double x : {-4.5, 0.0, 1e-310, 1.7e308}) {
        const Solved one = solve({{x}});
        EXPECT_EQ(one.values, std::vector<double>{x});
        EXPECT_EQ(one.vectors.values, std::vector<double>{1});
    }
}

TEST(SymmetricEigenTest, UpperTriangleWinsWithinTheTolerance) {
    // (n + 2)·ε·‖A‖_F ≈ 2.8e−15 here; the lower entry differs by one ulp of 1.
    const Solved exact = solve({{2, 1}, {1, 2}});
    const Solved nudged = solve({{2, 1}, {1 + 0x1p-52, 2}});
    // Equal bits, not just close values, are required: a change in the lower entry that the
    // tolerance accepts must leave no mark on the result.
    testing::expect_same_bits(nudged.values, exact.values);
    testing::expect_same_bits(nudged.vectors.values, exact.vectors.values);
}

TEST(SymmetricEigenTest, ExtremeMagnitudesComeBackAtTheirTrueSize) {
    // Above the window (K = 1, hi = huge/4): scaled by 2⁻² and rescaled exactly.
    const Solved big = solve({{1.7e308, 0}, {0, 1.7e308}});
    EXPECT_EQ(big.values, (std::vector<double>{1.7e308, 1.7e308}));
    // Expected eigenvalues are 1e307 ∓ 5e306, that is 5e306 and 1.5e307.
    const Solved big_off = solve({{1e307, 5e306}, {5e306, 1e307}});
    EXPECT_NEAR(big_off.values[0] / 5e306, 1.0, 1e-15);
    EXPECT_NEAR(big_off.values[1] / 1.5e307, 1.0, 1e-15);
    // Below 2⁻⁹⁷⁰: scaled up, the eigenvalues keep their magnitude.
    const Solved tiny = solve({{2e-300, 1e-300}, {1e-300, 2e-300}});
    // Dividing by the expected value makes the tolerance relative. Compared directly with 1e-300,
    // a result of 0 would also pass within 1e-15.
    EXPECT_NEAR(tiny.values[0] / 1e-300, 1.0, 1e-15);
    EXPECT_NEAR(tiny.values[1] / 3e-300, 1.0, 1e-15);
    const Solved subnormal = solve({{0, 3e-310}, {3e-310, 0}});
    // Subnormals are spaced about 4.9e-324 apart, roughly 1.6e-14 of 3e-310, so the tolerance is
    // wider here.
    EXPECT_NEAR(subnormal.values[0] / -3e-310, 1.0, 1e-9);
    EXPECT_NEAR(subnormal.values[1] / 3e-310, 1.0, 1e-9);
}

Matrix clustered(std::size_t n, std::mt19937_64& rng) {
    Matrix a = testing::random_symmetric(n, rng);
    for (double& v : a.values) v *= 1e-9;
    // The diagonal takes only three values, 1, 1 + 1e-12 and 1 + 2e-12, so the eigenvalues crowd
    // around 1.
    for (std::size_t i = 0; i < n; ++i) a(i, i) += 1.0 + (i % 3) * 1e-12;
    return a;
}

Matrix diagonal_heavy(std::size_t n, std::mt19937_64& rng) {
    Matrix a(n, n);
    std::uniform_real_distribution<double> u(-1e-6, 1e-6);
    for (std::size_t i = 0; i < n; ++i) {
        // For n = 5 the factors are 0, 2, 4, 1, 3, giving -500, 1500, 3500, 500, 2500: widely
        // spaced and out of order. The entries stay distinct as long as n is not a multiple of 7.
        a(i, i) = 1e3 * static_cast<double>((i * 7) % n) - 5e2;
        for (std::size_t j = i + 1; j < n; ++j) {
            // No random number is drawn for the zero positions, so changing this pattern also
            // shifts the inputs generated afterwards.
            const double v = (i + j) % 4 == 0 ? 0.0 : u(rng);
            a(i, j) = a(j, i) = v;
        }
    }
    return a;
}

// Many exactly equal magnitudes: the tie rule decides almost every pivot.
Matrix ties(std::size_t n) {
    Matrix a(n, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) a(i, j) = i == j ? static_cast<double>(i % 3) : ((i + j) % 2 ? 1.0 : -1.0);
    return a;
}

TEST(JacobiPivotSearchTest, RowCacheFollowsTheFullScanBitForBit) {
    std::mt19937_64 rng(29);
    std::vector<std::pair<std::string, Matrix>> inputs;
    for (std::size_t n : {2, 3, 5, 10, 24, 40, 64}) {
        inputs.emplace_back("random " + std::to_string(n), testing::random_symmetric(n, rng));
        inputs.emplace_back("clustered " + std::to_string(n), clustered(n, rng));
        inputs.emplace_back("diagonal-heavy " + std::to_string(n), diagonal_heavy(n, rng));
        inputs.emplace_back("ties " + std::to_string(n), ties(n));
    }
    for (const auto& [name, a] : inputs) {
        const Solved cached = solve(a, JacobiPivotSearch::RowCache);
        const Solved scanned = solve(a, JacobiPivotSearch::FullScan);
        // Two empty traces would match without testing any pivot choice.
        ASSERT_FALSE(scanned.trace.empty()) << name;
        ASSERT_EQ(cached.trace.size(), scanned.trace.size()) << name;
        for (std::size_t k = 0; k < cached.trace.size(); ++k)
            ASSERT_EQ(cached.trace[k], scanned.trace[k]) << name << " rotation " << k;
        testing::expect_same_bits(cached.values, scanned.values);
        testing::expect_same_bits(cached.vectors.values, scanned.vectors.values);
    }
}

// A rotation that makes a changed entry tie exactly with an untouched entry further right in the
// same row: the earlier column must win, as in the scan. The first pivot is (1, 2); row 0 holds
// (u, v) in columns 1 and 2 and t = |c·u − s·v| (or |c·v + s·u|) in column 3, so after the
// rotation column 1 (or 2) carries exactly t, and row 0 holds the next pivot.
TEST(JacobiPivotSearchTest, TieCreatedByARotationGoesToTheEarlierColumn) {
    // Repeats the rotation angle for pivot (1, 2) with diagonal entries 1 and 3: half of atan2(20,
    // 2), about 42.1°, so c ≈ 0.742 and s ≈ 0.671.
    const double theta = 0.5 * std::atan2(2.0 * 10.0, 3.0 - 1.0);
    const double c = std::cos(theta), s = std::sin(theta);
    struct Variant {
        double u, v;
        std::size_t tied_column;
    };
    for (const Variant& var : {Variant{-1, 1, 1}, Variant{1, 1, 2}}) {
        const double t = std::fabs(var.tied_column == 1 ? c * var.u - s * var.v : c * var.v + s * var.u);
        // Both variants give t = c + s ≈ 1.41. The other rotated entry of row 0 is only c - s ≈
        // 0.07 in magnitude, so t is the largest entry left. It is also below 10, which keeps (1,
        // 2) as the first pivot.
        ASSERT_GT(t, 1.0);
        const Matrix a{{0, var.u, var.v, t}, {var.u, 1, 10, 0}, {var.v, 10, 3, 0}, {t, 0, 0, 0}};
        for (auto search : {JacobiPivotSearch::RowCache, JacobiPivotSearch::FullScan}) {
            const Solved solved = solve(a, search);
            ASSERT_GE(solved.trace.size(), 2u);
            EXPECT_EQ(solved.trace[0], (jacobi::Pivot{1, 2, 10.0}));
            EXPECT_EQ(solved.trace[1], (jacobi::Pivot{0, var.tied_column, t}));
        }
    }
}

// A row whose best sat in column p, left by the rotation with a new entry in column q of exactly
// the old best magnitude while an untouched entry between p and q holds that magnitude too: the
// untouched, earlier column is the row's best, not column q. The first pivot is (1, 3); row 0 holds
// 1 in columns 1 and 2 and v in column 3, with v chosen so that c·v + s·1 rounds to exactly 1 (the
// new entry in column 3; the one in column 1 keeps the pair's length, so it is |v| < 1).
TEST(JacobiPivotSearchTest, EqualNewEntryAfterAnUntouchedOneDoesNotTakeTheRow) {
    const double theta = 0.5 * std::atan2(2.0 * 10.0, 3.0 - 1.0);
    const double c = std::cos(theta), s = std::sin(theta);
    double v = (1.0 - s) / c;
    for (int k = 0; k < 64 && c * v + s * 1.0 != 1.0; ++k) v = std::nextafter(v, c * v + s * 1.0 < 1.0 ? 2.0 : 0.0);
    ASSERT_EQ(c * v + s * 1.0, 1.0);
    ASSERT_LT(std::fabs(c * 1.0 - s * v), 1.0);
    const Matrix a{{0, 1, 1, v}, {1, 1, 0, 10}, {1, 0, 0, 0}, {v, 10, 0, 3}};
    for (auto search : {JacobiPivotSearch::RowCache, JacobiPivotSearch::FullScan}) {
        const Solved solved = solve(a, search);
        ASSERT_GE(solved.trace.size(), 2u);
        EXPECT_EQ(solved.trace[0], (jacobi::Pivot{1, 3, 10.0}));
        EXPECT_EQ(solved.trace[1], (jacobi::Pivot{0, 2, 1.0}));
    }
}

TEST(SymmetricEigenTest, RandomMatricesDiagonalize) {
    std::mt19937_64 rng(31);
    for (std::size_t n : {3, 8, 33, 70}) {
        const Matrix a = testing::random_symmetric(n, rng);
        const Solved s = solve(a);
        ASSERT_EQ(s.values.size(), n);
        EXPECT_TRUE(std::is_sorted(s.values.begin(), s.values.end()));
        // Builds V·diag(w) by scaling column j with values[j]; it must equal A·V.
        Matrix vw = s.vectors;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) vw(i, j) *= s.values[j];
        EXPECT_LT(testing::max_abs_difference(testing::multiply(a, s.vectors), vw), 1e-13 * n) << n;
        // Orthonormality needs its own check, since A·V = V·diag(w) would also hold for a V of
        // zeros.
        Matrix identity(n, n);
        for (std::size_t i = 0; i < n; ++i) identity(i, i) = 1.0;
        EXPECT_LT(testing::max_abs_difference(testing::multiply(testing::transpose(s.vectors), s.vectors), identity),
                  1e-14 * n)
            << n;
        // The rotation count stays far inside the 32·n² budget.
        EXPECT_LT(s.trace.size(), 8 * n * n);
    }
}

TEST(SymmetricEigenTest, SpentBudgetIsAConvergenceError) {
    std::mt19937_64 rng(37);
    const Matrix a = testing::random_symmetric(5, rng);
    const Solved full = solve(a);
    // The largest budget below is 3 and serves as an index into this trace, so at least four
    // rotations are needed.
    ASSERT_GT(full.trace.size(), 3u);
    long double sq = 0;
    for (double v : a.values) sq += static_cast<long double>(v) * v;
    const double frobenius = static_cast<double>(std::sqrt(sq));
    for (std::size_t budget : {0, 1, 3}) {
        JacobiControls controls;
        controls.budget = budget;
        auto r = jacobi_eigen_with(a.view(), controls);
        ASSERT_FALSE(r) << budget;
        ASSERT_TRUE(r.error().is<ConvergenceError>());
        const ConvergenceError& e = r.error().as<ConvergenceError>();
        EXPECT_EQ(e.max_iters, budget);
        // The reported tolerance is 2⁻⁵², the machine epsilon of double.
        EXPECT_EQ(e.tol, 0x1p-52);
        // The residual is the pivot that the next rotation would have taken, relative to ‖A‖_F.
        EXPECT_NEAR(e.residual, full.trace[budget].magnitude / frobenius, 1e-15) << budget;
        const std::string text = r.error().display();
        // rfind with position 0 tests for a prefix. The residual starts with "0." because a
        // symmetric pivot counts twice in ‖A‖_F, so the ratio is at most 1/√2.
        EXPECT_EQ(text.rfind("Solver did not converge after " + std::to_string(budget) + " iterations (residual 0.", 0),
                  0u)
            << text;
        EXPECT_TRUE(text.ends_with(", tolerance 0.0000000000000002220446049250313)")) << text;
    }
    // A budget that is just enough is no error.
    JacobiControls enough;
    // Convergence must be noticed after the last allowed rotation, before the spent budget is
    // reported as an error.
    enough.budget = full.trace.size();
    EXPECT_TRUE(jacobi_eigen_with(a.view(), enough));
}

}  // namespace
}  // namespace ruva::linalg

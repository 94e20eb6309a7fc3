// Real Schur form and general eigenvalues: the structure and the identity A = Q·T·Qᵀ on matrix
// families that stress the iteration, the cache-friendly chase against the plain chase (bit for
// bit), the eigenvalue road against the Schur road, the iteration limit and the error texts.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>

#include "matrix_helpers.hpp"
#include "ruva/linalg/scaling.hpp"
#include "ruva/linalg/schur.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {
namespace {

using testing::Matrix;

constexpr double EPS = std::numeric_limits<double>::epsilon();

// Q·B·Qᵀ with Q the reflector I − 2·u·uᵀ/(uᵀu) of a random u: an orthogonal similarity that fills
// every entry.
Matrix random_similarity(const Matrix& b, std::mt19937_64& rng) {
    const std::size_t n = b.rows;
    std::normal_distribution<double> dist;
    std::vector<double> u(n);
    double uu = 0;
    for (double& x : u) {
        x = dist(rng);
        uu += x * x;
    }
    Matrix q(n, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) q(i, j) = (i == j ? 1.0 : 0.0) - 2.0 * u[i] * u[j] / uu;
    return testing::multiply(testing::multiply(q, b), testing::transpose(q));
}

struct Family {
    std::string name;
    Matrix a;
};

// The matrix families the iteration is tested on, at order n.
std::vector<Family> families(std::size_t n, std::mt19937_64& rng) {
    std::normal_distribution<double> dist;
    std::vector<Family> out;
    out.push_back({"random", testing::random_matrix(n, rng)});

    Matrix companion(n, n);  // monic polynomial with random coefficients
    for (std::size_t j = 0; j < n; ++j) companion(0, j) = -dist(rng);
    for (std::size_t i = 1; i < n; ++i) companion(i, i - 1) = 1.0;
    out.push_back({"companion", companion});

    Matrix jordan(n, n);  // Jordan blocks of sizes 3, 2, 1, 3, 2, 1, … for eigenvalues 1, −2, 0.5, …
    for (std::size_t start = 0, b = 0; start < n; ++b) {
        const std::size_t size = std::min<std::size_t>(3 - b % 3, n - start);
        const double lambda = b % 3 == 0 ? 1.0 : (b % 3 == 1 ? -2.0 : 0.5);
        for (std::size_t k = start; k < start + size; ++k) {
            jordan(k, k) = lambda;
            if (k + 1 < start + size) jordan(k, k + 1) = 1.0;
        }
        start += size;
    }
    out.push_back({"defective (Jordan blocks)", random_similarity(jordan, rng)});

    Matrix graded = testing::random_matrix(n, rng);  // D·R·D with D = diag(2^(−3i))
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) graded(i, j) = std::ldexp(graded(i, j), -3 * static_cast<int>(i + j));
    out.push_back({"graded", graded});

    Matrix upper = testing::random_matrix(n, rng);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j) upper(i, j) = 0.0;
    out.push_back({"upper triangular", upper});

    Matrix blocks = testing::random_matrix(n, rng);  // two diagonal blocks: deflation inside
    for (std::size_t i = n / 2; i < n; ++i)
        for (std::size_t j = 0; j < n / 2; ++j) blocks(i, j) = 0.0;
    out.push_back({"block upper triangular", blocks});

    for (double magnitude : {1e-300, 1e300}) {
        Matrix extreme = testing::random_matrix(n, rng);
        for (double& v : extreme.values) v *= magnitude;
        out.push_back({magnitude < 1 ? "tiny (1e-300)" : "huge (1e300)", extreme});
    }
    return out;
}

// T is quasi-upper-triangular with standardised 2×2 blocks.
void expect_standard_quasi_triangular(const Matrix& t, const std::string& what) {
    const std::size_t n = t.rows;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j + 1 < i; ++j) ASSERT_EQ(t(i, j), 0.0) << what << " (" << i << ", " << j << ")";
    for (std::size_t j = 1; j < n; ++j) {
        if (t(j, j - 1) == 0.0) continue;
        ASSERT_TRUE(j + 1 == n || t(j + 1, j) == 0.0) << what << ": consecutive subdiagonal entries at " << j;
        EXPECT_EQ(t(j - 1, j - 1), t(j, j)) << what << ": block at " << j;
        EXPECT_NE(t(j - 1, j), 0.0) << what << ": block at " << j;
        EXPECT_NE(std::signbit(t(j - 1, j)), std::signbit(t(j, j - 1))) << what << ": block at " << j;
    }
}

double max_magnitude(const Matrix& a) {
    double m = 0;
    for (double v : a.values) m = std::max(m, std::fabs(v));
    return m;
}

// ‖Q·T·Qᵀ − A‖ in units of n·ε·max|A| and ‖QᵀQ − I‖ in units of n·ε (max norms).
void expect_schur_identity(const Matrix& a, const Matrix& q, const Matrix& t, const std::string& what) {
    const std::size_t n = a.rows;
    const double unit = static_cast<double>(std::max<std::size_t>(n, 1)) * EPS;
    const Matrix back = testing::multiply(testing::multiply(q, t), testing::transpose(q));
    const double scale = max_magnitude(a);
    if (scale > 0) {
        EXPECT_LT(testing::max_abs_difference(back, a) / (unit * scale), 30.0) << what;
    }
    Matrix id(n, n);
    for (std::size_t i = 0; i < n; ++i) id(i, i) = 1.0;
    EXPECT_LT(testing::max_abs_difference(testing::multiply(testing::transpose(q), q), id) / unit, 30.0) << what;
}

// The eigenvalues read off T's diagonal blocks, top to bottom.
std::vector<std::complex<double>> block_eigenvalues(const Matrix& t) {
    std::vector<std::complex<double>> out;
    for (std::size_t j = 0; j < t.rows;) {
        if (j + 1 < t.rows && t(j + 1, j) != 0.0) {
            const double w = std::sqrt(std::fabs(t(j, j + 1))) * std::sqrt(std::fabs(t(j + 1, j)));
            out.push_back({t(j, j), w});
            out.push_back({t(j + 1, j + 1), -w});
            j += 2;
        } else {
            out.push_back({t(j, j), 0.0});
            j += 1;
        }
    }
    return out;
}

std::vector<std::complex<double>> to_complex(const Array<std::complex<double>, 1>& a) {
    std::vector<std::complex<double>> out(a.shape()[0]);
    for (std::size_t j = 0; j < out.size(); ++j) out[j] = a.view().at(j);
    return out;
}

TEST(RealSchurTest, FamiliesGiveAStandardFormThatReproducesTheMatrix) {
    std::mt19937_64 rng(21);
    for (std::size_t n : {3, 4, 5, 8, 13, 32, 61}) {
        for (const Family& f : families(n, rng)) {
            const std::string what = f.name + " n=" + std::to_string(n);
            auto r = real_schur(f.a.view());
            ASSERT_TRUE(r) << what << ": " << testing::error_text(r);
            const Matrix q = testing::to_matrix(r->q), t = testing::to_matrix(r->t);
            expect_standard_quasi_triangular(t, what);
            expect_schur_identity(f.a, q, t, what);

            // The eigenvalue road works on the active block only, yet meets the same numbers.
            auto w = eigenvalues_general(f.a.view());
            ASSERT_TRUE(w) << what << ": " << testing::error_text(w);
            const auto from_t = block_eigenvalues(t);
            const auto values = to_complex(*w);
            ASSERT_EQ(values.size(), n);
            // A scaled matrix (the extreme families) has its ω = √|b|·√|c| taken before the
            // rescaling by 2^γ, T's after it: equal up to the rounding of √(2^γ) for odd γ.
            const double scale = max_magnitude(f.a);
            const bool scaled = scale < 1e-200 || scale > 1e200;
            for (std::size_t j = 0; j < n; ++j) {
                EXPECT_EQ(values[j].real(), from_t[j].real()) << what << " eigenvalue " << j;
                if (scaled)
                    EXPECT_NEAR(values[j].imag(), from_t[j].imag(), 4 * EPS * std::fabs(from_t[j].imag())) << what;
                else
                    EXPECT_EQ(values[j].imag(), from_t[j].imag()) << what << " eigenvalue " << j;
            }
        }
    }
}

TEST(RealSchurTest, CacheFriendlyChaseMatchesThePlainChaseBitForBit) {
    std::mt19937_64 rng(99);
    schur::FrancisControls deferred, plain;
    deferred.deferred_chase = true;
    plain.deferred_chase = false;
    for (std::size_t n : {3, 4, 6, 9, 10, 17, 33, 47, 80}) {
        for (const Family& f : families(n, rng)) {
            const std::string what = f.name + " n=" + std::to_string(n);
            auto fast = real_schur_with(f.a.view(), deferred);
            auto slow = real_schur_with(f.a.view(), plain);
            ASSERT_TRUE(fast && slow) << what;
            testing::expect_same_bits(testing::to_matrix(fast->t).values, testing::to_matrix(slow->t).values);
            testing::expect_same_bits(testing::to_matrix(fast->q).values, testing::to_matrix(slow->q).values);
            auto wf = eigenvalues_general_with(f.a.view(), deferred);
            auto ws = eigenvalues_general_with(f.a.view(), plain);
            ASSERT_TRUE(wf && ws) << what;
            const auto a = to_complex(*wf), b = to_complex(*ws);
            for (std::size_t j = 0; j < n; ++j) {
                ASSERT_TRUE(testing::same_bits(a[j].real(), b[j].real())) << what << " " << j;
                ASSERT_TRUE(testing::same_bits(a[j].imag(), b[j].imag())) << what << " " << j;
            }
        }
    }
}

// One chase in the documented order, one line at a time: reflector k from the bulge column (or the
// starting vector), applied from the left to rows k..k+size−1 over every column the road updates,
// then from the right to columns k..k+size−1 of rows top..min(k+3, i), then to rows k.. of Qᵀ.
void reference_chase(WorkMatrix& h, WorkMatrix* qt, schur::Road road, const schur::BulgeWindow& win,
                     const std::array<double, 3>& v) {
    const std::size_t n = h.rows();
    const bool whole = road == schur::Road::SchurForm;
    const auto line = [](const schur::SmallReflector& p, double& x0, double& x1, double* x2) {
        const double sum = x2 != nullptr ? x0 + p.v2 * x1 + p.v3 * *x2 : x0 + p.v2 * x1;
        const double w = sum * p.tau;
        x0 = x0 - w;
        x1 = x1 - w * p.v2;
        if (x2 != nullptr) *x2 = *x2 - w * p.v3;
    };
    for (std::size_t k = win.m; k < win.i; ++k) {
        const unsigned size = win.i - k + 1 >= 3 ? 3 : 2;
        const double x = k == win.m ? v[0] : h(k, k - 1);
        const double y = k == win.m ? v[1] : h(k + 1, k - 1);
        const double z = size == 3 ? (k == win.m ? v[2] : h(k + 2, k - 1)) : 0.0;
        const auto r = schur::make_small_reflector(x, y, z, size);
        if (!r) continue;
        const schur::SmallReflector& p = r->reflector;
        if (k > win.m) {
            h(k, k - 1) = r->beta;
            h(k + 1, k - 1) = 0.0;
            if (size == 3) h(k + 2, k - 1) = 0.0;
        } else if (win.m > win.l) {
            h(k, k - 1) = h(k, k - 1) * (1.0 - p.tau);
        }
        for (std::size_t c = k; c < (whole ? n : win.i + 1); ++c)
            line(p, h(k, c), h(k + 1, c), size == 3 ? &h(k + 2, c) : nullptr);
        for (std::size_t row = whole ? 0 : win.l; row <= std::min(k + 3, win.i); ++row)
            line(p, h(row, k), h(row, k + 1), size == 3 ? &h(row, k + 2) : nullptr);
        if (qt != nullptr)
            for (std::size_t c = 0; c < n; ++c)
                line(p, (*qt)(k, c), (*qt)(k + 1, c), size == 3 ? &(*qt)(k + 2, c) : nullptr);
    }
}

// Both orders of the chase against the reference, on windows anywhere in the matrix, including
// chases whose steps find no reflector (a starting vector or bulge column that is already reduced)
// and resume from the bulge column in memory.
TEST(RealSchurTest, ChaseOrdersMatchTheReferenceChaseBitForBit) {
    std::mt19937_64 rng(2024);
    std::normal_distribution<double> dist;
    for (std::size_t n : {3, 4, 5, 6, 7, 9, 16, 17, 33}) {
        for (int trial = 0; trial < 24; ++trial) {
            Matrix a = testing::random_matrix(n, rng);
            for (std::size_t r = 0; r < n; ++r)
                for (std::size_t c = 0; c + 1 < r; ++c) a(r, c) = 0.0;
            const std::size_t l = trial % 3 == 0 ? 0 : static_cast<std::size_t>(rng() % (n - 2));
            const std::size_t i = l + 2 + static_cast<std::size_t>(rng() % (n - l - 2));
            const std::size_t m = l + static_cast<std::size_t>(rng() % (i - 1 - l));
            std::array<double, 3> v{dist(rng), dist(rng), dist(rng)};
            // No reflector at m: the whole chase finds nothing on a Hessenberg matrix (trial 1), or
            // the next step starts from a bulge of two (trial 2) or three entries (trial 3) in memory.
            if (trial % 4 != 0) v = {dist(rng), 0.0, 0.0};
            if (trial % 4 >= 2) a(m + 2, m) = dist(rng);
            if (trial % 4 == 3 && m + 3 <= i) a(m + 3, m) = dist(rng);
            for (schur::Road road : {schur::Road::SchurForm, schur::Road::EigenvaluesOnly}) {
                for (bool deferred : {false, true}) {
                    const std::string what = "n=" + std::to_string(n) + " trial " + std::to_string(trial) +
                                             (road == schur::Road::SchurForm ? " schur" : " eigenvalues") +
                                             (deferred ? " deferred" : " plain");
                    const Matrix q0 = testing::random_matrix(n, rng);
                    WorkMatrix h = WorkMatrix::copy_of(a.view()), want = WorkMatrix::copy_of(a.view());
                    WorkMatrix qt = WorkMatrix::copy_of(q0.view()), want_qt = WorkMatrix::copy_of(q0.view());
                    const bool whole = road == schur::Road::SchurForm;
                    const schur::BulgeWindow win{l, m, i};
                    schur::ChaseWorkspace ws;
                    schur::chase_bulge(h, whole ? &qt : nullptr, road, win, v, ws, deferred);
                    reference_chase(want, whole ? &want_qt : nullptr, road, win, v);
                    SCOPED_TRACE(what);
                    testing::expect_same_bits(h.span(), want.span());
                    testing::expect_same_bits(qt.span(), want_qt.span());
                }
            }
        }
    }
}

TEST(RealSchurTest, DocumentedSmallCases) {
    // n = 0
    auto empty = real_schur(Matrix(0, 0).view());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->t.shape(), (std::array<std::size_t, 2>{0, 0}));
    auto no_values = eigenvalues_general(Matrix(0, 0).view());
    ASSERT_TRUE(no_values);
    EXPECT_EQ(no_values->shape()[0], 0u);

    // n = 1: Q = [[1]], T = A, eigenvalue A + 0j.
    auto one = real_schur(Matrix{{-3.5}}.view());
    ASSERT_TRUE(one);
    EXPECT_EQ(testing::to_matrix(one->q).values, std::vector<double>{1.0});
    EXPECT_EQ(testing::to_matrix(one->t).values, std::vector<double>{-3.5});
    EXPECT_EQ(to_complex(*eigenvalues_general(Matrix{{-3.5}}.view())), (std::vector<std::complex<double>>{{-3.5, 0}}));

    // The quarter turn is already standard: no rotation; eigenvalues +i then −i.
    const Matrix turn{{0, -1}, {1, 0}};
    auto rot = real_schur(turn.view());
    ASSERT_TRUE(rot);
    EXPECT_EQ(testing::to_matrix(rot->t).values, turn.values);
    EXPECT_EQ(testing::to_matrix(rot->q).values, (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(to_complex(*eigenvalues_general(turn.view())), (std::vector<std::complex<double>>{{0, 1}, {0, -1}}));

    // An upper triangular input is left as it is; its eigenvalues are its diagonal, top to bottom.
    const Matrix upper{{3, 1, -2, 5}, {0, -1, 4, 0.5}, {0, 0, 7, 1}, {0, 0, 0, 3}};
    auto tri = real_schur(upper.view());
    ASSERT_TRUE(tri);
    EXPECT_EQ(testing::to_matrix(tri->t).values, upper.values);
    const Matrix q = testing::to_matrix(tri->q);
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(q(i, j), i == j ? 1.0 : 0.0);
    EXPECT_EQ(to_complex(*eigenvalues_general(upper.view())),
              (std::vector<std::complex<double>>{{3, 0}, {-1, 0}, {7, 0}, {3, 0}}));

    // A rotation-scaling block inside a larger matrix: its pair comes out adjacent, +ω first.
    const Matrix pair{{2, 0, 0}, {0, 1, -4}, {0, 1, 1}};
    const auto values = to_complex(*eigenvalues_general(pair.view()));
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], std::complex<double>(2, 0));
    EXPECT_NEAR(values[1].real(), 1.0, 4 * EPS);
    EXPECT_NEAR(values[1].imag(), 2.0, 8 * EPS);
    EXPECT_EQ(values[2], std::conj(values[1]));
}

TEST(RealSchurTest, CyclicShiftNeedsTheExceptionalShifts) {
    // The cyclic permutation is orthogonal and Hessenberg; its trailing 2×2 block has the double
    // shift 0, with which a QR step only permutes it again. Only the exceptional shift at the 10th
    // step breaks the cycle.
    for (std::size_t n : {4, 7}) {
        Matrix p(n, n);
        p(0, n - 1) = 1.0;
        for (std::size_t i = 1; i < n; ++i) p(i, i - 1) = 1.0;
        auto r = real_schur(p.view());
        ASSERT_TRUE(r) << testing::error_text(r);
        expect_standard_quasi_triangular(testing::to_matrix(r->t), "cyclic");
        expect_schur_identity(p, testing::to_matrix(r->q), testing::to_matrix(r->t), "cyclic");

        schur::FrancisControls nine;
        nine.iteration_limit = 9;
        const std::string text = testing::error_text(real_schur_with(p.view(), nine));
        EXPECT_EQ(text.rfind("Solver did not converge after 9 iterations (residual ", 0), 0u) << text;
        EXPECT_EQ(testing::error_text(eigenvalues_general_with(p.view(), nine)), text);
    }
}

TEST(RealSchurTest, IterationLimitIsAConvergenceError) {
    std::mt19937_64 rng(4);
    const Matrix a = testing::random_matrix(6, rng);
    schur::FrancisControls one;
    one.iteration_limit = 1;
    auto r = real_schur_with(a.view(), one);
    ASSERT_FALSE(r);
    const auto* e = std::get_if<ConvergenceError>(&r.error().kind());
    ASSERT_NE(e, nullptr) << testing::error_text(r);
    EXPECT_EQ(e->max_iters, 1u);
    EXPECT_EQ(e->tol, std::ldexp(1.0, -52));
    EXPECT_GT(e->residual, 0.0);
    EXPECT_LT(e->residual, 1.0);
    const std::string text = testing::error_text(r);
    const std::string tail = ", tolerance 0.0000000000000002220446049250313)";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

TEST(RealSchurTest, ScaledMatricesComeBackAtTheirTrueSize) {
    // Entries near the ends of the range are scaled by the gate, T and the eigenvalues scaled back.
    for (double magnitude : {1e-300, 1e-310, 1.7e308}) {
        const Matrix a{{magnitude, 0.5 * magnitude}, {-0.25 * magnitude, magnitude}};
        auto r = real_schur(a.view());
        ASSERT_TRUE(r) << magnitude << ": " << testing::error_text(r);
        const Matrix t = testing::to_matrix(r->t);
        EXPECT_NEAR(t(0, 0) / magnitude, 1.0, 1e-12) << magnitude;
        auto w = eigenvalues_general(a.view());
        ASSERT_TRUE(w);
        const auto values = to_complex(*w);
        EXPECT_NEAR(values[0].real() / magnitude, 1.0, 1e-12) << magnitude;
        EXPECT_NEAR(values[0].imag() / magnitude, std::sqrt(0.125), 1e-12) << magnitude;
    }
}

TEST(RealSchurTest, ErrorsInTheOrderOfTheChecks) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Matrix a;
        const char* schur_text;
        const char* eigen_text;
    };
    const double h = 1.5e308;
    const Case cases[] = {
        {"not square", Matrix(3, 2), "Shape mismatch: lhs [3, 2], rhs [3, 3]",
         "Shape mismatch: lhs [3, 2], rhs [3, 3]"},
        {"non-finite",
         {{1, 2}, {inf, 4}},
         "Storage error: Hessenberg input contains a non-finite value",
         "Storage error: Hessenberg input contains a non-finite value"},
        {"NaN",
         {{1, 2, 3}, {4, NAN, 6}, {7, 8, 9}},
         "Storage error: Hessenberg input contains a non-finite value",
         "Storage error: Hessenberg input contains a non-finite value"},
        // Rank one with the eigenvalue 2h beyond the range: computed scaled, refused when scaled back.
        {"beyond the range",
         {{h, h}, {h, h}},
         "Arithmetic overflow in layout calculations: Schur form entry exceeds the scalar range",
         "Arithmetic overflow in layout calculations: eigenvalue exceeds the scalar range"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(testing::error_text(real_schur(c.a.view())), c.schur_text) << c.name;
        EXPECT_EQ(testing::error_text(eigenvalues_general(c.a.view())), c.eigen_text) << c.name;
    }
}

// The starting-row search passes over rows whose test provably fails without forming their
// vectors: it must return the row and the vector bits of the search that forms and tests every
// row, on Hessenberg bands whose entries sit anywhere from subnormal to huge (around the 2^±200
// edges of the shortcut's range conditions too), with zeros, nearly deflated subdiagonals (where
// the search stops above l) and real, complex, zero and extreme shifts.
TEST(SchurStartingRow, PassingOverRowsKeepsTheRowAndTheVectorOfTheFullSearch) {
    std::mt19937_64 rng(20270103);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> pick(0, 9);
    const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    const int exponents[] = {0, 3, -3, 60, -60, 199, 200, 201, -199, -200, -201, -202, 400, -400, 1000, -1000, -1060};
    const auto entry = [&](int mode) {
        switch (mode) {
            case 0: return 0.0;
            case 1: return std::ldexp(unit(rng), exponents[rng() % std::size(exponents)]);
            case 2: return std::ldexp(1.0, exponents[rng() % std::size(exponents)]) * (rng() % 2 ? 1.0 : -1.0);
            default: return unit(rng);
        }
    };
    std::size_t stopped_above_l = 0, cases = 0;
    for (std::size_t n : {4, 5, 8, 16, 33}) {
        for (int trial = 0; trial < 3000; ++trial) {
            WorkMatrix h = WorkMatrix::zeros(n, n);
            const int spread = pick(rng);
            for (std::size_t r = 0; r < n; ++r)
                for (std::size_t c = r == 0 ? 0 : r - 1; c < n; ++c)
                    h(r, c) = entry(pick(rng) < spread ? pick(rng) % 3 : 3);
            // nearly deflated subdiagonals, so that some searches stop above l
            for (std::size_t k = 1; k < n; ++k)
                if (pick(rng) == 0) h(k, k - 1) = std::ldexp(unit(rng), -45 - pick(rng) * 3);
            schur::Shifts s{};
            switch (pick(rng) % 5) {
                case 0:  // a complex pair
                    s.rt1r = s.rt2r = entry(pick(rng) < spread ? 1 : 3);
                    s.rt1i = entry(pick(rng) < spread ? 1 : 3);
                    s.rt2i = -s.rt1i;
                    break;
                case 1:  // one real shift twice
                    s.rt1r = s.rt2r = entry(pick(rng) < spread ? 2 : 3);
                    break;
                case 2:  // the trailing diagonal entries
                    s.rt1r = h(n - 2, n - 2);
                    s.rt2r = h(n - 1, n - 1);
                    break;
                case 3: s = {0.0, 0.0, 0.0, 0.0}; break;
                default: s = {entry(1), entry(1), entry(1), entry(1)}; break;
            }
            const std::size_t i = n - 1 - static_cast<std::size_t>(rng() % (n - 2));
            const std::size_t l = static_cast<std::size_t>(rng() % (i - 1));
            const double eps = machine_constants().eps;
            const schur::StartingRow full = schur::find_starting_row_reference(h, l, i, s, eps);
            for (sabrik::KernelForm form :
                 {sabrik::KernelForm::Avx512, sabrik::KernelForm::Avx2, sabrik::KernelForm::Portable}) {
                const sabrik::Kernels* table = sabrik::form_kernels(form);
                if (table == nullptr) continue;
                const schur::StartingRow fast = schur::find_starting_row(h, l, i, s, eps, table->f64.chain);
                ASSERT_EQ(fast.m, full.m) << "form " << static_cast<int>(form) << ", n " << n << ", trial " << trial;
                for (std::size_t k = 0; k < 3; ++k)
                    ASSERT_EQ(bits(fast.v[k]), bits(full.v[k]))
                        << "form " << static_cast<int>(form) << ", n " << n << ", trial " << trial;
            }
            stopped_above_l += full.m > l;
            cases += 1;
        }
    }
    // Both ways out of the search were taken many times.
    EXPECT_GT(stopped_above_l, cases / 20);
    EXPECT_LT(stopped_above_l, cases - cases / 20);
}

}  // namespace
}  // namespace ruva::linalg

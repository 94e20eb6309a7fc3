// The SVD and its pieces: the rotation generator and the 2×2 step against their defining
// identities, the batched rotation log against immediate application, the documented small cases,
// the refusals with their exact texts, the sweep budget, and A = U·diag(s)·Vᵀ with orthonormal
// factors on matrices of many kinds and shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "../parvex/executor_support.hpp"
#include "factor_checks.hpp"
#include "matrix_helpers.hpp"
#include "ruva/linalg/scaling.hpp"
#include "ruva/linalg/svd.hpp"
#include "ruva/linalg/svd/bidiagonal_qr.hpp"
#include "ruva/linalg/svd/qr_steps.hpp"
#include "ruva/linalg/svd/rotation.hpp"
#include "ruva/linalg/svd/rotation_log.hpp"
#include "ruva/linalg/svd/triangular_2x2.hpp"
#include "ruva/linalg/work_matrix.hpp"

namespace ruva::linalg {
namespace {

using testing::Matrix;

// ---- constants and the rotation generator -------------------------------------------------

TEST(SvdRotationTest, RangeConstantsAndToleranceHaveTheirValues) {
    // The limits are compared exactly, not within a tolerance, so a change in the last bit of one
    // of them fails here.
    const svd::RotationRange& r = svd::rotation_range();
    EXPECT_EQ(r.rtmin, 1.4916681462400417e-154);
    EXPECT_EQ(r.rtmax, 9.480751908109174e+153);
    EXPECT_EQ(r.qmin, 1.2213386697554622e-77);
    EXPECT_EQ(r.qmax, 9.736915275439738e+76);
    // Both bands have the length of the diagonal; the last entry of e lies outside the matrix.
    const double d[] = {1.0, 1.0}, e[] = {0.0, 0.0};
    EXPECT_EQ(svd::qr_tolerances(d, e).tol, 2.0097183471152322e-14);
}

TEST(SvdRotationTest, MapsThePairOntoANonNegativeR) {
    struct Case {
        double f, g;
    };
    // Every pair here has g ≠ 0, which the check for a non-negative r relies on; g = 0 follows its
    // own rule and is tested after the loop.
    const Case cases[] = {
        {3, 4},          {-3, 4},     {3, -4},           {0, 2},         {0, -2},     {1e-200, 1e-200},
        {1e200, -1e200}, {1e-170, 3}, {3e-300, -4e-300}, {1e308, 1e308}, {-7, 1e-300}};
    for (const Case c : cases) {
        const svd::PlaneRotation r = svd::make_rotation(c.f, c.g);
        SCOPED_TRACE(::testing::Message() << c.f << ", " << c.g);
        EXPECT_GE(r.r, 0.0);
        EXPECT_NEAR(r.c * r.c + r.s * r.s, 1.0, 4 * testing::EPS);
        // With f = 0 there is no meaningful sign for c to follow, so those two pairs skip the
        // check.
        if (c.f != 0.0) {
            EXPECT_EQ(std::signbit(r.c), std::signbit(c.f));
        }
        // (c, s) maps (f, g) onto (r, 0): c·f + s·g = r, c·g − s·f = 0, relative to the pair's size.
        const double size = std::max(std::fabs(c.f), std::fabs(c.g));
        // Dividing by the larger magnitude first keeps the products in range and makes the
        // tolerance relative. For (3, 4) the pair becomes (0.75, 1), and c = 0.6, s = 0.8 give
        // 0.45 + 0.8 = 1.25, which is r / size = 5 / 4.
        const long double fr = static_cast<long double>(c.f) / size, gr = static_cast<long double>(c.g) / size;
        EXPECT_NEAR(static_cast<double>(r.c * fr + r.s * gr), r.r / size, 4 * testing::EPS);
        EXPECT_NEAR(static_cast<double>(r.c * gr - r.s * fr), 0.0, 4 * testing::EPS);
    }
    // The identity rotation is expected here, so r can be negative when g is zero. Code that needs
    // a non-negative value cannot get it from this call alone.
    const svd::PlaneRotation none = svd::make_rotation(-5, 0.0);
    EXPECT_EQ(none.c, 1.0);
    EXPECT_EQ(none.s, 0.0);
    EXPECT_EQ(none.r, -5.0) << "g = 0 keeps f, sign included";
}

// ---- the 2×2 step ---------------------------------------------------------------------------

// [csl snl; −snl csl]·[f g; 0 h]·[csr −snr; snr csr] = diag(ssmax, ssmin), |ssmax| ≥ |ssmin|.
TEST(SvdTriangular2x2Test, DiagonalizesWithOrthogonalRotations) {
    struct Case {
        double f, g, h;
    };
    // The triples cover both orders of |f| and |h|, mixed signs, a g that dominates or nearly
    // vanishes, zeros in each position, equal diagonals and magnitudes far from 1.
    const Case cases[] = {
        {3, 1, 2},
        {2, 1, 3},
        {-3, 1, 2},
        {3, -1, -2},
        {1, 1e20, 1},
        {1e-5, 1e20, 2e-7},
        {1, 0, -2},
        {-2, 0, 1},
        {0, 1, 0},
        {0, 0, 0},
        {1, 1, 1},
        {5, 1e-30, 5},
        {4, 3, 0},
        {0, 3, 4},
        {1e-300, 1e-300, 1e-300},
        {1e150, 1e150, -1e150},
        {-1, 2, -1},
        {7, -2e-16, 7},
    };
    for (const Case c : cases) {
        const svd::Triangular2x2Svd t = svd::triangular_2x2_svd(c.f, c.g, c.h);
        SCOPED_TRACE(::testing::Message() << c.f << ", " << c.g << ", " << c.h);
        EXPECT_NEAR(t.csl * t.csl + t.snl * t.snl, 1.0, 4 * testing::EPS);
        EXPECT_NEAR(t.csr * t.csr + t.snr * t.snr, 1.0, 4 * testing::EPS);
        // The order is by magnitude, as both values may carry a sign; making them non-negative is
        // not part of this step's contract.
        EXPECT_GE(std::fabs(t.ssmax), std::fabs(t.ssmin));
        using L = long double;
        // The floor of 1e-300 keeps the divisor non-zero for the all-zero triple, which then
        // scales to zeros instead of NaN.
        const L scale = std::max({std::fabs(c.f), std::fabs(c.g), std::fabs(c.h), 1e-300});
        const L f = c.f / scale, g = c.g / scale, h = c.h / scale;
        // L·A: rows mixed by the left rotation, then the columns by the right one.
        const L a00 = t.csl * f, a01 = t.csl * g + t.snl * h;
        const L a10 = -t.snl * f, a11 = -t.snl * g + t.csl * h;
        // For (4, 3, 0) the scaled row is (1, 0.75). With an identity on the left and csr = 0.8,
        // snr = 0.6 on the right, d00 = 0.8 + 0.45 = 1.25 = 5 / 4 and d01 = −0.6 + 0.6 = 0.
        const L d00 = a00 * t.csr + a01 * t.snr, d01 = -a00 * t.snr + a01 * t.csr;
        const L d10 = a10 * t.csr + a11 * t.snr, d11 = -a10 * t.snr + a11 * t.csr;
        EXPECT_NEAR(static_cast<double>(d00), static_cast<double>(t.ssmax / scale), 8 * testing::EPS);
        // The error is measured against the largest entry, so a tiny ssmin could be badly wrong
        // and still pass here. The next test checks such a value against its own size.
        EXPECT_NEAR(static_cast<double>(d11), static_cast<double>(t.ssmin / scale), 8 * testing::EPS);
        EXPECT_NEAR(static_cast<double>(d01), 0.0, 8 * testing::EPS);
        EXPECT_NEAR(static_cast<double>(d10), 0.0, 8 * testing::EPS);
    }
}

// The smaller value keeps its relative accuracy where g dominates: ssmin = f·h/g to full precision.
TEST(SvdTriangular2x2Test, SmallValueKeepsRelativeAccuracy) {
    const svd::Triangular2x2Svd t = svd::triangular_2x2_svd(1e-5, 1e20, 2e-7);
    EXPECT_NEAR(std::fabs(t.ssmax), 1e20, 1e20 * testing::EPS);
    // The expected value is 1e-5 · 2e-7 / 1e20 = 2e-32. A tolerance relative to ssmax would be
    // about 2e4 and would accept even zero.
    EXPECT_NEAR(std::fabs(t.ssmin), 2e-32, 2e-32 * 4 * testing::EPS);
}

// ---- the rotation log -----------------------------------------------------------------------

// A random rotation of two different rows below `rows` (the second moved on when they coincide).
sabrik::RowRotation random_row_rotation(std::mt19937_64& rng, std::size_t rows) {
    std::uniform_int_distribution<std::size_t> row(0, rows - 1);
    std::normal_distribution<double> dist;
    const std::size_t p = row(rng);
    std::size_t q = row(rng);
    if (q == p) q = (p + 1) % rows;
    const svd::PlaneRotation r = svd::make_rotation(dist(rng), dist(rng));
    return {static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(q), r.c, r.s};
}

// Batches applied strip by strip give the bits of applying every rotation to whole rows at once.
TEST(SvdRotationLogTest, BatchedApplicationEqualsImmediateApplicationBitForBit) {
    std::mt19937_64 rng(3);
    std::normal_distribution<double> dist;
    for (std::size_t width : {1, 5, 16, 17, 40}) {
        const std::size_t rows = 9;
        WorkMatrix a = WorkMatrix::uninitialized(rows, width);
        for (double& v : a.span()) v = dist(rng);
        WorkMatrix want = WorkMatrix::uninitialized(rows, width);
        std::copy(a.span().begin(), a.span().end(), want.span().begin());
        std::vector<sabrik::RowRotation> entries(12);
        svd::RotationLog log(a.data(), rows, width, entries);
        for (int k = 0; k < 100; ++k) {
            const sabrik::RowRotation r = random_row_rotation(rng, rows);
            log.reserve(1);
            log.push(r.p, r.q, r.c, r.s);
            // row_p ← c·row_p + s·row_q, row_q ← c·row_q − s·row_p.
            rotate_pair(want.row(r.p), want.row(r.q), width, r.c, -r.s);
        }
        log.flush();
        SCOPED_TRACE(width);
        testing::expect_same_bits(a.span(), want.span());
    }
}

// Rotations applied ahead in small chunks, only up to the limit the caller names, and rotations
// taken back after that limit: the factor gets the bits of applying every rotation that was kept,
// in order, to whole rows at once. A chunk that would pass the limit waits, so the taken-back
// rotations never reach the factor.
TEST(SvdRotationLogTest, RotationsAppliedAheadUpToALimitAndThenTakenBackGiveTheBitsOfImmediateApplication) {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> dist;
    for (std::size_t width : {2, 9, 16, 33, 64}) {
        const std::size_t rows = width < 4 ? 4 : width;
        WorkMatrix a = WorkMatrix::uninitialized(rows, width);
        for (double& v : a.span()) v = dist(rng);
        WorkMatrix want = WorkMatrix::uninitialized(rows, width);
        std::copy(a.span().begin(), a.span().end(), want.span().begin());
        std::vector<sabrik::RowRotation> entries(3 * rows);
        svd::RotationLog log(a.data(), rows, width, entries);
        ASSERT_TRUE(log.applies_ahead());
        std::uniform_int_distribution<std::size_t> length(1, rows);
        std::size_t applied_ahead = 0;
        for (int sweep = 0; sweep < 40; ++sweep) {
            // A "sweep": reserve, mark, apply ahead beside each recorded rotation, maybe take back.
            const std::size_t count = length(rng);
            log.reserve(count);
            const std::size_t limit = log.size();
            std::vector<sabrik::RowRotation> kept;
            for (std::size_t k = 0; k < count; ++k) {
                log.apply_ahead(limit);
                ASSERT_LE(log.applied(), limit);
                const sabrik::RowRotation r = random_row_rotation(rng, rows);
                log.push(r.p, r.q, r.c, r.s);
                kept.push_back(r);
            }
            applied_ahead = std::max(applied_ahead, log.applied());
            if (sweep % 3 == 2) {
                log.rewind(limit);
                continue;
            }
            for (const sabrik::RowRotation& r : kept) rotate_pair(want.row(r.p), want.row(r.q), width, r.c, -r.s);
        }
        log.flush();
        EXPECT_EQ(log.applied(), 0u);
        EXPECT_GT(applied_ahead, 0u);
        SCOPED_TRACE(width);
        testing::expect_same_bits(a.span(), want.span());
    }
}

// A factor whose rows lie `stride` entries apart (padded rows) gets the bits of the same factor
// without padding, and the entries between its rows stay as they were.
TEST(SvdRotationLogTest, PaddedRowsGetTheBitsOfUnpaddedRowsAndKeepTheirPadding) {
    std::mt19937_64 rng(9);
    std::normal_distribution<double> dist;
    for (std::size_t width : {1, 7, 32, 33, 64, 100}) {
        const std::size_t rows = 10, stride = width + 24;
        WorkMatrix want = WorkMatrix::uninitialized(rows, width);
        for (double& v : want.span()) v = dist(rng);
        std::vector<double> padded(rows * stride, -7.25);
        for (std::size_t i = 0; i < rows; ++i) std::copy(want.row(i), want.row(i) + width, padded.data() + i * stride);
        std::vector<sabrik::RowRotation> entries(16);
        svd::RotationLog log(padded.data(), rows, width, stride, entries);
        for (int k = 0; k < 120; ++k) {
            // Mostly the chains of a sweep, (i, i+1), every fourth rotation of any two rows.
            sabrik::RowRotation r = random_row_rotation(rng, rows);
            if (k % 4 != 0) {
                r.p = static_cast<std::uint32_t>(static_cast<std::size_t>(k) % (rows - 1));
                r.q = r.p + 1;
            }
            log.reserve(1);
            log.push(r.p, r.q, r.c, r.s);
            rotate_pair(want.row(r.p), want.row(r.q), width, r.c, -r.s);
        }
        log.flush();
        SCOPED_TRACE(width);
        for (std::size_t i = 0; i < rows; ++i) {
            testing::expect_same_bits(std::span<const double>(padded.data() + i * stride, width),
                                      std::span<const double>(want.row(i), width));
            for (std::size_t j = width; j < stride && i + 1 < rows; ++j) EXPECT_EQ(padded[i * stride + j], -7.25);
        }
    }
}

// The logs of two factors flushed on two threads at once (`Rotations` with an executor of 2 or 4
// threads, through reserve as the iteration calls it and at the end) give the bits of applying
// every rotation to whole rows on the calling thread; the rotations come in sweep-like chains and
// in scattered pairs.
TEST(SvdRotationLogTest, PairedFlushesEqualImmediateApplicationBitForBitOnAnyThreadCount) {
    parvex::Executor two = parvex_test::make_executor(1, "svd-flush2", 8192, 128, 2);
    parvex::Executor four = parvex_test::make_executor(3, "svd-flush4", 8192, 128, 4);
    std::mt19937_64 rng(5);
    std::normal_distribution<double> dist;
    struct Factor {
        std::size_t rows, width;
    };
    for (const auto& [f, g] : {std::pair{Factor{11, 1}, Factor{5, 3}}, std::pair{Factor{11, 70}, Factor{9, 131}}}) {
        const auto random_factor = [&](const Factor& x) {
            WorkMatrix m = WorkMatrix::uninitialized(x.rows, x.width);
            for (double& v : m.span()) v = dist(rng);
            return m;
        };
        const WorkMatrix start_f = random_factor(f), start_g = random_factor(g);
        const auto random_sequence = [&](std::size_t rows) {
            std::vector<sabrik::RowRotation> seq;
            std::uniform_int_distribution<std::size_t> row(0, rows - 1);
            for (int k = 0; k < 150; ++k) {
                std::size_t p = row(rng), q = row(rng);
                if (k % 3 != 0) {
                    p = static_cast<std::size_t>(k) % (rows - 1);
                    q = p + 1;
                }
                if (q == p) q = (p + 1) % rows;
                const svd::PlaneRotation r = svd::make_rotation(dist(rng), dist(rng));
                seq.push_back({static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(q), r.c, r.s});
            }
            return seq;
        };
        const std::vector<sabrik::RowRotation> seq_f = random_sequence(f.rows), seq_g = random_sequence(g.rows);
        const auto immediately = [](const WorkMatrix& start, const std::vector<sabrik::RowRotation>& seq) {
            WorkMatrix m = WorkMatrix::padded_copy(start, start.cols());
            for (const sabrik::RowRotation& r : seq) rotate_pair(m.row(r.p), m.row(r.q), m.cols(), r.c, -r.s);
            return m;
        };
        const WorkMatrix want_f = immediately(start_f, seq_f), want_g = immediately(start_g, seq_g);
        for (parvex::Executor* executor : {&two, &four}) {
            SCOPED_TRACE(::testing::Message() << f.width << " and " << g.width << " wide, threads "
                                              << executor->region_threads());
            WorkMatrix a = WorkMatrix::padded_copy(start_f, f.width), b = WorkMatrix::padded_copy(start_g, g.width);
            std::vector<sabrik::RowRotation> ea(64), eb(64);
            svd::RotationLog la(a.data(), f.rows, f.width, ea), lb(b.data(), g.rows, g.width, eb);
            const svd::Rotations rot{&la, &lb, executor};
            for (std::size_t k = 0; k < seq_f.size(); ++k) {
                rot.reserve(1);
                rot.of_rows(seq_f[k].p, seq_f[k].q, seq_f[k].c, seq_f[k].s);
                rot.of_columns(seq_g[k].p, seq_g[k].q, seq_g[k].c, seq_g[k].s);
            }
            rot.flush();
            testing::expect_same_bits(a.span(), want_f.span());
            testing::expect_same_bits(b.span(), want_g.span());
        }
    }
}

// ---- small cases, exact ---------------------------------------------------------------------

Svd decompose(const Matrix& a) {
    auto r = singular_value_decomposition(a.view());
    if (r) return std::move(*r);
    // The fatal assertions of GoogleTest return without a value and cannot be used in a function
    // that returns one. The failure is recorded instead and an empty decomposition is handed back,
    // so the calling test carries on.
    ADD_FAILURE() << r.error().display();
    return Svd{expect(Array<double, 2>::zeros({0, 0}), "empty"), zeros_vector<double>(0),
               expect(Array<double, 2>::zeros({0, 0}), "empty")};
}

TEST(SvdTest, OneByOneCarriesTheSignInU) {
    // −3 = (−1) · 3 · 1: singular values are never negative, and the sign goes to U while Vᵀ stays
    // positive.
    const Svd r = decompose(Matrix{{-3}});
    EXPECT_EQ(testing::to_vector(r.s), std::vector<double>{3.0});
    EXPECT_EQ(testing::to_matrix(r.u).values, std::vector<double>{-1.0});
    EXPECT_EQ(testing::to_matrix(r.vt).values, std::vector<double>{1.0});
    const auto s = singular_values(Matrix{{-3}}.view());
    ASSERT_TRUE(s);
    EXPECT_EQ(testing::to_vector(*s), std::vector<double>{3.0});
}

TEST(SvdTest, DiagonalInputIsSortedWithTheNegativeSignInU) {
    const Svd r = decompose(Matrix{{1, 0, 0}, {0, -4, 0}, {0, 0, 2}});
    EXPECT_EQ(testing::to_vector(r.s), (std::vector<double>{4, 2, 1}));
    // The values 4, 2, 1 come from diagonal positions 1, 2, 0, so the columns of U and the rows of
    // Vᵀ follow that order. Column 0 of U is (0, −1, 0), which restores −4 at (1, 1). The vectors
    // compare by value, so a zero of either sign is accepted.
    const Matrix u_want{{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}};
    const Matrix vt_want{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
    EXPECT_EQ(testing::to_matrix(r.u).values, u_want.values);
    EXPECT_EQ(testing::to_matrix(r.vt).values, vt_want.values);
}

// Orders on both sides of the small-order working storage (signs, order, bands and logs on the
// stack up to 64 values, on the heap beyond): a diagonal matrix with repeated magnitudes of both
// signs comes back with the stable non-increasing order, each negative sign in U (in Vt when the
// matrix is wide and oriented transposed) and unit vectors everywhere else, exactly.
TEST(SvdTest, DiagonalInputAcrossTheSmallOrderStorageIsSortedStablyWithItsSigns) {
    const std::pair<std::size_t, std::size_t> shapes[] = {{63, 63},   {64, 64}, {65, 65}, {66, 66},
                                                          {130, 130}, {65, 67}, {67, 65}, {64, 90}};
    for (const auto& [m, n] : shapes) {
        SCOPED_TRACE(::testing::Message() << m << "x" << n);
        const std::size_t k = std::min(m, n);
        Matrix a(m, n);
        std::vector<double> diag(k);
        for (std::size_t i = 0; i < k; ++i) {
            diag[i] = (i % 3 == 1 ? -1.0 : 1.0) * static_cast<double>(1 + (i * 5) % 7);
            a(i, i) = diag[i];
        }
        std::vector<std::size_t> order(k);
        for (std::size_t i = 0; i < k; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t x, std::size_t y) { return std::fabs(diag[x]) > std::fabs(diag[y]); });
        const Svd r = decompose(a);
        const std::vector<double> s = testing::to_vector(r.s);
        const Matrix u = testing::to_matrix(r.u), vt = testing::to_matrix(r.vt);
        ASSERT_EQ(s.size(), k);
        ASSERT_EQ(u.rows, m);
        ASSERT_EQ(vt.cols, n);
        // A wide matrix is decomposed as its transpose, so its signs land in Vt.
        const bool signs_in_u = m >= n;
        for (std::size_t j = 0; j < k; ++j) {
            const std::size_t i = order[j];
            EXPECT_EQ(s[j], std::fabs(diag[i])) << "value " << j;
            const double sign = diag[i] < 0.0 ? -1.0 : 1.0;
            for (std::size_t r_ = 0; r_ < m; ++r_)
                EXPECT_EQ(u(r_, j), r_ == i ? (signs_in_u ? sign : 1.0) : 0.0) << "U " << r_ << ", " << j;
            for (std::size_t c = 0; c < n; ++c)
                EXPECT_EQ(vt(j, c), c == i ? (signs_in_u ? 1.0 : sign) : 0.0) << "Vt " << j << ", " << c;
        }
        const auto values = singular_values(a.view());
        ASSERT_TRUE(values);
        EXPECT_EQ(testing::to_vector(*values), s);
    }
}

TEST(SvdTest, EqualValuesKeepTheirOrder) {
    const Matrix eye{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const Svd r = decompose(eye);
    EXPECT_EQ(testing::to_vector(r.s), (std::vector<double>{1, 1, 1}));
    // Swapping equal values would still give a valid decomposition but would permute the factors,
    // so the exact comparison shows that ties are not reordered.
    EXPECT_EQ(testing::to_matrix(r.u).values, eye.values);
    EXPECT_EQ(testing::to_matrix(r.vt).values, eye.values);
}

TEST(SvdTest, ZeroMatrixGivesZeroValuesAndOrthonormalFactors) {
    const Svd r = decompose(Matrix(4, 3));
    EXPECT_EQ(testing::to_vector(r.s), (std::vector<double>{0, 0, 0}));
    // A zero matrix does not determine its singular vectors, so only their orthonormality can be
    // asked for, not particular entries.
    EXPECT_LT(testing::orthogonality_error(testing::to_matrix(r.u)), 1.0);
    EXPECT_LT(testing::orthogonality_error(testing::to_matrix(r.vt)), 1.0);
}

TEST(SvdTest, ShapesOfWideAndTallResults) {
    std::mt19937_64 rng(1);
    // The factors are thin: for an m×n input the inner dimension is min(m, n), here 3 in both
    // shapes.
    const Svd wide = decompose(testing::random_matrix(3, 5, rng));
    EXPECT_EQ(wide.u.shape(), (std::array<std::size_t, 2>{3, 3}));
    EXPECT_EQ(wide.s.shape()[0], 3u);
    EXPECT_EQ(wide.vt.shape(), (std::array<std::size_t, 2>{3, 5}));
    const Svd tall = decompose(testing::random_matrix(5, 3, rng));
    EXPECT_EQ(tall.u.shape(), (std::array<std::size_t, 2>{5, 3}));
    EXPECT_EQ(tall.vt.shape(), (std::array<std::size_t, 2>{3, 3}));
    // This entry point returns V itself and not Vᵀ, so the 3×5 input gives 5×3; it is thin as
    // well.
    const auto full = svd_full(testing::random_matrix(3, 5, rng).view());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->v.shape(), (std::array<std::size_t, 2>{5, 3}));
}

// ---- refusals -------------------------------------------------------------------------------

TEST(SvdTest, RefusesEmptyAndNonFiniteInputWithExactTexts) {
    struct Case {
        Matrix a;
        std::string text;
    };
    Matrix with_inf{{1, 2}, {3, 4}};
    // One bad entry in a position other than the first is enough for refusal; the NaN case puts it
    // in the very last entry.
    with_inf(1, 0) = -INFINITY;
    Matrix with_nan{{1, 2, 3}};
    with_nan(0, 2) = NAN;
    // In the shape errors the right-hand side is the input's shape with each zero replaced by one,
    // so [2, 0] is set against [2, 1].
    const Case cases[] = {
        {Matrix(0, 3), "Shape mismatch: lhs [0, 3], rhs [1, 3]"},
        {Matrix(2, 0), "Shape mismatch: lhs [2, 0], rhs [2, 1]"},
        {Matrix(0, 0), "Shape mismatch: lhs [0, 0], rhs [1, 1]"},
        {with_inf, "Storage error: SVD input contains a non-finite value"},
        {with_nan, "Storage error: SVD input contains a non-finite value"},
    };
    for (const Case& c : cases) {
        const auto full = singular_value_decomposition(c.a.view());
        // The result must be known to hold an error before error() is read, hence the fatal
        // assertion. Both roads have to refuse with the same text.
        ASSERT_FALSE(full);
        EXPECT_EQ(full.error().display(), c.text);
        const auto values = singular_values(c.a.view());
        ASSERT_FALSE(values);
        EXPECT_EQ(values.error().display(), c.text);
    }
}

// Entries near the top of the range are scaled down by the gate; a largest value beyond the
// range is refused on the way back, small values come back at their own magnitude.
TEST(SvdTest, ScaledMatricesComeBackAtTheirMagnitudeOrAreRefused) {
    // Every entry is finite, so the input check lets it through. A 2×2 matrix filled with x has
    // the largest singular value 2x, which here exceeds the largest double of about 1.8e308.
    const Matrix too_big{{1.7e308, 1.7e308}, {1.7e308, 1.7e308}};  // σ₁ = 3.4e308
    for (bool full : {true, false}) {
        const std::string text = full ? testing::error_text(singular_value_decomposition(too_big.view()))
                                      : testing::error_text(singular_values(too_big.view()));
        EXPECT_EQ(text, "Arithmetic overflow in layout calculations: singular value exceeds the scalar range");
    }
    for (double scale : {1e-300, 1e300, 1e308}) {
        // The unit matrix has singular values of about 0.671 and 0.224, so even at scale 1e308 the
        // largest is 6.7e307 and fits.
        const Matrix a{{0.3 * scale, 0}, {0.4 * scale, 0.5 * scale}};
        SCOPED_TRACE(scale);
        const Svd r = decompose(a);
        const Matrix unit{{0.3, 0}, {0.4, 0.5}};
        const Svd want = decompose(unit);
        // Dividing by the scale brings the result back to the unit problem, so one tolerance
        // serves all three magnitudes.
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_NEAR(testing::to_vector(r.s)[i] / scale, testing::to_vector(want.s)[i], 16 * testing::EPS);
        const auto values = singular_values(a.view());
        ASSERT_TRUE(values);
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_NEAR(testing::to_vector(*values)[i] / scale, testing::to_vector(want.s)[i], 16 * testing::EPS);
    }
}

// ---- the iteration ----------------------------------------------------------------------------

TEST(SvdBidiagonalQrTest, SpendingTheBudgetIsAConvergenceFailure) {
    // The superdiagonal has five entries, and the sixth slot of e is a zero that makes both bands
    // equally long.
    std::vector<double> d{1, 2, 3, 4, 5, 6}, e{1, 1, 1, 1, 1, 0};
    const Status st = svd::bidiagonal_qr(d, e, {}, {.budget = 3});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().display(), "Storage error: bidiagonal SVD QR failed to converge");
    // Fresh bands are needed because the iteration works in place and the failed run may have left
    // them half reduced. The same numbers converge under the default budget, so the failure above
    // comes from the budget alone.
    std::vector<double> d2{1, 2, 3, 4, 5, 6}, e2{1, 1, 1, 1, 1, 0};
    EXPECT_TRUE(svd::bidiagonal_qr(d2, e2, {}));
}

// The convergence test beside the sweep (a cancelled sweep taken back) or before it: the same bits
// for the values and for every rotation of U and V, on bidiagonals where the test cancels sweeps
// (graded ones: splits inside the block and zero-shift sweeps; negligible diagonal entries inside
// and at the ends of blocks: chases) and where it does not.
TEST(SvdBidiagonalQrTest, TestingBesideTheSweepGivesTheBitsOfTestingFirst) {
    std::mt19937_64 rng(31);
    std::normal_distribution<double> dist;
    for (std::size_t n : {3, 5, 12, 40}) {
        for (int kind = 0; kind < 5; ++kind) {
            std::vector<double> d(n), e(n, 0.0);
            for (std::size_t i = 0; i < n; ++i) {
                const double grade =
                    kind == 0 || kind >= 3 ? 1.0 : std::pow(10.0, -(kind == 1 ? 6.0 : 25.0) * static_cast<double>(i));
                d[i] = dist(rng) * grade;
                if (i + 1 < n) e[i] = dist(rng) * grade * (kind == 2 ? 1e-3 : 1.0);
            }
            if (kind == 3)
                for (std::size_t i = 1; i < n; i += 4) d[i] = i % 8 == 1 ? 0.0 : 1e-20 * d[i];
            if (kind == 4) {
                d[0] = 1e-19;
                d[n - 1] = 0.0;
                d[n / 2] = -1e-18;
            }
            std::vector<double> results[2];
            for (bool beside : {true, false}) {
                std::vector<double> dd = d, ee = e;
                WorkMatrix ut = WorkMatrix::identity(n), vt = WorkMatrix::identity(n);
                std::vector<sabrik::RowRotation> ue(2 * n), ve(2 * n);
                svd::RotationLog ul(ut.data(), n, n, ue), vl(vt.data(), n, n, ve);
                ASSERT_TRUE(svd::bidiagonal_qr(dd, ee, {&ul, &vl}, {.test_beside_sweep = beside}));
                ul.flush();
                vl.flush();
                std::vector<double>& r = results[beside ? 0 : 1];
                r = dd;
                r.insert(r.end(), ut.span().begin(), ut.span().end());
                r.insert(r.end(), vt.span().begin(), vt.span().end());
            }
            SCOPED_TRACE(::testing::Message() << "n " << n << " kind " << kind);
            testing::expect_same_bits(results[0], results[1]);
        }
    }
}

// Singular values of an upper bidiagonal given by its bands, through the full road.
Matrix bidiagonal_matrix(const std::vector<double>& d, const std::vector<double>& e) {
    Matrix b(d.size(), d.size());
    for (std::size_t i = 0; i < d.size(); ++i) {
        b(i, i) = d[i];
        // The last entry of e has no column to go to and is ignored.
        if (i + 1 < d.size()) b(i, i + 1) = e[i];
    }
    return b;
}

void expect_valid_decomposition(const Matrix& a, const Svd& r, double bound) {
    const Matrix u = testing::to_matrix(r.u), vt = testing::to_matrix(r.vt);
    const std::vector<double> s = testing::to_vector(r.s);
    // U·diag(s) needs no matrix product: column j of the copy is multiplied by s[j].
    Matrix us = u;
    for (std::size_t i = 0; i < us.rows; ++i)
        for (std::size_t j = 0; j < us.cols; ++j) us(i, j) *= s[j];
    EXPECT_LT(testing::reconstruction_error(a, testing::multiply(us, vt)), bound);
    EXPECT_LT(testing::orthogonality_error(u), bound);
    // Vᵀ has orthonormal rows, and for a wide input it is not square. It is transposed so that the
    // check sees orthonormal columns, as it does with U.
    EXPECT_LT(testing::orthogonality_error(testing::transpose(vt)), bound);
    for (std::size_t j = 0; j < s.size(); ++j) {
        EXPECT_GE(s[j], 0.0);
        if (j > 0) {
            // Equal neighbours are allowed; only an increase breaks the descending order.
            EXPECT_LE(s[j], s[j - 1]);
        }
    }
}

// A zero in the middle of the diagonal is chased out along its row: the zero becomes an exact
// singular value and the rest converge.
TEST(SvdBidiagonalQrTest, MidDiagonalZeroIsChasedOut) {
    // d[2] = 0 makes the matrix singular while its row still holds the superdiagonal entry 2,
    // which the iteration has to remove before the problem can split there.
    const Matrix b = bidiagonal_matrix({2, 1, 0, 3, 1.5}, {1, 0.5, 2, 0.25, 0});
    const Svd r = decompose(b);
    expect_valid_decomposition(b, r, 10.0);
    // The values are sorted in descending order, so the zero stands last. It must be exactly zero,
    // not just small.
    EXPECT_EQ(testing::to_vector(r.s).back(), 0.0);
    const auto values = singular_values(b.view());
    ASSERT_TRUE(values);
    EXPECT_EQ(testing::to_vector(*values).back(), 0.0);
}

TEST(SvdBidiagonalQrTest, LastDiagonalZeroIsChasedOut) {
    // Here the last row is entirely zero, but the entry 2 above the zero diagonal still couples
    // the last column to the rest.
    const Matrix b = bidiagonal_matrix({2, 1, 4, 0}, {1, 0.5, 2, 0});
    const Svd r = decompose(b);
    expect_valid_decomposition(b, r, 10.0);
    EXPECT_EQ(testing::to_vector(r.s).back(), 0.0);
}

// ---- A = U·diag(s)·Vᵀ on matrices of many kinds ---------------------------------------------

Matrix graded(std::size_t r, std::size_t c, std::mt19937_64& rng) {
    // The factor falls from 1 at the top left towards 1e-20 at the bottom right. For 20×7 the last
    // entry gets 10^(−20 · 25 / 27), about 3e-19.
    Matrix a = testing::random_matrix(r, c, rng);
    for (std::size_t i = 0; i < r; ++i)
        for (std::size_t j = 0; j < c; ++j)
            a(i, j) *= std::pow(10.0, -20.0 * static_cast<double>(i + j) / static_cast<double>(r + c));
    return a;
}

Matrix rank_deficient(std::size_t r, std::size_t c, std::mt19937_64& rng) {
    // The rank is half the smaller dimension but at least 1: 8×8 gets rank 4 and 5×3 gets rank 1,
    // while 1×1 stays at full rank.
    const std::size_t rank = std::max<std::size_t>(1, std::min(r, c) / 2);
    return testing::multiply(testing::random_matrix(r, rank, rng), testing::random_matrix(rank, c, rng));
}

Matrix scaled(Matrix a, double largest) {
    double big = 0.0;
    for (double v : a.values) big = std::max(big, std::fabs(v));
    // Dividing before multiplying keeps the intermediate value at magnitude 1 or below, so it
    // cannot overflow for a large target. The input needs at least one non-zero entry, or big
    // would be zero.
    for (double& v : a.values) v = v / big * largest;
    return a;
}

TEST(SvdTest, DecomposesMatricesOfEveryKindAndShape) {
    std::mt19937_64 rng(7);
    const std::pair<std::size_t, std::size_t> shapes[] = {{1, 1}, {1, 4},   {4, 1},  {2, 2},  {3, 5},   {5, 3},
                                                          {8, 8}, {16, 16}, {20, 7}, {7, 20}, {40, 40}, {33, 65}};
    for (const auto& [m, n] : shapes) {
        // The last kind divides 1.7e308 by the larger dimension because the largest singular value
        // can reach √(m·n) times the largest entry. That product stays at or below 1.7e308, so the
        // result remains representable and is not refused.
        const Matrix kinds[] = {testing::random_matrix(m, n, rng), graded(m, n, rng), rank_deficient(m, n, rng),
                                scaled(testing::random_matrix(m, n, rng), 1e-300),
                                scaled(testing::random_matrix(m, n, rng), 1.7e308 / std::max(m, n))};
        for (std::size_t k = 0; k < std::size(kinds); ++k) {
            SCOPED_TRACE(::testing::Message() << m << "x" << n << " kind " << k);
            const Svd r = decompose(kinds[k]);
            expect_valid_decomposition(kinds[k], r, 20.0);
            // The values road agrees with the full road to the accuracy of the larger values.
            const auto values = singular_values(kinds[k].view());
            ASSERT_TRUE(values);
            const std::vector<double> s = testing::to_vector(r.s), v = testing::to_vector(*values);
            // The tolerance is tied to the largest value s[0], so for graded inputs the tiny
            // trailing values of the two roads may differ relatively by much more.
            for (std::size_t j = 0; j < s.size(); ++j)
                EXPECT_NEAR(v[j], s[j], 64 * std::max(m, n) * testing::EPS * s[0]);
        }
    }
}

}  // namespace
}  // namespace ruva::linalg

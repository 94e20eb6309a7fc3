// Householder reflectors: the sign rule, the exact prescaling at the ends of the range, and the
// left and right applications against the dense product (I − τ·v·vᵀ)·A.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "matrix_helpers.hpp"
#include "ruva/linalg/householder.hpp"
#include "ruva/linalg/householder_sequence.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {
namespace {

using testing::Matrix;

// H·x computed densely from the reflector: x − τ·v·(vᵀx).
std::vector<double> reflect(const HouseholderReflector& h, const std::vector<double>& x) {
    double d = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) d += h.v[i] * x[i];
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = x[i] - h.tau * h.v[i] * d;
    return out;
}

struct MapCase {
    std::vector<double> x;
    double image;  // the first entry of H·x; the others vanish
};

TEST(HouseholderTest, MapsOntoTheFirstAxisWithTheSignRule) {
    const double big = 1e300, tiny = 1e-300;
    const MapCase cases[] = {
        {{3, 4}, -5},
        {{-3, 4}, 5},
        {{0, 1}, -1},  // x₀ = 0 takes h = −√s
        {{-0.0, 1}, -1},
        {{2, 3, 6}, -7},
        {{big, big}, -std::sqrt(2.0) * big},     // no overflow in the sum of squares
        {{tiny, tiny}, -std::sqrt(2.0) * tiny},  // no underflow either
        {{5e-320, 1.2e-319}, -1.3e-319},         // subnormal entries are scaled exactly
    };
    for (const MapCase& c : cases) {
        std::vector<double> v = c.x;
        const auto h = make_householder(v);
        ASSERT_TRUE(h) << c.x[0];
        EXPECT_NEAR(h->beta, c.image, std::fabs(c.image) * 4e-16) << c.x[0];
        const std::vector<double> image = reflect(*h, c.x);
        EXPECT_NEAR(image[0], c.image, std::fabs(c.image) * 1e-15) << c.x[0];
        for (std::size_t i = 1; i < image.size(); ++i) EXPECT_NEAR(image[i], 0.0, std::fabs(c.image) * 1e-15);
    }
}

TEST(HouseholderTest, NoReflectorWhenTheTailIsZero) {
    for (std::vector<double> x : {std::vector<double>{}, {7}, {7, 0, -0.0}, {0, 0}}) {
        const std::vector<double> before = x;
        EXPECT_FALSE(make_householder(x)) << x.size();
        EXPECT_EQ(x, before);
    }
    std::vector<double> with_nan{1, NAN};
    EXPECT_TRUE(make_householder(with_nan)) << "a NaN in the tail is not zero";
}

// Dense reference of the block application: every column c of the block becomes c − τ·v·(vᵀc).
Matrix reflect_rows(const HouseholderReflector& h, const Matrix& a, std::size_t r0, std::size_t c0, std::size_t c1) {
    Matrix out = a;
    for (std::size_t j = c0; j < c1; ++j) {
        std::vector<double> col(h.v.size());
        for (std::size_t i = 0; i < col.size(); ++i) col[i] = a(r0 + i, j);
        const std::vector<double> r = reflect(h, col);
        for (std::size_t i = 0; i < col.size(); ++i) out(r0 + i, j) = r[i];
    }
    return out;
}

TEST(HouseholderTest, LeftAndRightApplicationsTouchOnlyTheirBlock) {
    std::mt19937_64 rng(11);
    const Matrix a = testing::random_matrix(6, 5, rng);
    std::vector<double> x{a(2, 1), a(3, 1), a(4, 1), a(5, 1)};
    const auto h = make_householder(x);
    ASSERT_TRUE(h);

    WorkMatrix left = WorkMatrix::copy_of(a.view());
    std::vector<double> scratch;
    apply_householder_left(*h, left, 2, 1, 4, scratch);
    const Matrix want = reflect_rows(*h, a, 2, 1, 4);
    for (std::size_t i = 0; i < 6; ++i)
        for (std::size_t j = 0; j < 5; ++j) EXPECT_NEAR(left(i, j), want(i, j), 1e-14) << i << "," << j;
    EXPECT_NEAR(left(2, 1), h->beta, 1e-14) << "its own source column maps onto beta·e₁";
    for (std::size_t i = 3; i < 6; ++i) EXPECT_NEAR(left(i, 1), 0.0, 1e-15);

    // From the right on rows 1..4, columns 1..4: row segments times H, i.e. (H·segmentᵀ)ᵀ.
    WorkMatrix right = WorkMatrix::copy_of(a.view());
    apply_householder_right(*h, right, 1, 5, 1);
    for (std::size_t i = 0; i < 6; ++i) {
        std::vector<double> seg{a(i, 1), a(i, 2), a(i, 3), a(i, 4)};
        const std::vector<double> r = reflect(*h, seg);
        for (std::size_t j = 0; j < 5; ++j) {
            const bool inside = i >= 1 && i < 5 && j >= 1;
            EXPECT_NEAR(right(i, j), inside ? r[j - 1] : a(i, j), 1e-14) << i << "," << j;
        }
    }
}

// The blocked sequence against apply_householder_right step by step and row by row, bit for bit:
// blockings that cut rows and steps anywhere (groups of one step, blocks of one row), both row
// starts, both column offsets, steps without a reflector (alone, in a row, first and last), and a
// row range inside the matrix whose other rows stay untouched.
TEST(HouseholderTest, RightSequenceMatchesTheStepByStepApplication) {
    std::mt19937_64 rng(21);
    std::normal_distribution<double> dist;
    const std::size_t rows = 23, cols = 40, r_begin = 2, r_end = 21;
    for (std::size_t offset : {0, 1}) {
        const std::size_t count = cols - offset - 1;  // step k: columns offset+k..cols−1
        std::vector<std::vector<double>> vs(count);
        std::vector<HouseholderReflector> steps(count, HouseholderReflector{{}, 0.0, 0.0});
        for (std::size_t k = 0; k < count; ++k) {
            if (k == 0 || k == 5 || k == 6 || k == 17 || k + 1 == count) continue;  // no reflector
            vs[k].resize(cols - offset - k);
            for (double& x : vs[k]) x = dist(rng);
            steps[k] = HouseholderReflector{vs[k], 2.0 / (1.0 + static_cast<double>(k)), 0.0};
        }
        for (RowStart start : {RowStart::AllSteps, RowStart::Staggered}) {
            Matrix a = testing::random_matrix(rows, cols, rng);
            WorkMatrix want = WorkMatrix::copy_of(a.view());
            for (std::size_t r = r_begin; r < r_end; ++r)
                for (std::size_t k = start == RowStart::Staggered ? r - r_begin : 0; k < count; ++k)
                    if (!steps[k].v.empty()) apply_householder_right(steps[k], want, r, r + 1, offset + k);
            for (RowBlocking blocking : {RowBlocking{1, 1}, RowBlocking{3, 2}, RowBlocking{4, 5}, RowBlocking{64, 100},
                                         default_row_blocking(cols)}) {
                WorkMatrix got = WorkMatrix::copy_of(a.view());
                apply_householder_right_sequence(got, r_begin, r_end, steps, offset, start, blocking,
                                                 sabrik::kernels().f64);
                SCOPED_TRACE("offset " + std::to_string(offset) + (start == RowStart::Staggered ? " staggered" : "") +
                             " blocking " + std::to_string(blocking.rows) + "x" + std::to_string(blocking.reflectors));
                testing::expect_same_bits(got.span(), want.span());
            }
        }
    }
}

}  // namespace
}  // namespace ruva::linalg

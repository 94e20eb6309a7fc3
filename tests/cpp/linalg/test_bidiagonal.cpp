// Bidiagonalization: the refusals, the documented small cases, A = U·B·Vᵀ with orthogonal factors
// and exactly zero off-band entries on matrices of many kinds, the values-only form against the
// accumulating one, and the reflector queue against the full-length application it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../parvex/executor_support.hpp"
#include "factor_checks.hpp"
#include "matrix_helpers.hpp"
#include "ruva/linalg/bidiagonal.hpp"
#include "ruva/linalg/bidiagonal/reflector_queue.hpp"
#include "ruva/linalg/scaling.hpp"
#include "sabrik/kernel_form.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {
namespace {

using testing::Matrix;

// ---- refusals and small cases ---------------------------------------------------------------

TEST(BidiagonalTest, WideMatricesAreRefusedByBothForms) {
    const Matrix a(3, 5);
    const ArrayError want = ShapeMismatch{{3, 5}, {5, 5}};
    const auto full = reduce_to_bidiagonal(a.view());
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), want);
    const auto bands = reduce_to_bidiagonal_colmajor(a.view());
    ASSERT_FALSE(bands);
    EXPECT_EQ(bands.error(), want);
    EXPECT_EQ(full.error().display(), "Shape mismatch: lhs [3, 5], rhs [5, 5]");
}

TEST(BidiagonalTest, NonFiniteInputIsRefused) {
    for (double bad : {NAN, INFINITY, -INFINITY}) {
        Matrix a{{1, 2}, {3, 4}, {5, 6}};
        a(2, 1) = bad;
        const auto r = reduce_to_bidiagonal(a.view());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "Storage error: bidiagonalization input contains a non-finite value");
    }
}

TEST(BidiagonalTest, NoColumnsGivesIdentityAndEmptyFactors) {
    const Matrix a(4, 0);
    const auto r = reduce_to_bidiagonal(a.view());
    ASSERT_TRUE(r) << testing::error_text(r);
    const Matrix u = testing::to_matrix(r->u);
    EXPECT_EQ(u.rows, 4u);
    EXPECT_EQ(u.cols, 4u);
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(u(i, j), i == j ? 1.0 : 0.0);
    EXPECT_EQ(r->b.shape(), (std::array<std::size_t, 2>{4, 0}));
    EXPECT_EQ(r->v.shape(), (std::array<std::size_t, 2>{0, 0}));
    const auto bands = reduce_to_bidiagonal_colmajor(a.view());
    ASSERT_TRUE(bands);
    EXPECT_EQ(bands->d.size(), 0u);
    EXPECT_EQ(bands->e.size(), 0u);
}

// Inputs that need no reflector at all come back unchanged, signs included, with identity factors.
TEST(BidiagonalTest, AlreadyBidiagonalInputIsKeptWithItsSigns) {
    const Matrix cases[] = {
        {{-2}},
        {{-1, 2, 0}, {0, -3, -4}, {0, 0, 5}},
        {{2, -1, 0}, {0, 0, 7}, {0, 0, -3}, {0, 0, 0}},
    };
    for (const Matrix& a : cases) {
        const auto r = reduce_to_bidiagonal(a.view());
        ASSERT_TRUE(r) << testing::error_text(r);
        testing::expect_same_bits(testing::to_matrix(r->b).values, a.values);
        const Matrix u = testing::to_matrix(r->u), v = testing::to_matrix(r->v);
        for (std::size_t i = 0; i < u.rows; ++i)
            for (std::size_t j = 0; j < u.cols; ++j) EXPECT_EQ(u(i, j), i == j ? 1.0 : 0.0);
        for (std::size_t i = 0; i < v.rows; ++i)
            for (std::size_t j = 0; j < v.cols; ++j) EXPECT_EQ(v(i, j), i == j ? 1.0 : 0.0);

        const auto bands = reduce_to_bidiagonal_colmajor(a.view());
        ASSERT_TRUE(bands);
        for (std::size_t k = 0; k < a.cols; ++k) {
            EXPECT_EQ(bands->d[k], a(k, k));
            EXPECT_EQ(bands->e[k], k + 1 < a.cols ? a(k, k + 1) : 0.0);
        }
    }
}

// ---- the identity and its factors on matrices of many kinds ---------------------------------

struct Kind {
    const char* name;
    Matrix (*make)(std::size_t rows, std::size_t cols, std::mt19937_64& rng);
};

Matrix gaussian(std::size_t r, std::size_t c, std::mt19937_64& rng) { return testing::random_matrix(r, c, rng); }

// Rows and columns graded over twenty orders of magnitude.
Matrix graded(std::size_t r, std::size_t c, std::mt19937_64& rng) {
    Matrix a = testing::random_matrix(r, c, rng);
    for (std::size_t i = 0; i < r; ++i)
        for (std::size_t j = 0; j < c; ++j)
            a(i, j) *= std::pow(10.0, -20.0 * static_cast<double>(i + j) / static_cast<double>(r + c));
    return a;
}

// Rank min(r, c)/2 (at least 1).
Matrix rank_deficient(std::size_t r, std::size_t c, std::mt19937_64& rng) {
    const std::size_t rank = std::max<std::size_t>(1, std::min(r, c) / 2);
    return testing::multiply(testing::random_matrix(r, rank, rng), testing::random_matrix(rank, c, rng));
}

Matrix tiny(std::size_t r, std::size_t c, std::mt19937_64& rng) {
    Matrix a = testing::random_matrix(r, c, rng);
    for (double& v : a.values) v *= 1e-300;
    return a;
}

// Largest entry 1.7e308/max(r, c), so that B's entries (bounded by ‖A‖₂) stay finite.
Matrix huge(std::size_t r, std::size_t c, std::mt19937_64& rng) {
    Matrix a = testing::random_matrix(r, c, rng);
    const double big = testing::largest_magnitude(a);
    for (double& v : a.values) v = v / big * (1.7e308 / static_cast<double>(std::max(r, c)));
    return a;
}

const Kind KINDS[] = {
    {"gaussian", gaussian}, {"graded", graded}, {"rank-deficient", rank_deficient}, {"tiny", tiny}, {"huge", huge}};

struct Size {
    std::size_t rows, cols;
};
// Square and tall, below and above the 16-reflector queue and the 32-entry dot blocks.
const Size TALL_SIZES[] = {{1, 1}, {2, 1}, {2, 2}, {5, 3}, {6, 6}, {17, 17}, {40, 19}, {45, 45}, {70, 33}};

TEST(BidiagonalTest, ReproducesTheMatrixWithOrthogonalFactors) {
    std::mt19937_64 rng(11);
    for (const Kind& kind : KINDS) {
        for (const Size& s : TALL_SIZES) {
            const Matrix a = kind.make(s.rows, s.cols, rng);
            SCOPED_TRACE(::testing::Message() << kind.name << " " << s.rows << "x" << s.cols);
            const auto r = reduce_to_bidiagonal(a.view());
            ASSERT_TRUE(r) << testing::error_text(r);
            const Matrix u = testing::to_matrix(r->u), b = testing::to_matrix(r->b), v = testing::to_matrix(r->v);
            for (std::size_t i = 0; i < b.rows; ++i)
                for (std::size_t j = 0; j < b.cols; ++j)
                    if (j != i && j != i + 1) {
                        ASSERT_TRUE(testing::same_bits(b(i, j), 0.0)) << i << "," << j;
                    }
            const Matrix product = testing::multiply(testing::multiply(u, b), testing::transpose(v));
            EXPECT_LT(testing::reconstruction_error(a, product), 10.0);
            EXPECT_LT(testing::orthogonality_error(u), 10.0);
            EXPECT_LT(testing::orthogonality_error(v), 10.0);

            // The values-only form reaches the same bands up to the signs of the reflections (up to
            // the noise level ~n·ε·‖A‖ where the rank is exhausted). It does not scale: its caller
            // brings the matrix into range first.
            if (std::string(kind.name) == "huge") continue;
            const auto bands = reduce_to_bidiagonal_colmajor(a.view());
            ASSERT_TRUE(bands);
            const double scale = testing::frobenius(a);
            for (std::size_t k = 0; k < s.cols; ++k) {
                EXPECT_NEAR(std::fabs(bands->d[k]), std::fabs(b(k, k)), 256 * s.rows * testing::EPS * scale) << k;
                const double e = k + 1 < s.cols ? b(k, k + 1) : 0.0;
                EXPECT_NEAR(std::fabs(bands->e[k]), std::fabs(e), 256 * s.rows * testing::EPS * scale) << k;
            }
            EXPECT_EQ(bands->e[s.cols - 1], 0.0);
        }
    }
}

TEST(BidiagonalTest, EntriesBeyondTheRangeAreRefused) {
    const Matrix a{{1.7e308}, {1.7e308}};  // B = [−2.4e308]
    const auto r = reduce_to_bidiagonal(a.view());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "Arithmetic overflow in layout calculations: bidiagonal entry exceeds the scalar range");
}

// The values-only generator scales columns whose norm would under- or overflow in the sum of
// squares: β is the column's norm, finite and nonzero.
TEST(BidiagonalTest, ColumnsNearTheEndsOfTheRangeKeepTheirNorm) {
    struct Case {
        double x;
        double relative;  // subnormal results carry fewer bits
    };
    for (const Case c : {Case{1e-300, 4 * testing::EPS}, Case{3e-310, 1e-13}, Case{1e300, 4 * testing::EPS}}) {
        Matrix a(4, 1);
        for (double& v : a.values) v = c.x;
        const auto bands = reduce_to_bidiagonal_colmajor(a.view());
        ASSERT_TRUE(bands);
        // ‖(x, x, x, x)‖ = 2x, and the reflection maps the positive column onto −2x.
        EXPECT_NEAR(bands->d[0], -2.0 * c.x, 2.0 * c.x * c.relative) << c.x;
    }
}

// The values-only reflector of a single column against the generator written out plainly: the
// largest magnitude, a scaling by 2^(−t) only outside [small, big], the sum of squares of x₁…
// added in order, β = ∓√(α² + σ), v_i = x_i·(1/(α − β)), all in that order. Lengths cover every
// remainder of the generator's groups of four, with columns inside the range and beyond both ends.
TEST(BidiagonalTest, ValuesReflectorOfAColumnMatchesThePlainGeneratorBitForBit) {
    const MachineConstants& mc = machine_constants();
    std::mt19937_64 rng(53);
    std::normal_distribution<double> dist;
    for (std::size_t m = 1; m <= 70; ++m) {
        const double headroom = scale_by_power_of_two(mc.huge, -ceil_log2(m));
        const double small = std::sqrt(mc.safmin) * (1.0 + mc.eps), big = std::sqrt(headroom) * (1.0 - mc.eps);
        for (double magnitude : {1.0, 1e-170, 1e-300, 1e160, 1e300}) {
            std::vector<double> x(m);
            for (double& v : x) v = magnitude * dist(rng);
            if (m > 2) x[m / 2] = 0.0;
            SCOPED_TRACE(::testing::Message() << "m " << m << " magnitude " << magnitude);
            std::vector<double> want = x;
            double want_d = x[0];
            if (m > 1) {
                double largest = 0.0;
                for (double v : x) largest = std::max(largest, std::fabs(v));
                const int t = largest < small || largest > big ? binary_exponent(largest) : 0;
                const auto scaled = [&](double v) { return t == 0 ? v : scale_by_power_of_two(v, -t); };
                const double alpha = scaled(x[0]);
                double sigma = 0.0;
                for (std::size_t i = 1; i < m; ++i) sigma = sigma + scaled(x[i]) * scaled(x[i]);
                if (sigma != 0.0) {
                    const double root = std::sqrt(alpha * alpha + sigma);
                    const double beta = alpha > 0.0 ? -root : root;
                    const double inverse = 1.0 / (alpha - beta);
                    for (std::size_t i = 1; i < m; ++i) want[i] = scaled(x[i]) * inverse;
                    want_d = t == 0 ? beta : scale_by_power_of_two(beta, t);
                    want[0] = want_d;
                }
            }
            std::vector<double> c = x, d(1), e(1);
            bidiagonal::reduce_values(c, m, 1, m, d, e);
            EXPECT_TRUE(testing::same_bits(d[0], want_d));
            testing::expect_same_bits(c, want);
        }
    }
}

// Fewer passes over the trailing block or more: the same bits for B, U and V, and for d and e.
TEST(BidiagonalTest, TwoPassStepsGiveTheBitsOfFourPassSteps) {
    std::mt19937_64 rng(29);
    for (const Size& s : TALL_SIZES) {
        for (int kind = 0; kind < 2; ++kind) {
            Matrix a = kind == 0 ? gaussian(s.rows, s.cols, rng) : rank_deficient(s.rows, s.cols, rng);
            if (kind == 1 && s.rows > 2) a(1, 0) = 0.0, a(2, 0) = 0.0;  // steps without a reflector too
            std::vector<double> c1 = a.column_major(), c2 = c1;
            std::vector<double> d1(s.cols), e1(s.cols), d2(s.cols), e2(s.cols);
            bidiagonal::reduce_values(c1, s.rows, s.cols, s.rows, d1, e1, 0);
            bidiagonal::reduce_values(c2, s.rows, s.cols, s.rows, d2, e2, ~std::size_t{0});
            SCOPED_TRACE(::testing::Message() << s.rows << "x" << s.cols << " kind " << kind);
            testing::expect_same_bits(d1, d2);
            testing::expect_same_bits(e1, e2);

            WorkMatrix w1 = WorkMatrix::copy_of(a.view()), w2 = WorkMatrix::copy_of(a.view());
            WorkMatrix u1 = WorkMatrix::identity(s.rows), u2 = WorkMatrix::identity(s.rows);
            WorkMatrix v1 = WorkMatrix::identity(s.cols), v2 = WorkMatrix::identity(s.cols);
            bidiagonal::reduce_accumulating(w1, u1, v1, 0);
            bidiagonal::reduce_accumulating(w2, u2, v2, ~std::size_t{0});
            testing::expect_same_bits(w1.span(), w2.span());
            testing::expect_same_bits(u1.span(), u2.span());
            testing::expect_same_bits(v1.span(), v2.span());
        }
    }
}

// The fused passes (a step's right pass with the next step's left update, the next step's first
// pass only its product) or the separate ones: the same d and e, also with steps without a
// reflector, on columns that the fused pass keeps in registers and on longer ones. Steps with long
// columns take the separate passes and the fused ones start once the columns are short (100×70,
// 140×140), except in columns 4 KiB apart, which take the fused passes throughout (512×24).
TEST(BidiagonalTest, FusedValuesPassesGiveTheBitsOfSeparatePasses) {
    std::mt19937_64 rng(31);
    std::vector<Size> sizes(std::begin(TALL_SIZES), std::end(TALL_SIZES));
    for (const Size s : {Size{16, 16}, Size{33, 33}, Size{64, 64}, Size{65, 64}, Size{100, 70}, Size{140, 140},
                         Size{512, 24}})
        sizes.push_back(s);
    for (const Size& s : sizes) {
        for (int kind = 0; kind < 3; ++kind) {
            Matrix a = kind == 0 ? gaussian(s.rows, s.cols, rng) : rank_deficient(s.rows, s.cols, rng);
            if (kind == 2)  // a column and a row that need no reflector in the middle
                for (std::size_t i = 0; i < s.rows && s.cols > 3; ++i)
                    a(i, s.cols / 2) = 0.0, a(s.rows / 2, i % s.cols) = 0.0;
            std::vector<double> c1 = a.column_major(), c2 = c1;
            std::vector<double> d1(s.cols), e1(s.cols), d2(s.cols), e2(s.cols);
            bidiagonal::reduce_values(c1, s.rows, s.cols, s.rows, d1, e1, bidiagonal::VALUES_TWO_PASS_BLOCK, true);
            bidiagonal::reduce_values(c2, s.rows, s.cols, s.rows, d2, e2, bidiagonal::VALUES_TWO_PASS_BLOCK, false);
            SCOPED_TRACE(::testing::Message() << s.rows << "x" << s.cols << " kind " << kind);
            testing::expect_same_bits(d1, d2);
            testing::expect_same_bits(e1, e2);
        }
    }
}

// Columns further apart than their length (the values road pads columns 4 KiB long): the bits of
// the packed columns, with the fused passes and without, and the entries between columns (NaN
// here) never read.
TEST(BidiagonalTest, PaddedColumnsGiveTheBitsOfPackedColumns) {
    std::mt19937_64 rng(33);
    for (const Size s : {Size{1, 1}, Size{5, 3}, Size{64, 64}, Size{100, 70}, Size{512, 24}}) {
        const Matrix a = gaussian(s.rows, s.cols, rng);
        const std::vector<double> packed = a.column_major();
        for (bool fused : {true, false}) {
            std::vector<double> c1 = packed, d1(s.cols), e1(s.cols);
            bidiagonal::reduce_values(c1, s.rows, s.cols, s.rows, d1, e1, bidiagonal::VALUES_TWO_PASS_BLOCK, fused);
            for (std::size_t pad : {1, 24}) {
                SCOPED_TRACE(::testing::Message() << s.rows << "x" << s.cols << " fused " << fused << " pad " << pad);
                const std::size_t ld = s.rows + pad;
                std::vector<double> c2((s.cols - 1) * ld + s.rows, std::nan(""));
                for (std::size_t j = 0; j < s.cols; ++j)
                    std::copy_n(packed.begin() + j * s.rows, s.rows, c2.begin() + j * ld);
                std::vector<double> d2(s.cols), e2(s.cols);
                bidiagonal::reduce_values(c2, s.rows, s.cols, ld, d2, e2, bidiagonal::VALUES_TWO_PASS_BLOCK, fused);
                testing::expect_same_bits(d1, d2);
                testing::expect_same_bits(e1, e2);
            }
        }
    }
}

// W, U and V in padded rows (the SVD's layout): the bits of the unpadded matrices, with and without
// the two-pass steps and with the rows shared among two threads, and the padding untouched.
TEST(BidiagonalTest, PaddedFactorsGiveTheBitsOfUnpaddedOnes) {
    parvex::Executor two = parvex_test::make_executor(1, "bidiag-pad2", 8192, 128, 2);
    std::mt19937_64 rng(37);
    constexpr std::size_t PAD = 24;
    constexpr double MARK = -3.5;
    for (const Size& s : TALL_SIZES) {
        const Matrix a = gaussian(s.rows, s.cols, rng);
        for (std::size_t two_pass : {std::size_t{0}, ~std::size_t{0}}) {
            WorkMatrix w1 = WorkMatrix::copy_of(a.view());
            WorkMatrix u1 = WorkMatrix::identity(s.rows), v1 = WorkMatrix::identity(s.cols);
            bidiagonal::reduce_accumulating(w1, u1, v1, two_pass);
            for (const RowSplit& split : {RowSplit{}, RowSplit{&two, 0}}) {
                SCOPED_TRACE(::testing::Message() << s.rows << "x" << s.cols << " two-pass " << (two_pass == 0)
                                                  << " shared " << (split.executor != nullptr));
                const auto padded = [&](const WorkMatrix& q) {
                    const std::size_t n = q.rows(), stride = n + PAD;
                    std::vector<double> out(n * stride, MARK);
                    for (std::size_t i = 0; i < n; ++i) std::copy(q.row(i), q.row(i) + n, out.data() + i * stride);
                    return out;
                };
                const WorkMatrix iu = WorkMatrix::identity(s.rows), iv = WorkMatrix::identity(s.cols);
                std::vector<double> u2 = padded(iu), v2 = padded(iv);
                WorkMatrix w2 = WorkMatrix::padded_copy(WorkMatrix::copy_of(a.view()), s.cols + PAD);
                bidiagonal::reduce_accumulating(w2, bidiagonal::FactorRows{u2.data(), s.rows, s.rows + PAD},
                                                bidiagonal::FactorRows{v2.data(), s.cols, s.cols + PAD}, two_pass,
                                                split);
                for (std::size_t i = 0; i < s.rows; ++i) {
                    testing::expect_same_bits(std::span<const double>(w2.row(i), s.cols),
                                              std::span<const double>(w1.row(i), s.cols));
                    for (std::size_t j = s.cols; j < s.cols + PAD; ++j) EXPECT_EQ(w2.row(i)[j], 0.0);
                }
                const auto expect_rows = [&](const WorkMatrix& want, const std::vector<double>& got) {
                    const std::size_t n = want.rows(), stride = n + PAD;
                    for (std::size_t i = 0; i < n; ++i) {
                        testing::expect_same_bits(std::span<const double>(got.data() + i * stride, n),
                                                  std::span<const double>(want.row(i), n));
                        for (std::size_t j = n; j < stride; ++j) EXPECT_EQ(got[i * stride + j], MARK);
                    }
                };
                expect_rows(u1, u2);
                expect_rows(v1, v2);
            }
        }
    }
}

// The rows of U and V shared among 2 and 4 threads while the queued reflectors are applied: the
// same bits as on the calling thread alone, for B, U and V, with and without the two-pass steps.
TEST(BidiagonalTest, SharedFactorsGiveTheBitsOfOneThread) {
    parvex::Executor two = parvex_test::make_executor(1, "bidiag-split2", 8192, 128, 2);
    parvex::Executor four = parvex_test::make_executor(3, "bidiag-split4", 8192, 128, 4);
    std::mt19937_64 rng(31);
    for (const Size& s : TALL_SIZES) {
        const Matrix a = gaussian(s.rows, s.cols, rng);
        for (std::size_t two_pass : {std::size_t{0}, ~std::size_t{0}}) {
            WorkMatrix w1 = WorkMatrix::copy_of(a.view());
            WorkMatrix u1 = WorkMatrix::identity(s.rows), v1 = WorkMatrix::identity(s.cols);
            bidiagonal::reduce_accumulating(w1, u1, v1, two_pass);
            for (parvex::Executor* executor : {&two, &four}) {
                SCOPED_TRACE(::testing::Message() << s.rows << "x" << s.cols << " two-pass " << (two_pass == 0)
                                                  << " threads " << executor->region_threads());
                WorkMatrix w2 = WorkMatrix::copy_of(a.view());
                WorkMatrix u2 = WorkMatrix::identity(s.rows), v2 = WorkMatrix::identity(s.cols);
                bidiagonal::reduce_accumulating(w2, u2, v2, two_pass, RowSplit{executor, 0});
                testing::expect_same_bits(w1.span(), w2.span());
                testing::expect_same_bits(u1.span(), u2.span());
                testing::expect_same_bits(v1.span(), v2.span());
            }
        }
    }
}

// Both reductions make their rank-one updates (out[j·stride + i] += x[j]·y[i]) in one call of the
// rank-one kernel where they once called the axpy kernel per row: in every form the processor
// supports, the kernel gives the bits of an axpy per row and of the plain loop of fused
// multiply-adds, over lengths around the vector widths, and leaves the gaps between rows alone.
TEST(BidiagonalTest, RankOneUpdateGivesTheBitsOfAnAxpyPerRowInEveryForm) {
    std::mt19937_64 rng(37);
    std::normal_distribution<double> dist;
    for (sabrik::KernelForm form :
         {sabrik::KernelForm::Avx512, sabrik::KernelForm::Avx2, sabrik::KernelForm::Portable}) {
        const sabrik::Kernels* table = sabrik::form_kernels(form);
        if (table == nullptr) continue;
        const sabrik::ElementKernels<double>& kernels = table->f64;
        for (std::size_t rows : {1, 2, 3, 5, 17}) {
            for (std::size_t len : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65}) {
                for (std::size_t gap : {0, 3}) {
                    SCOPED_TRACE(::testing::Message()
                                 << "form " << static_cast<int>(form) << ", " << rows << "x" << len << ", gap " << gap);
                    const std::size_t stride = len + gap;
                    std::vector<double> x(rows), y(len), start((rows - 1) * stride + len);
                    for (double& v : x) v = dist(rng);
                    for (double& v : y) v = dist(rng) * 1e-3;
                    for (double& v : start) v = dist(rng);
                    x[0] = -0.0;
                    std::vector<double> by_kernel = start, by_axpy = start, by_loop = start;
                    ASSERT_TRUE(kernels.matrix.gemm_rank1_update(x, y, by_kernel, stride, rows, len));
                    for (std::size_t j = 0; j < rows; ++j) {
                        ASSERT_TRUE(kernels.axpy(x[j], y, std::span<double>(by_axpy).subspan(j * stride, len)));
                        for (std::size_t i = 0; i < len; ++i)
                            by_loop[j * stride + i] = std::fma(x[j], y[i], by_loop[j * stride + i]);
                    }
                    testing::expect_same_bits(by_kernel, by_axpy);
                    testing::expect_same_bits(by_kernel, by_loop);
                }
            }
        }
    }
}

// ---- the reflector queue ----------------------------------------------------------------------

// The queue against its definition: every reflector as a full-length vector with zeros in front,
// applied with full-length dots and axpys, one at a time.
TEST(ReflectorQueueTest, EqualsTheFullLengthApplicationBitForBit) {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> dist;
    for (std::size_t len : {3, 31, 33, 64, 100}) {
        WorkMatrix q = WorkMatrix::uninitialized(7, len);
        for (double& v : q.span()) v = dist(rng);
        WorkMatrix want = WorkMatrix::uninitialized(7, len);
        std::copy(q.span().begin(), q.span().end(), want.span().begin());
        std::vector<double> storage(bidiagonal::ReflectorQueue::CAPACITY * len);
        bidiagonal::ReflectorQueue queue(len, storage);
        const sabrik::ElementKernels<double>& k = sabrik::kernels().f64;
        // Offsets around the 32-entry blocks, more than one queue's worth.
        for (std::size_t offset : {0, 1, 2, 30, 31, 32, 33, 40, 63, 64, 65, 70, 95, 96, 97, 99, 0, 5, 17, 33}) {
            if (offset + 2 > len) continue;
            std::vector<double> x(len - offset);
            for (double& v : x) v = dist(rng);
            const auto h = make_householder(x);
            ASSERT_TRUE(h);
            queue.push(offset, *h);
            if (queue.full()) queue.apply_to(q);
            std::vector<double> full(len, 0.0);
            std::copy(h->v.begin(), h->v.end(), full.begin() + static_cast<std::ptrdiff_t>(offset));
            for (std::size_t r = 0; r < want.rows(); ++r) {
                const double t = *k.dot({want.row(r), len}, {full.data(), len});
                ASSERT_TRUE(k.axpy(-(t * h->tau), {full.data(), len}, {want.row(r), len}));
            }
        }
        queue.apply_to(q);
        SCOPED_TRACE(len);
        testing::expect_same_bits(q.span(), want.span());
    }
}

}  // namespace
}  // namespace ruva::linalg

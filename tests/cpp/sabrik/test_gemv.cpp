// The GEMV kernels of every form against plain loops written in the order each form promises,
// bit for bit. Matrices, x and y end right before an inaccessible page, and the entries between
// a row's `cols` values and the next row are NaN, so a read past a row, past x or past y either
// faults or poisons the result.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "guarded_slice.hpp"
#include "sabrik/kernels.hpp"

namespace {

using sabrik::GemvError;
using sabrik::GemvStatus;
using sabrik::testing::GuardedSlice;

using GemvFn = sabrik::ElementKernels<double>::Gemv*;

struct Form {
    const char* name;
    sabrik::KernelForm form;
    std::size_t lanes;  // W of the vector forms; 0 for the portable even/odd order
};

const Form FORMS[] = {
    {"avx512", sabrik::KernelForm::Avx512, 8},
    {"avx2", sabrik::KernelForm::Avx2, 4},
    {"portable", sabrik::KernelForm::Portable, 0},
};

void PrintTo(const Form& form, std::ostream* os) { *os << form.name; }

class GemvForm : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        table_ = sabrik::form_kernels(GetParam().form);
        if (table_ == nullptr) GTEST_SKIP() << "processor lacks the " << GetParam().name << " instruction set";
    }
    const Form& form() const { return GetParam(); }
    GemvFn gemv() const { return table_->f64.gemv; }
    GemvFn gemv_transpose() const { return table_->f64.gemv_transpose; }
    const sabrik::ElementKernels<double>* table() const { return &table_->f64; }

private:
    const sabrik::Kernels* table_ = nullptr;
};

// ---- reference loops in the promised orders -------------------------------------------------

// Vector forms: lane j mod W, zero-filled lanes of a partial last vector fused as fma(0, 0, acc),
// halving, then sum + y[i].
double lane_row(const double* a, const double* x, std::size_t cols, std::size_t w) {
    std::vector<double> lane(w, 0.0);
    for (std::size_t j = 0; j < cols; ++j) lane[j % w] = std::fma(a[j], x[j], lane[j % w]);
    if (cols % w != 0)
        for (std::size_t l = cols % w; l < w; ++l) lane[l] = std::fma(0.0, 0.0, lane[l]);
    for (std::size_t half = w / 2; half >= 1; half /= 2)
        for (std::size_t l = 0; l < half; ++l) lane[l] = lane[l] + lane[l + half];
    return lane[0];
}

double even_odd_row(const double* a, const double* x, std::size_t cols) {
    double even = 0.0, odd = 0.0;
    for (std::size_t j = 0; j < cols; ++j) {
        if (j % 2 == 0)
            even = std::fma(a[j], x[j], even);
        else
            odd = std::fma(a[j], x[j], odd);
    }
    return even + odd;
}

void reference_gemv(const Form& form, const std::vector<double>& a, const std::vector<double>& x,
                    std::vector<double>& y, std::size_t rows, std::size_t cols, std::size_t stride) {
    if (cols == 0) return;
    for (std::size_t i = 0; i < rows; ++i) {
        const double* row = a.data() + i * stride;
        const double s =
            form.lanes == 0 ? even_odd_row(row, x.data(), cols) : lane_row(row, x.data(), cols, form.lanes);
        y[i] = s + y[i];
    }
}

void reference_gemv_transpose(const std::vector<double>& a, const std::vector<double>& x, std::vector<double>& y,
                              std::size_t rows, std::size_t cols, std::size_t stride) {
    for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t i = 0; i < rows; ++i) y[j] = std::fma(x[i], a[i * stride + j], y[j]);
}

// ---- data -----------------------------------------------------------------------------------

// Mixed signs and magnitudes over 2^-12 .. 2^12, so a changed association changes the result.
void fill_mixed(std::span<double> out, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(-12, 12);
    for (double& v : out) {
        const double m = mantissa(rng) * std::ldexp(1.0, exponent(rng));
        v = (rng() & 1) ? -m : m;
    }
}

std::size_t matrix_length(std::size_t rows, std::size_t cols, std::size_t stride) {
    return rows == 0 ? 0 : (rows - 1) * stride + cols;
}

// A guarded copy of `v` (exactly v.size() entries before the inaccessible page).
struct Guarded {
    GuardedSlice<double> slice;
    explicit Guarded(const std::vector<double>& v) : slice(v.size()) {
        for (std::size_t i = 0; i < v.size(); ++i) slice[i] = v[i];
    }
    std::vector<double> values() {
        auto s = slice.span();
        return {s.begin(), s.end()};
    }
};

void expect_same_bits(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want[i]))
            << what << " entry " << i << ": " << got[i] << " vs " << want[i];
}

struct Shape {
    std::size_t rows, cols, stride;
};

// Every branch: no rows, no columns, a masked tail alone, single vectors, the two-vector steps,
// the wide part of the transpose (4W columns), the four-row blocks and the single rows after them,
// and row strides wider than the rows.
const Shape SHAPES[] = {
    {0, 5, 5},  {5, 0, 3},   {1, 1, 1},    {3, 3, 3},    {1, 4, 4},       {4, 7, 9},
    {5, 8, 8},  {7, 17, 20}, {9, 31, 31},  {13, 33, 40}, {6, 64, 64},     {3, 100, 103},
    {37, 5, 5}, {2, 16, 16}, {11, 47, 47}, {50, 70, 75}, {4, 1000, 1000}, {130, 129, 131},
};

TEST_P(GemvForm, MatchesTheReferenceOrderBitForBit) {
    std::uint32_t seed = 1;
    for (const Shape& s : SHAPES) {
        for (bool transpose : {false, true}) {
            std::vector<double> a(matrix_length(s.rows, s.cols, s.stride), std::numeric_limits<double>::quiet_NaN());
            for (std::size_t i = 0; i < s.rows; ++i) fill_mixed({a.data() + i * s.stride, s.cols}, seed++);
            std::vector<double> x(transpose ? s.rows : s.cols), y(transpose ? s.cols : s.rows);
            fill_mixed(x, seed++);
            fill_mixed(y, seed++);

            std::vector<double> want = y;
            Guarded ga(a), gx(x), gy(y);
            const GemvFn fn = transpose ? gemv_transpose() : gemv();
            // Twice: the kernels accumulate, so the second call adds the product again.
            for (int round = 0; round < 2; ++round) {
                ASSERT_TRUE(fn(ga.slice.span(), gx.slice.span(), gy.slice.span(), s.rows, s.cols, s.stride));
                if (transpose)
                    reference_gemv_transpose(a, x, want, s.rows, s.cols, s.stride);
                else
                    reference_gemv(form(), a, x, want, s.rows, s.cols, s.stride);
            }
            SCOPED_TRACE(::testing::Message() << (transpose ? "gemv_transpose " : "gemv ") << s.rows << "x" << s.cols
                                              << " stride " << s.stride);
            expect_same_bits(gy.values(), want, "y");
        }
    }
}

TEST_P(GemvForm, EmptyProductsLeaveYUntouched) {
    // A negative zero in y shows that nothing was added (0 + −0 would give +0).
    for (bool transpose : {false, true}) {
        const GemvFn fn = transpose ? gemv_transpose() : gemv();
        std::vector<double> a(12, 1.0), x(4, 1.0), y(4, -0.0);
        ASSERT_TRUE(fn(a, x, y, 0, 3, 3));
        ASSERT_TRUE(fn(a, x, y, 3, 0, 3));
        for (double v : y) EXPECT_TRUE(std::signbit(v) && v == 0.0);
    }
}

struct Refusal {
    const char* what;
    std::size_t a_len, x_len, y_len, rows, cols, stride;
    bool transpose;
};

TEST_P(GemvForm, RefusesSizesThatDoNotFitAndChangesNothing) {
    constexpr std::size_t huge = std::numeric_limits<std::size_t>::max();
    const Refusal cases[] = {
        {"stride below cols", 100, 10, 10, 2, 5, 4, false},
        {"matrix shorter than its last row", 13, 5, 3, 3, 5, 5, false},
        {"x shorter than cols", 15, 4, 3, 3, 5, 5, false},
        {"y shorter than rows", 15, 5, 2, 3, 5, 5, false},
        {"transpose: x shorter than rows", 15, 2, 5, 3, 5, 5, true},
        {"transpose: y shorter than cols", 15, 3, 4, 3, 5, 5, true},
        {"(rows-1)*stride overflows", 100, 10, huge, huge, 1, 2, false},
        {"last row end overflows", 100, huge, huge, 2, huge / 2 + 1, huge / 2 + 1, true},
        {"stride below cols, no rows", 100, 10, 10, 0, 5, 4, false},
    };
    for (const Refusal& c : cases) {
        // Only the lengths are used: a refused call reads nothing, so small buffers stand for them.
        std::vector<double> a(16, 1.0), x(16, 1.0), y(16, 0.5);
        const GemvFn fn = c.transpose ? gemv_transpose() : gemv();
        const GemvStatus st =
            fn({a.data(), c.a_len}, {x.data(), c.x_len}, {y.data(), c.y_len}, c.rows, c.cols, c.stride);
        ASSERT_FALSE(st) << c.what;
        EXPECT_EQ(st.error(), GemvError::SizesRefused) << c.what;
        for (double v : y) EXPECT_EQ(v, 0.5) << c.what;
    }
}

// ---- the passes of the values-only bidiagonal reduction ---------------------------------------

bool same_bits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Both passes against their plain loops (the rank-one update's fused multiply-adds, then
// gemv_transpose's ascending sums or the form's gemv row order), bit for bit, with and without each
// optional vector; the block's last column and y end right before an inaccessible page, and the
// entries between columns are NaN.
TEST_P(GemvForm, ValuesPassesMatchTheirPlainLoopsBitForBit) {
    std::mt19937_64 rng(41);
    std::normal_distribution<double> dist;
    const auto vec = [&](std::size_t n) {
        std::vector<double> v(n);
        for (double& x : v) x = dist(rng);
        return v;
    };
    for (std::size_t len : {0, 1, 2, 3, 5, 8, 9, 15, 16, 17, 31, 32, 33, 34, 40, 63, 64, 65, 66, 100}) {
        for (std::size_t cols : {0, 1, 2, 3, 4, 5, 7, 9}) {
            for (std::size_t pad : {0, 3}) {
                const std::size_t stride = len + pad;
                const std::size_t total = cols == 0 ? 0 : (cols - 1) * stride + len;
                std::vector<double> start(total, std::numeric_limits<double>::quiet_NaN());
                for (std::size_t t = 0; t < cols; ++t)
                    for (std::size_t i = 0; i < len; ++i) start[t * stride + i] = dist(rng);
                const std::vector<double> w = vec(cols), z = vec(len), x = vec(cols), u = vec(len);
                const std::size_t below = len == 0 ? 0 : len - 1;
                for (int mode = 0; mode < 4; ++mode) {
                    const bool left = mode & 1, right = mode & 2;
                    SCOPED_TRACE(::testing::Message()
                                 << "left pass len " << len << " cols " << cols << " pad " << pad << " mode " << mode);
                    std::vector<double> want = start, want_y = vec(below);
                    GuardedSlice<double> got(total), got_y(below);
                    for (std::size_t k = 0; k < total; ++k) got[k] = want[k];
                    for (std::size_t k = 0; k < below; ++k) got_y[k] = want_y[k];
                    for (std::size_t t = 0; t < cols; ++t) {
                        double* col = want.data() + t * stride;
                        if (left)
                            for (std::size_t i = 0; i < len; ++i) col[i] = std::fma(w[t], z[i], col[i]);
                        if (right)
                            for (std::size_t i = 0; i < below; ++i) want_y[i] = std::fma(x[t], col[1 + i], want_y[i]);
                    }
                    const std::span<const double> none;
                    ASSERT_TRUE(table()->values_left(got.span(), cols, len, stride,
                                                     left ? std::span<const double>(w) : none, z,
                                                     right ? std::span<const double>(x) : none, got_y.span()));
                    for (std::size_t k = 0; k < total; ++k) ASSERT_TRUE(same_bits(got[k], want[k])) << "entry " << k;
                    for (std::size_t k = 0; k < below; ++k) ASSERT_TRUE(same_bits(got_y[k], want_y[k])) << "y " << k;
                }
                for (bool product : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << "right pass len " << len << " cols " << cols << " pad " << pad
                                                      << " product " << product);
                    std::vector<double> want = start, want_y = vec(cols);
                    GuardedSlice<double> got(total), got_y(cols);
                    for (std::size_t k = 0; k < total; ++k) got[k] = want[k];
                    for (std::size_t k = 0; k < cols; ++k) got_y[k] = want_y[k];
                    for (std::size_t t = 0; t < cols; ++t) {
                        double* col = want.data() + t * stride;
                        for (std::size_t i = 0; i < len; ++i) col[i] = std::fma(x[t], u[i], col[i]);
                        if (product && len != 0) {
                            const double sum = form().lanes == 0 ? even_odd_row(col, z.data(), len)
                                                                 : lane_row(col, z.data(), len, form().lanes);
                            want_y[t] = sum + want_y[t];
                        }
                    }
                    ASSERT_TRUE(table()->values_right(got.span(), cols, len, stride, x, u,
                                                      product ? std::span<const double>(z) : std::span<const double>(),
                                                      got_y.span()));
                    for (std::size_t k = 0; k < total; ++k) ASSERT_TRUE(same_bits(got[k], want[k])) << "entry " << k;
                    for (std::size_t k = 0; k < cols; ++k) ASSERT_TRUE(same_bits(got_y[k], want_y[k])) << "y " << k;
                }
            }
        }
    }
}

// The right pass fused with the next step's left update against its plain loops (the right
// update, the form's gemv row order into a zeroed y, the scaling, the left update; then the new
// row 0 and the generator's first pass over it: the largest magnitude and the squares of its
// entries from the second on added in order), bit for bit, over lengths on both sides of the
// columns the kernel keeps in registers, with z[0] = 1 as the reduction passes it and with any
// z[0], and on blocks of zeros (signed zeros in the products); the block's last column and r end
// right before an inaccessible page, and the entries between columns are NaN.
TEST_P(GemvForm, ValuesRightLeftMatchesItsPlainLoopsBitForBit) {
    std::mt19937_64 rng(43);
    std::normal_distribution<double> dist;
    const auto vec = [&](std::size_t n) {
        std::vector<double> v(n);
        for (double& x : v) x = dist(rng);
        return v;
    };
    for (std::size_t len : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 47, 56, 63, 64, 65, 66, 72, 100}) {
        for (std::size_t cols : {0, 1, 2, 3, 4, 5, 9, 17}) {
            for (std::size_t pad : {0, 3}) {
                for (int mode = 0; mode < 3; ++mode) {
                    SCOPED_TRACE(::testing::Message()
                                 << "len " << len << " cols " << cols << " pad " << pad << " mode " << mode);
                    const std::size_t stride = len + pad;
                    const std::size_t total = cols == 0 ? 0 : (cols - 1) * stride + len;
                    std::vector<double> start(total, std::numeric_limits<double>::quiet_NaN());
                    for (std::size_t t = 0; t < cols; ++t)
                        for (std::size_t i = 0; i < len; ++i) start[t * stride + i] = mode == 2 ? -0.0 : dist(rng);
                    std::vector<double> x = vec(cols), u = vec(len), z = vec(len);
                    if (mode != 1 && len > 0) z[0] = 1.0;
                    if (mode == 2)
                        for (std::size_t i = 0; i < len; ++i) u[i] = i % 2 == 0 ? 0.0 : -0.0;
                    const double scale = -std::fabs(dist(rng));
                    std::vector<double> want = start, want_r = vec(cols);
                    double want_largest = 0.0, want_sigma = 0.0;
                    GuardedSlice<double> got(total), got_r(cols);
                    for (std::size_t k = 0; k < total; ++k) got[k] = want[k];
                    for (std::size_t k = 0; k < cols; ++k) got_r[k] = want_r[k];
                    for (std::size_t t = 0; t < cols && len != 0; ++t) {
                        double* col = want.data() + t * stride;
                        for (std::size_t i = 0; i < len; ++i) col[i] = std::fma(x[t], u[i], col[i]);
                        const double sum = form().lanes == 0 ? even_odd_row(col, z.data(), len)
                                                             : lane_row(col, z.data(), len, form().lanes);
                        const double wt = scale * (sum + 0.0);
                        for (std::size_t i = 0; i < len; ++i) col[i] = std::fma(wt, z[i], col[i]);
                        want_r[t] = col[0];
                        if (std::fabs(col[0]) > want_largest) want_largest = std::fabs(col[0]);
                        if (t > 0) want_sigma = want_sigma + col[0] * col[0];
                    }
                    sabrik::GeneratorSums sums{-1.0, -1.0};
                    ASSERT_TRUE(
                        table()->values_right_left(got.span(), cols, len, stride, x, u, z, scale, got_r.span(), sums));
                    for (std::size_t k = 0; k < total; ++k) ASSERT_TRUE(same_bits(got[k], want[k])) << "entry " << k;
                    for (std::size_t k = 0; k < cols; ++k) ASSERT_TRUE(same_bits(got_r[k], want_r[k])) << "r " << k;
                    EXPECT_TRUE(same_bits(sums.largest, want_largest));
                    EXPECT_TRUE(same_bits(sums.sigma, want_sigma));
                }
            }
        }
    }
}

// The right product with the next column made from it against its plain loops (gemv_transpose's
// ascending fused sums from +0.0, the scaling, column 0's axpy; the generator's first pass over
// that column below row 0: the largest magnitude and the squares from its second entry on added
// in order), bit for bit, over lengths around every chunk of vectors, with a NaN in the block
// (passed over by the maximum) and blocks of zeros; row 0 stays as it is, the block's last column
// and y end right before an inaccessible page, and the entries between columns are NaN.
TEST_P(GemvForm, ValuesProductNextMatchesItsPlainLoopsBitForBit) {
    std::mt19937_64 rng(47);
    std::normal_distribution<double> dist;
    for (std::size_t len : {0, 1, 2, 3, 4, 5, 8, 9, 10, 16, 17, 18, 25, 32, 33, 34, 41, 63, 64, 65, 66, 97, 100}) {
        for (std::size_t cols : {0, 1, 2, 3, 5, 8}) {
            for (std::size_t pad : {0, 3}) {
                for (int mode = 0; mode < 3; ++mode) {
                    SCOPED_TRACE(::testing::Message()
                                 << "len " << len << " cols " << cols << " pad " << pad << " mode " << mode);
                    const std::size_t stride = len + pad;
                    const std::size_t total = cols == 0 ? 0 : (cols - 1) * stride + len;
                    const std::size_t below = len == 0 ? 0 : len - 1;
                    std::vector<double> start(total, std::numeric_limits<double>::quiet_NaN());
                    for (std::size_t t = 0; t < cols; ++t)
                        for (std::size_t i = 0; i < len; ++i) start[t * stride + i] = mode == 2 ? -0.0 : dist(rng);
                    if (mode == 1 && cols > 0 && len > 3) start[len / 2] = std::numeric_limits<double>::quiet_NaN();
                    std::vector<double> x(cols);
                    for (double& v : x) v = dist(rng);
                    if (mode != 1 && cols > 0) x[0] = 1.0;
                    const double scale = -std::fabs(dist(rng));
                    std::vector<double> want = start, want_y(below, 0.0);
                    double want_largest = 0.0, want_sigma = 0.0;
                    GuardedSlice<double> got(total), got_y(below);
                    for (std::size_t k = 0; k < total; ++k) got[k] = want[k];
                    for (std::size_t k = 0; k < below; ++k) got_y[k] = dist(rng);
                    if (cols > 0) {
                        for (std::size_t t = 0; t < cols; ++t)
                            for (std::size_t i = 0; i < below; ++i)
                                want_y[i] = std::fma(x[t], want[t * stride + 1 + i], want_y[i]);
                        for (std::size_t i = 0; i < below; ++i) {
                            want_y[i] = scale * want_y[i];
                            const double v = want[1 + i] = std::fma(x[0], want_y[i], want[1 + i]);
                            if (std::fabs(v) > want_largest) want_largest = std::fabs(v);
                            if (i > 0) want_sigma = want_sigma + v * v;
                        }
                    }
                    sabrik::GeneratorSums sums{-1.0, -1.0};
                    ASSERT_TRUE(
                        table()->values_product_next(got.span(), cols, len, stride, x, scale, got_y.span(), sums));
                    for (std::size_t k = 0; k < total; ++k) ASSERT_TRUE(same_bits(got[k], want[k])) << "entry " << k;
                    for (std::size_t k = 0; k < below && cols > 0; ++k) {
                        ASSERT_TRUE(same_bits(got_y[k], want_y[k])) << "y " << k;
                    }
                    EXPECT_TRUE(same_bits(sums.largest, want_largest));
                    EXPECT_TRUE(same_bits(sums.sigma, want_sigma));
                }
            }
        }
    }
}

TEST_P(GemvForm, ValuesPassesRefuseSizesThatDoNotFitAndChangeNothing) {
    std::vector<double> a(12, 0.5), v(4, 1.0), y(4, 0.25);
    const std::span<const double> none;
    const std::span<const double> v3(v.data(), 3), v2(v.data(), 2);
    struct Case {
        const char* what;
        bool left;
        std::size_t a_len, cols, len, stride;
        std::span<const double> first, second, third;
        std::size_t y_len;
    };
    const Case cases[] = {
        {"stride below the column length", true, 12, 2, 4, 3, v, v, v, 4},
        {"block shorter than its last column", true, 11, 3, 4, 4, v, v, v, 4},
        {"left: w shorter than the columns", true, 12, 3, 4, 4, v2, v, none, 4},
        {"left: z shorter than a column", true, 12, 3, 4, 4, v3, v3, none, 4},
        {"left: x shorter than the columns", true, 12, 3, 4, 4, none, v, v2, 4},
        {"left: y shorter than a column less one", true, 12, 3, 4, 4, none, v, v3, 2},
        {"right: x shorter than the columns", false, 12, 3, 4, 4, v2, v, none, 4},
        {"right: u shorter than a column", false, 12, 3, 4, 4, v3, v3, none, 4},
        {"right: z shorter than a column", false, 12, 3, 4, 4, v3, v, v3, 4},
        {"right: y shorter than the columns", false, 12, 3, 4, 4, v3, v, v, 2},
    };
    for (const Case& c : cases) {
        const GemvStatus st = c.left ? table()->values_left({a.data(), c.a_len}, c.cols, c.len, c.stride, c.first,
                                                            c.second, c.third, {y.data(), c.y_len})
                                     : table()->values_right({a.data(), c.a_len}, c.cols, c.len, c.stride, c.first,
                                                             c.second, c.third, {y.data(), c.y_len});
        ASSERT_FALSE(st) << c.what;
        EXPECT_EQ(st.error(), GemvError::SizesRefused) << c.what;
        for (double e : a) EXPECT_EQ(e, 0.5) << c.what;
        for (double e : y) EXPECT_EQ(e, 0.25) << c.what;
    }
}

TEST_P(GemvForm, ValuesRightLeftRefusesSizesThatDoNotFitAndChangesNothing) {
    std::vector<double> a(12, 0.5), v(4, 1.0), y(4, 0.25);
    const std::span<const double> v3(v.data(), 3), v2(v.data(), 2);
    struct Case {
        const char* what;
        std::size_t a_len, cols, len, stride;
        std::span<const double> x, u, z;
        std::size_t y_len;
    };
    const Case cases[] = {
        {"stride below the column length", 12, 2, 4, 3, v, v, v, 4},
        {"block shorter than its last column", 11, 3, 4, 4, v, v, v, 4},
        {"x shorter than the columns", 12, 3, 4, 4, v2, v, v, 4},
        {"u shorter than a column", 12, 3, 4, 4, v3, v3, v, 4},
        {"z shorter than a column", 12, 3, 4, 4, v3, v, v3, 4},
        {"r shorter than the columns", 12, 3, 4, 4, v3, v, v, 2},
    };
    for (const Case& c : cases) {
        sabrik::GeneratorSums sums{};
        const GemvStatus st = table()->values_right_left({a.data(), c.a_len}, c.cols, c.len, c.stride, c.x, c.u, c.z,
                                                         -0.5, {y.data(), c.y_len}, sums);
        ASSERT_FALSE(st) << c.what;
        EXPECT_EQ(st.error(), GemvError::SizesRefused) << c.what;
        for (double e : a) EXPECT_EQ(e, 0.5) << c.what;
        for (double e : y) EXPECT_EQ(e, 0.25) << c.what;
    }
}

TEST_P(GemvForm, ValuesProductNextRefusesSizesThatDoNotFitAndChangesNothing) {
    std::vector<double> a(12, 0.5), v(4, 1.0), y(4, 0.25);
    struct Case {
        const char* what;
        std::size_t a_len, cols, len, stride, x_len, y_len;
    };
    const Case cases[] = {
        {"stride below the column length", 12, 2, 4, 3, 4, 4},
        {"block shorter than its last column", 11, 3, 4, 4, 4, 4},
        {"x shorter than the columns", 12, 3, 4, 4, 2, 4},
        {"y shorter than a column less one", 12, 3, 4, 4, 4, 2},
    };
    for (const Case& c : cases) {
        sabrik::GeneratorSums sums{};
        const GemvStatus st = table()->values_product_next({a.data(), c.a_len}, c.cols, c.len, c.stride,
                                                           {v.data(), c.x_len}, -0.5, {y.data(), c.y_len}, sums);
        ASSERT_FALSE(st) << c.what;
        EXPECT_EQ(st.error(), GemvError::SizesRefused) << c.what;
        for (double e : a) EXPECT_EQ(e, 0.5) << c.what;
        for (double e : y) EXPECT_EQ(e, 0.25) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, GemvForm, ::testing::ValuesIn(FORMS),
                         [](const ::testing::TestParamInfo<Form>& p) { return std::string(p.param.name); });

}  // namespace

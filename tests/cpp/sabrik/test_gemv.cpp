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

INSTANTIATE_TEST_SUITE_P(Forms, GemvForm, ::testing::ValuesIn(FORMS),
                         [](const ::testing::TestParamInfo<Form>& p) { return std::string(p.param.name); });

}  // namespace

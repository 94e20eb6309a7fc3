// The row-rotation kernel of every form against the plain loop, bit for bit: chains in both
// directions, repeated rows, rotations that reuse one row against many, every strip width with
// its tail; rows end right before an inaccessible page and the entries between rows are NaN, so a
// read or write past a row's width faults or poisons the result.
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

using sabrik::RotateError;
using sabrik::RotateStatus;
using sabrik::RowRotation;
using sabrik::testing::GuardedSlice;

struct Form {
    const char* name;
    sabrik::KernelForm form;
};

const Form FORMS[] = {
    {"avx512", sabrik::KernelForm::Avx512},
    {"avx2", sabrik::KernelForm::Avx2},
    {"portable", sabrik::KernelForm::Portable},
};

void PrintTo(const Form& form, std::ostream* os) { *os << form.name; }

class RotateForm : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        table_ = sabrik::form_kernels(GetParam().form);
        if (table_ == nullptr) GTEST_SKIP() << "processor lacks the " << GetParam().name << " instruction set";
    }
    sabrik::ElementKernels<double>::RotateRows* rotate() const { return table_->f64.rotate_rows; }
    sabrik::ElementKernels<double>::RotateRows* rotate_wide() const { return table_->f64.rotate_rows_wide; }

private:
    const sabrik::Kernels* table_ = nullptr;
};

// The definition: each rotation to whole rows, in order, each product and sum rounded.
void reference(const std::vector<RowRotation>& seq, std::vector<double>& data, std::size_t stride, std::size_t width) {
    for (const RowRotation& r : seq) {
        // p and q must differ, or x and y would be the same row and the second store would
        // overwrite the first.
        double* x = data.data() + r.p * stride;
        double* y = data.data() + r.q * stride;
        for (std::size_t j = 0; j < width; ++j) {
            // Both old values are read before either store, since the new y[j] needs the old x[j].
            // With c = 0, s = 1, u = 2 and v = 3, x[j] becomes 3 and y[j] becomes -2.
            const double u = x[j], v = y[j];
            // Four products are rounded on their own before the sum and the difference. A fused
            // multiply-add rounds once and could differ in the last bit.
            const double cu = r.c * u, sv = r.s * v, cv = r.c * v, su = r.s * u;
            x[j] = cu + sv;
            y[j] = cv - su;
        }
    }
}

// Chains down and up (the sweeps), one row against many (the chases), and random pairs.
std::vector<RowRotation> sequence(std::size_t rows, std::mt19937_64& rng) {
    std::normal_distribution<double> dist;
    std::vector<RowRotation> seq;
    // Taking c and s from one angle keeps c * c + s * s at 1 up to rounding, so values do not grow
    // along the sequence.
    const auto add = [&](std::size_t p, std::size_t q) {
        const double t = dist(rng);
        seq.push_back({static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(q), std::cos(t), std::sin(t)});
    };
    // For 7 rows this gives (0,1) to (5,6), then (6,5) to (1,0), then rows 2 to 6 against row 1,
    // then rows 0 to 5 against row 6: 23 rotations before the 40 random ones. Neighbours in a
    // chain share a row, so applying them out of order changes the result.
    for (std::size_t i = 0; i + 1 < rows; ++i) add(i, i + 1);
    for (std::size_t i = rows - 1; i > 0; --i) add(i, i - 1);
    for (std::size_t j = 2; j < rows; ++j) add(j, 1);
    for (std::size_t j = 0; j + 1 < rows; ++j) add(j, rows - 1);
    std::uniform_int_distribution<std::size_t> row(0, rows - 1);
    for (int k = 0; k < 40; ++k) {
        const std::size_t p = row(rng);
        // The offset from p lies between 1 and rows - 1, so q never equals p. With 7 rows and p =
        // 5, a draw of 3 gives (5 + 1 + 3) % 7 = 2. At least two rows are needed, or the inner
        // modulus would be zero.
        const std::size_t q = (p + 1 + row(rng) % (rows - 1)) % rows;
        add(p, q);
    }
    return seq;
}

// Both kernels, the plain strips and the wide ones (every width from one strip to several wide
// strips with narrower ones and a tail after them).
TEST_P(RotateForm, MatchesThePlainLoopBitForBit) {
    std::mt19937_64 rng(17);
    std::normal_distribution<double> dist;
    const std::size_t rows = 7;
    for (auto* kernel : {rotate(), rotate_wide()}) {
        for (std::size_t width :
             {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 63, 64, 65, 67, 96, 100, 127, 128, 129, 161, 200}) {
            for (std::size_t pad : {0, 3}) {
                const std::size_t stride = width + pad;
                const std::size_t len = (rows - 1) * stride + width;
                std::vector<double> want(len, std::numeric_limits<double>::quiet_NaN());
                for (std::size_t i = 0; i < rows; ++i)
                    for (std::size_t j = 0; j < width; ++j) want[i * stride + j] = dist(rng);
                GuardedSlice<double> got(len);
                for (std::size_t k = 0; k < len; ++k) got[k] = want[k];
                const std::vector<RowRotation> seq = sequence(rows, rng);
                ASSERT_TRUE(kernel(seq, got.span(), rows, stride, width));
                reference(seq, want, stride, width);
                SCOPED_TRACE(::testing::Message()
                             << "width " << width << " stride " << stride << " wide " << (kernel == rotate_wide()));
                for (std::size_t k = 0; k < len; ++k) {
                    const bool both_nan = std::isnan(got[k]) && std::isnan(want[k]);
                    ASSERT_TRUE(both_nan ||
                                std::bit_cast<std::uint64_t>(got[k]) == std::bit_cast<std::uint64_t>(want[k]))
                        << "entry " << k << ": " << got[k] << " vs " << want[k];
                }
            }
        }
    }
}

TEST_P(RotateForm, RefusesWhatDoesNotFitAndChangesNothing) {
    struct Case {
        const char* what;
        RowRotation r;
        std::size_t len, rows, stride, width;
    };
    const Case cases[] = {
        {"a row at the row count", {0, 3, 1, 0}, 12, 3, 4, 4},
        {"the same row twice", {1, 1, 1, 0}, 12, 3, 4, 4},
        {"width beyond the stride", {0, 1, 1, 0}, 12, 3, 3, 4},
        {"data shorter than the last row", {0, 1, 1, 0}, 11, 3, 4, 4},
        {"no rows", {0, 1, 1, 0}, 12, 0, 4, 4},
    };
    for (auto* kernel : {rotate(), rotate_wide()}) {
        for (const Case& c : cases) {
            std::vector<double> data(16, 0.5);
            const RotateStatus st = kernel({&c.r, 1}, {data.data(), c.len}, c.rows, c.stride, c.width);
            ASSERT_FALSE(st) << c.what;
            EXPECT_EQ(st.error(), RotateError::SizesRefused) << c.what;
            for (double v : data) EXPECT_EQ(v, 0.5) << c.what;
        }
        std::vector<double> data(4, 0.5);
        EXPECT_TRUE(kernel({}, data, 0, 4, 4)) << "an empty sequence on no rows does nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, RotateForm, ::testing::ValuesIn(FORMS),
                         [](const ::testing::TestParamInfo<Form>& p) { return std::string(p.param.name); });

}  // namespace

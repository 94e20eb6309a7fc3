// The row-reflection kernel of every form against the dot and axpy kernels of the same form
// called once per row and reflector: bit for bit, for every branch of the dot (blocks of 4W,
// whole vectors, a partial last vector, nothing) and reflectors starting anywhere in the row.
// Rows end right before an inaccessible page and the entries between rows are NaN.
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

using sabrik::ReflectError;
using sabrik::ReflectStatus;
using sabrik::RowReflector;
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

// GoogleTest finds this overload by argument-dependent lookup and prints the form's name for a
// parameter.
void PrintTo(const Form& form, std::ostream* os) { *os << form.name; }

// The form's row reflections and, as the reference, the same form's dot and axpy kernels.
class ReflectForm : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        // A form this processor does not run has no table. The skip in SetUp keeps the test body
        // from running, so the accessors below can use table_ without a null check.
        table_ = sabrik::form_kernels(GetParam().form);
        if (table_ == nullptr) GTEST_SKIP() << "processor lacks the " << GetParam().name << " instruction set";
    }
    sabrik::ElementKernels<double>::ReflectRows* reflect() const { return table_->f64.reflect_rows; }
    // Dereferences the kernel's result unchecked, so callers must pass ranges the kernel accepts;
    // both spans get the same n.
    double dot(const double* a, const double* b, std::size_t n) const { return *table_->f64.dot({a, n}, {b, n}); }
    // A failed ASSERT returns from this helper only: the failure is recorded, but the calling test
    // carries on.
    void axpy(double alpha, const double* x, double* out, std::size_t n) const {
        ASSERT_TRUE(table_->f64.axpy(alpha, {x, n}, {out, n}));
    }

private:
    const sabrik::Kernels* table_ = nullptr;
};

TEST_P(ReflectForm, EqualsTheDotAndAxpyKernelsBitForBit) {
    std::mt19937_64 rng(23);
    std::normal_distribution<double> dist;
    // With 8 doubles to a 512-bit vector, a block of 4W is 32 entries: 33 is one block plus a
    // single-entry tail, 40 a block plus one whole vector.
    for (std::size_t len : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 63, 64, 65, 100, 130}) {
        for (std::size_t rows : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11}) {
            // Leaves three entries between consecutive rows, which stay NaN.
            const std::size_t stride = len + 3;
            // Reflectors starting at 0, at the end, on and off the 32-entry blocks.
            std::vector<std::size_t> starts{0,
                                            len,
                                            len / 2,
                                            len / 3,
                                            std::min<std::size_t>(len, 32),
                                            std::min<std::size_t>(len, 33),
                                            len > 0 ? len - 1 : 0};
            std::vector<std::vector<double>> vs;
            std::vector<RowReflector> hs;
            for (std::size_t k = 0; k < starts.size(); ++k) {
                vs.emplace_back(len);
                for (double& x : vs.back()) x = dist(rng);
            }
            // Each reflector holds a raw pointer into vs, so vs must stay alive and unresized
            // while hs is used. Starts may repeat: len 1 gives 0, 1, 0, 0, 1, 1, 0.
            for (std::size_t k = 0; k < starts.size(); ++k)
                hs.push_back({vs[k].data(), 0.5 + std::fabs(dist(rng)), starts[k]});

            // The last row has no gap after it, so the data ends exactly with its last entry: len
            // 4, rows 2, stride 7 gives 7 + 4 = 11.
            const std::size_t total = rows == 0 ? 0 : (rows - 1) * stride + len;
            std::vector<double> want(total, std::numeric_limits<double>::quiet_NaN());
            for (std::size_t r = 0; r < rows; ++r)
                for (std::size_t j = 0; j < len; ++j) want[r * stride + j] = dist(rng);
            GuardedSlice<double> got(total);
            for (std::size_t i = 0; i < total; ++i) got[i] = want[i];

            ASSERT_TRUE(reflect()(hs, got.span(), rows, stride, len));
            for (std::size_t r = 0; r < rows; ++r) {
                double* row = want.data() + r * stride;
                // Order matters: each reflector's dot must see the row as the previous ones left
                // it, and t must be taken before axpy overwrites the row. A start equal to len
                // leaves zero entries, so the row stays unchanged.
                for (const RowReflector& h : hs) {
                    const std::size_t s = h.start;
                    const double t = dot(row + s, h.v + s, len - s);
                    axpy(-(t * h.tau), h.v + s, row + s, len - s);
                }
            }
            SCOPED_TRACE(::testing::Message() << "len " << len << " rows " << rows);
            for (std::size_t i = 0; i < total; ++i) {
                // NaN matches NaN whatever its payload; everything else is compared by bits, which
                // also tells -0.0 from +0.0.
                const bool both_nan = std::isnan(got[i]) && std::isnan(want[i]);
                ASSERT_TRUE(both_nan || std::bit_cast<std::uint64_t>(got[i]) == std::bit_cast<std::uint64_t>(want[i]))
                    << "entry " << i << ": " << got[i] << " vs " << want[i];
            }
        }
    }
}

TEST_P(ReflectForm, RefusesWhatDoesNotFitAndChangesNothing) {
    std::vector<double> v(8, 1.0);
    struct Case {
        const char* what;
        std::size_t start, data_len, rows, stride, len;
    };
    // Each case breaks one condition: start 5 exceeds len 4; stride 3 is below len 4; two rows
    // need 4 + 4 = 8 entries but get 7.
    const Case cases[] = {
        {"start beyond the row", 5, 16, 2, 4, 4},
        {"row longer than the stride", 0, 16, 2, 3, 4},
        {"data shorter than the last row", 0, 7, 2, 4, 4},
    };
    for (const Case& c : cases) {
        // The buffer keeps 16 entries even when the span is shorter, so the final loop also
        // catches writes just past the span.
        std::vector<double> data(16, 0.5);
        const RowReflector h{v.data(), 1.0, c.start};
        const ReflectStatus st = reflect()({&h, 1}, {data.data(), c.data_len}, c.rows, c.stride, c.len);
        ASSERT_FALSE(st) << c.what;
        EXPECT_EQ(st.error(), ReflectError::SizesRefused) << c.what;
        for (double x : data) EXPECT_EQ(x, 0.5) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ReflectForm, ::testing::ValuesIn(FORMS),
                         [](const ::testing::TestParamInfo<Form>& p) { return std::string(p.param.name); });

}  // namespace

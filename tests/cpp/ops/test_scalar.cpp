// Scalar slice kernels: the length-precondition stops with their texts, and that every kernel
// gives the result of the table of the form chosen for this processor (the forms themselves are
// proven against their orders in tests/cpp/sabrik).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "ruva/core/stop.hpp"
#include "ruva/ops/scalar.hpp"
#include "sabrik/kernels.hpp"

namespace ruva {
namespace {

// Mixed signs and magnitudes over 2^-12 .. 2^12, so that a changed association changes the result.
template <class T>
std::vector<T> mixed(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(-12, 12);
    std::vector<T> v(n);
    for (T& x : v) {
        // The value is built in double and narrowed to T afterwards, so the float and double
        // versions draw from the same distribution.
        const double m = mantissa(rng) * std::ldexp(1.0, exponent(rng));
        // The low bit of one more draw picks the sign.
        x = static_cast<T>((rng() & 1) ? -m : m);
    }
    return v;
}

// Replaces about one entry in six with a signed zero, an infinity, a NaN or the smallest
// subnormal, the inputs where a shortcut in a kernel would differ from the plain operation.
template <class T>
std::vector<T> with_specials(std::size_t n, std::uint32_t seed) {
    std::vector<T> v = mixed<T>(n, seed);
    const T specials[] = {T(0),
                          -T(0),
                          std::numeric_limits<T>::infinity(),
                          -std::numeric_limits<T>::infinity(),
                          std::numeric_limits<T>::quiet_NaN(),
                          std::numeric_limits<T>::denorm_min()};
    // A second generator, seeded differently, chooses the places and the special values, leaving
    // the entries from mixed as they were drawn.
    std::mt19937 rng(seed + 1);
    for (T& x : v)
        if (rng() % 6 == 0) x = specials[rng() % std::size(specials)];
    return v;
}

// Any NaN matches any other NaN, whatever its sign or payload. Everything else must agree bit for
// bit, so +0.0 and -0.0 count as different.
template <class T>
::testing::AssertionResult bit_equal(T got, T want) {
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    if ((std::isnan(got) && std::isnan(want)) || std::bit_cast<Bits>(got) == std::bit_cast<Bits>(want))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << std::hexfloat << got << ", want " << want;
}

// ---- dispatch -------------------------------------------------------------------------------

// The reductions of Scalar give exactly the result of the form chosen for this processor.
TEST(ScalarDispatchTest, ReductionsComeFromTheChosenForm) {
    // Covers the empty slice, a very short one and longer ones. 5 and 4099 are odd, so a loop over
    // even-sized blocks is left with a tail.
    for (std::size_t n : {0, 5, 70, 1000, 4099}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const auto f = mixed<float>(n, 21 + static_cast<std::uint32_t>(n));
        const auto g = mixed<float>(n, 22 + static_cast<std::uint32_t>(n));
        auto d = mixed<double>(n, 23 + static_cast<std::uint32_t>(n));
        // Raises every third element by 2^40. Next to a total near 2^52, where neighbouring
        // doubles are 1 apart, terms near 2^-12 vanish or survive depending on the grouping, so a
        // different order of additions shows up.
        for (std::size_t i = 0; i < n; i += 3) d[i] *= 0x1p40;
        const auto e = mixed<double>(n, 24 + static_cast<std::uint32_t>(n));
        // Expected values come from the same table that the Scalar functions must use. Both sides
        // run on this processor, so the test holds for whichever form was chosen.
        const sabrik::Kernels& k = sabrik::kernels();
        const float sum = k.f32.sum(f);
        // The table's dot returns a wrapped result; dereferencing is fine here because both
        // operands have n elements.
        const float dot32 = *k.f32.dot(f, g);
        const double dot64 = *k.f64.dot(d, e);
        const double abs_sum = k.f64.abs_sum(d);
        EXPECT_TRUE(bit_equal(Scalar<float>::sum_slice(f), sum));
        EXPECT_TRUE(bit_equal(Scalar<float>::dot_slice(f, g), dot32));
        EXPECT_TRUE(bit_equal(Scalar<double>::dot_slice(d, e), dot64));
        EXPECT_TRUE(bit_equal(Scalar<double>::abs_sum_slice(d), abs_sum));
        EXPECT_TRUE(bit_equal(Scalar<double>::sum_slice(d), k.f64.sum(d)));
        // Taking a maximum does not round, so the order is irrelevant and a plain loop serves as
        // the reference. Starting at 0.0 also gives the expected result for n = 0.
        double largest = 0.0;
        for (double v : d) largest = std::max(largest, std::fabs(v));
        EXPECT_TRUE(bit_equal(Scalar<double>::max_abs_slice(d), largest));
    }
}

TEST(ScalarDispatchTest, ElementwiseAndAxpyAreExactPerElement) {
    const std::size_t n = 1003;
    const auto a = with_specials<float>(n, 31);
    const auto b = with_specials<float>(n, 32);
    // Pairs a slice kernel with the scalar operation it must reproduce. Lambdas without captures
    // convert to the plain function pointer.
    struct Case {
        void (*kernel)(std::span<const float>, std::span<const float>, std::span<float>);
        float (*op)(float, float);
    };
    const Case cases[] = {
        {Scalar<float>::add_slice, [](float x, float y) { return x + y; }},
        {Scalar<float>::sub_slice, [](float x, float y) { return x - y; }},
        {Scalar<float>::mul_slice, [](float x, float y) { return x * y; }},
        {Scalar<float>::div_slice, [](float x, float y) { return x / y; }},
    };
    for (const Case& c : cases) {
        std::vector<float> out(n);
        c.kernel(a, b, out);
        for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(bit_equal(out[i], c.op(a[i], b[i]))) << "i=" << i;
    }
    // axpy_slice updates its last argument in place, so y starts as a copy and b keeps the old
    // values for the check.
    std::vector<float> y = b;
    Scalar<float>::axpy_slice(-2.5f, a, y);
    // The expected value is a fused multiply-add with a single rounding; rounding the product
    // first could change the last bit.
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(bit_equal(y[i], std::fmaf(-2.5f, a[i], b[i])));
    const auto xd = with_specials<double>(n, 33);
    std::vector<double> yd = with_specials<double>(n, 34);
    // Keeps the input, since the call overwrites yd.
    const std::vector<double> yd0 = yd;
    // 0.1 has no exact binary form, so its products usually need rounding and a kernel that rounds
    // twice can be told apart.
    Scalar<double>::axpy_slice(0.1, xd, yd);
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(bit_equal(yd[i], std::fma(0.1, xd[i], yd0[i])));
}

// ---- length preconditions -------------------------------------------------------------------

struct StopCase {
    // The expected start of the message; whatever follows, such as the lengths, is not compared
    // here.
    const char* text;
    std::function<void(std::span<float>)> call;  // gets the sentinel-filled output
};

TEST(ScalarPreconditionTest, LengthMismatchesStopWithTheirTextsAndWriteNothing) {
    const std::vector<float> three(3, 1.0f), four(4, 2.0f);
    const std::vector<double> d3(3, 1.0), d4(4, 2.0);
    // In the a.len() != b.len() cases that take an output, it is sized like a, so the operands are
    // the sole mismatch. The output cases use equal operands, with the five-element span as too
    // long and first(2) or first(3) as too short.
    const StopCase cases[] = {
        {"add_slice: a.len() != b.len()",
         [&](std::span<float> o) { Scalar<float>::add_slice(three, four, o.first(3)); }},
        {"add_slice: output length mismatch", [&](std::span<float> o) { Scalar<float>::add_slice(three, three, o); }},
        {"sub_slice: a.len() != b.len()",
         [&](std::span<float> o) { Scalar<float>::sub_slice(four, three, o.first(4)); }},
        {"sub_slice: output length mismatch",
         [&](std::span<float> o) { Scalar<float>::sub_slice(three, three, o.first(2)); }},
        {"mul_slice: a.len() != b.len()",
         [&](std::span<float> o) { Scalar<float>::mul_slice(three, four, o.first(3)); }},
        {"mul_slice: output length mismatch", [&](std::span<float> o) { Scalar<float>::mul_slice(three, three, o); }},
        {"div_slice: a.len() != b.len()",
         [&](std::span<float> o) { Scalar<float>::div_slice(three, four, o.first(3)); }},
        {"div_slice: output length mismatch",
         [&](std::span<float> o) { Scalar<float>::div_slice(four, four, o.first(3)); }},
        {"dot_slice: a.len() != b.len()", [&](std::span<float>) { Scalar<float>::dot_slice(three, four); }},
        {"dot_slice: a.len() != b.len()", [&](std::span<float>) { Scalar<double>::dot_slice(d4, d3); }},
        {"axpy_slice: x.len() != out.len()", [&](std::span<float> o) { Scalar<float>::axpy_slice(2.0f, three, o); }},
        {"axpy_slice: x.len() != out.len()",
         [&](std::span<float>) {
             // The callback receives floats, so the double kernel gets a local output of three
             // elements against an input of four.
             std::vector<double> out = d3;
             Scalar<double>::axpy_slice(2.0, d4, out);
         }},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The windows handed to the kernels are prefixes of these five elements, so comparing the
        // whole vector catches a write inside the window as well as one past it.
        std::vector<float> out(5, -7.0f);
        try {
            c.call(out);
            // Reached when the kernel returned normally. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << "no stop";
        } catch (const InternalStop& stop) {
            EXPECT_TRUE(stop.message().starts_with(c.text)) << stop.message();
        }
        EXPECT_EQ(out, std::vector<float>(5, -7.0f));
    }
}

TEST(ScalarPreconditionTest, StopReportsBothLengths) {
    const std::vector<float> a(3), b(4);
    std::vector<float> out(3);
    EXPECT_THROW(
        {
            try {
                // out has the length of a, leaving the operands, 3 against 4, as the one mismatch.
                Scalar<float>::add_slice(a, b, out);
            } catch (const InternalStop& stop) {
                EXPECT_NE(stop.message().find('3'), std::string::npos);
                EXPECT_NE(stop.message().find('4'), std::string::npos);
                // Rethrown so that EXPECT_THROW still sees the exception after the message has
                // been checked.
                throw;
            }
        },
        InternalStop);
}

TEST(ScalarTest, EmptySlicesAreAccepted) {
    std::span<float> none;
    // A default span has a null pointer and size 0. The lengths agree, so the call must return
    // without a stop.
    Scalar<float>::add_slice({}, {}, none);
    Scalar<float>::div_slice({}, {}, none);
    Scalar<float>::axpy_slice(1.0f, {}, none);
    // An empty reduction is +0.0; the comparison by bits would reject -0.0.
    EXPECT_TRUE(bit_equal(Scalar<float>::sum_slice({}), 0.0f));
    EXPECT_TRUE(bit_equal(Scalar<float>::dot_slice({}, {}), 0.0f));
    EXPECT_TRUE(bit_equal(Scalar<double>::dot_slice({}, {}), 0.0));
    EXPECT_TRUE(bit_equal(Scalar<double>::sum_slice({}), 0.0));
    EXPECT_TRUE(bit_equal(Scalar<double>::abs_sum_slice({}), 0.0));
    EXPECT_TRUE(bit_equal(Scalar<double>::max_abs_slice({}), 0.0));
}

}  // namespace
}  // namespace ruva

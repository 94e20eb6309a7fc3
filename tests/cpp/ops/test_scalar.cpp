// Scalar slice kernels: the portable loops against plain loops written in their promised orders,
// the length-precondition stops with their texts, and the processor-feature dispatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpu_features.hpp"
#include "ruva/core/stop.hpp"
#include "ruva/ops/scalar.hpp"
#include "sabrik/vector_ops.hpp"

namespace ruva {
namespace {

// Every branch of the portable loops (4-lane groups, blocks of 16 / 8, rests of 0..3) and longer runs.
std::vector<std::size_t> portable_lengths() {
    std::vector<std::size_t> n;
    for (std::size_t i = 0; i <= 40; ++i) n.push_back(i);
    for (std::size_t i : {63, 64, 65, 66, 67, 1000, 4099}) n.push_back(i);
    return n;
}

// Mixed signs and magnitudes over 2^-12 .. 2^12, so that a changed association changes the result.
template <class T>
std::vector<T> mixed(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(-12, 12);
    std::vector<T> v(n);
    for (T& x : v) {
        const double m = mantissa(rng) * std::ldexp(1.0, exponent(rng));
        x = static_cast<T>((rng() & 1) ? -m : m);
    }
    return v;
}

template <class T>
std::vector<T> with_specials(std::size_t n, std::uint32_t seed) {
    std::vector<T> v = mixed<T>(n, seed);
    const T specials[] = {T(0),
                          -T(0),
                          std::numeric_limits<T>::infinity(),
                          -std::numeric_limits<T>::infinity(),
                          std::numeric_limits<T>::quiet_NaN(),
                          std::numeric_limits<T>::denorm_min()};
    std::mt19937 rng(seed + 1);
    for (T& x : v)
        if (rng() % 6 == 0) x = specials[rng() % std::size(specials)];
    return v;
}

template <class T>
::testing::AssertionResult bit_equal(T got, T want) {
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    if ((std::isnan(got) && std::isnan(want)) || std::bit_cast<Bits>(got) == std::bit_cast<Bits>(want))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << std::hexfloat << got << ", want " << want;
}

// ---- reference loops in the portable orders -------------------------------------------------

// Four 4-lane accumulators over blocks of 16 (+0.0 + first block), folded (1 + 0) + (2 + 3);
// groups of 4 added; c = l3 + (l2 + (l1 + l0)); a rest adds (((x0 + x1) + x2) + 0) + c.
template <class T>
T reference_portable_sum(const std::vector<T>& x) {
    const std::size_t n = x.size();
    std::array<T, 4> v{};
    std::size_t i = 0;
    if (n >= 16) {
        std::array<std::array<T, 4>, 4> acc{};
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t l = 0; l < 4; ++l) acc[k][l] = x[4 * k + l] + T(0);
        for (i = 16; i + 16 <= n; i += 16)
            for (std::size_t k = 0; k < 4; ++k)
                for (std::size_t l = 0; l < 4; ++l) acc[k][l] = acc[k][l] + x[i + 4 * k + l];
        for (std::size_t l = 0; l < 4; ++l) v[l] = (acc[1][l] + acc[0][l]) + (acc[2][l] + acc[3][l]);
    }
    for (; i + 4 <= n; i += 4)
        for (std::size_t l = 0; l < 4; ++l) v[l] = v[l] + x[i + l];
    const T c = v[3] + (v[2] + (v[1] + v[0]));
    if (i == n) return c;
    T rest[3] = {T(0), T(0), T(0)};
    for (std::size_t k = 0; i + k < n; ++k) rest[k] = x[i + k];
    return (((rest[0] + rest[1]) + rest[2]) + T(0)) + c;
}

// float32: four 4-lane fmaf accumulators from +0.0 over blocks of 16, folded 3 + (2 + (1 + 0));
// groups of 4 fused; c = l3 + (l2 + (l0 + l1)); rest products fmaf(a, b, 0) as p2 + (p1 + p0).
float reference_portable_dot(const std::vector<float>& a, const std::vector<float>& b) {
    const std::size_t n = a.size();
    std::array<std::array<float, 4>, 4> acc{};
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t l = 0; l < 4; ++l) acc[k][l] = std::fmaf(a[i + 4 * k + l], b[i + 4 * k + l], acc[k][l]);
    std::array<float, 4> v{};
    for (std::size_t l = 0; l < 4; ++l) v[l] = acc[3][l] + (acc[2][l] + (acc[1][l] + acc[0][l]));
    for (; i + 4 <= n; i += 4)
        for (std::size_t l = 0; l < 4; ++l) v[l] = std::fmaf(a[i + l], b[i + l], v[l]);
    const float c = v[3] + (v[2] + (v[0] + v[1]));
    if (i == n) return c;
    float p[3];
    for (std::size_t k = 0; i + k < n; ++k) p[k] = std::fmaf(a[i + k], b[i + k], 0.0f);
    switch (n - i) {
        case 1: return c + p[0];
        case 2: return c + (p[1] + p[0]);
        default: return c + (p[2] + (p[1] + p[0]));
    }
}

// float64: four 2-lane fma accumulators from +0.0 over blocks of 8, folded 3 + (2 + (1 + 0));
// pairs fused; c = l0 + l1; an odd last product fma(a, b, 0) added last.
double reference_portable_dot(const std::vector<double>& a, const std::vector<double>& b) {
    const std::size_t n = a.size();
    std::array<std::array<double, 2>, 4> acc{};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t l = 0; l < 2; ++l) acc[k][l] = std::fma(a[i + 2 * k + l], b[i + 2 * k + l], acc[k][l]);
    std::array<double, 2> v{};
    for (std::size_t l = 0; l < 2; ++l) v[l] = acc[3][l] + (acc[2][l] + (acc[1][l] + acc[0][l]));
    for (; i + 2 <= n; i += 2)
        for (std::size_t l = 0; l < 2; ++l) v[l] = std::fma(a[i + l], b[i + l], v[l]);
    const double c = v[0] + v[1];
    return i == n ? c : c + std::fma(a[i], b[i], 0.0);
}

// Four 2-lane magnitude accumulators over blocks of 8, folded (1 + 0) + (2 + 3); pairs added;
// lane 1 + lane 0; an odd last magnitude added last.
double reference_portable_abs_sum(const std::vector<double>& x) {
    const std::size_t n = x.size();
    std::array<double, 2> v{};
    std::size_t i = 0;
    if (n >= 8) {
        std::array<std::array<double, 2>, 4> acc{};
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t l = 0; l < 2; ++l) acc[k][l] = std::fabs(x[2 * k + l]);
        for (i = 8; i + 8 <= n; i += 8)
            for (std::size_t k = 0; k < 4; ++k)
                for (std::size_t l = 0; l < 2; ++l) acc[k][l] = acc[k][l] + std::fabs(x[i + 2 * k + l]);
        for (std::size_t l = 0; l < 2; ++l) v[l] = (acc[1][l] + acc[0][l]) + (acc[2][l] + acc[3][l]);
    }
    for (; i + 2 <= n; i += 2)
        for (std::size_t l = 0; l < 2; ++l) v[l] = v[l] + std::fabs(x[i + l]);
    const double r = v[1] + v[0];
    return i == n ? r : r + std::fabs(x[i]);
}

// ---- portable loops -------------------------------------------------------------------------

TEST(PortableTest, SumFollowsItsOrder) {
    for (std::size_t n : portable_lengths()) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const auto f = mixed<float>(n, 3 + static_cast<std::uint32_t>(n));
        const auto d = mixed<double>(n, 5 + static_cast<std::uint32_t>(n));
        EXPECT_TRUE(bit_equal(portable::sum_slice(std::span<const float>(f)), reference_portable_sum(f)));
        EXPECT_TRUE(bit_equal(portable::sum_slice(std::span<const double>(d)), reference_portable_sum(d)));
        // The float64 sum has no vector form: every processor takes the portable order.
        EXPECT_TRUE(bit_equal(Scalar<double>::sum_slice(d), reference_portable_sum(d)));
    }
}

TEST(PortableTest, DotFollowsItsOrder) {
    for (std::size_t n : portable_lengths()) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const auto af = mixed<float>(n, 7 + static_cast<std::uint32_t>(n));
        const auto bf = mixed<float>(n, 8 + static_cast<std::uint32_t>(n));
        const auto ad = mixed<double>(n, 9 + static_cast<std::uint32_t>(n));
        const auto bd = mixed<double>(n, 10 + static_cast<std::uint32_t>(n));
        EXPECT_TRUE(bit_equal(portable::dot_slice(std::span<const float>(af), bf), reference_portable_dot(af, bf)));
        EXPECT_TRUE(bit_equal(portable::dot_slice(std::span<const double>(ad), bd), reference_portable_dot(ad, bd)));
    }
}

TEST(PortableTest, AbsSumFollowsItsOrderAndMaxAbsIsExact) {
    for (std::size_t n : portable_lengths()) {
        SCOPED_TRACE("n=" + std::to_string(n));
        auto x = mixed<double>(n, 11 + static_cast<std::uint32_t>(n));
        for (std::size_t i = 0; i < n; i += 3) x[i] *= 0x1p40;  // far-apart magnitudes
        EXPECT_TRUE(bit_equal(portable::abs_sum_slice(x), reference_portable_abs_sum(x)));
        double largest = 0.0;
        for (double v : x) largest = std::max(largest, std::fabs(v));
        EXPECT_TRUE(bit_equal(portable::max_abs_slice(x), largest));
    }
}

struct PortableBinaryCase {
    const char* name;
    void (*kernel)(std::span<const float>, std::span<const float>, std::span<float>);
    float (*op)(float, float);
};

TEST(PortableTest, ArithmeticAndAxpyAreExactPerElement) {
    const PortableBinaryCase cases[] = {
        {"add", portable::add_slice, [](float x, float y) { return x + y; }},
        {"sub", portable::sub_slice, [](float x, float y) { return x - y; }},
        {"mul", portable::mul_slice, [](float x, float y) { return x * y; }},
        {"div", portable::div_slice, [](float x, float y) { return x / y; }},
    };
    for (std::size_t n : portable_lengths()) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const auto a = with_specials<float>(n, 13 + static_cast<std::uint32_t>(n));
        const auto b = with_specials<float>(n, 14 + static_cast<std::uint32_t>(n));
        for (const PortableBinaryCase& c : cases) {
            std::vector<float> out(n);
            c.kernel(a, b, out);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_TRUE(bit_equal(out[i], c.op(a[i], b[i]))) << c.name << " i=" << i;
        }
        std::vector<float> yf = with_specials<float>(n, 15 + static_cast<std::uint32_t>(n));
        const std::vector<float> yf0 = yf;
        portable::axpy_slice(1.000244140625f, std::span<const float>(a), std::span<float>(yf));
        for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(bit_equal(yf[i], std::fmaf(1.000244140625f, a[i], yf0[i])));
        const auto xd = with_specials<double>(n, 16 + static_cast<std::uint32_t>(n));
        std::vector<double> yd = with_specials<double>(n, 17 + static_cast<std::uint32_t>(n));
        const std::vector<double> yd0 = yd;
        portable::axpy_slice(0.1, std::span<const double>(xd), std::span<double>(yd));
        for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(bit_equal(yd[i], std::fma(0.1, xd[i], yd0[i])));
    }
}

TEST(PortableTest, SeventeenOnesSumToSeventeen) {
    const std::vector<float> ones(17, 1.0f);
    EXPECT_EQ(portable::sum_slice(std::span<const float>(ones)), 17.0f);
}

TEST(PortableTest, EmptyNegativeZeroAndOverflowEdges) {
    EXPECT_TRUE(bit_equal(portable::sum_slice(std::span<const float>()), 0.0f));
    EXPECT_TRUE(bit_equal(portable::sum_slice(std::span<const double>()), 0.0));
    EXPECT_TRUE(bit_equal(portable::dot_slice(std::span<const float>(), std::span<const float>()), 0.0f));
    EXPECT_TRUE(bit_equal(portable::dot_slice(std::span<const double>(), std::span<const double>()), 0.0));
    EXPECT_TRUE(bit_equal(portable::abs_sum_slice({}), 0.0));
    EXPECT_TRUE(bit_equal(portable::max_abs_slice({}), 0.0));
    for (std::size_t n : {1, 3, 4, 16, 17, 35}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const std::vector<float> nf(n, -0.0f), pf(n, 1.0f);
        const std::vector<double> nd(n, -0.0), pd(n, 1.0);
        EXPECT_TRUE(bit_equal(portable::sum_slice(std::span<const float>(nf)), 0.0f));
        EXPECT_TRUE(bit_equal(portable::sum_slice(std::span<const double>(nd)), 0.0));
        EXPECT_TRUE(bit_equal(portable::dot_slice(std::span<const float>(nf), pf), 0.0f));
        EXPECT_TRUE(bit_equal(portable::dot_slice(std::span<const double>(nd), pd), 0.0));
        EXPECT_TRUE(bit_equal(portable::abs_sum_slice(nd), 0.0));
        EXPECT_TRUE(bit_equal(portable::max_abs_slice(nd), 0.0));
    }
    const std::vector<float> big{1e30f};
    EXPECT_EQ(portable::dot_slice(std::span<const float>(big), big), std::numeric_limits<float>::infinity());
    const std::vector<float> many(21, 1e30f);
    EXPECT_EQ(portable::dot_slice(std::span<const float>(many), many), std::numeric_limits<float>::infinity());
}

// ---- dispatch -------------------------------------------------------------------------------

TEST(CpuFeaturesTest, DetectedOnceAndSharedByAllThreads) {
    std::vector<const platform::CpuFeatures*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&seen, t] { seen[t] = &cpu_features(); });
    for (std::thread& t : threads) t.join();
    const platform::CpuFeatures direct = platform::detect_cpu_features();
    for (const platform::CpuFeatures* f : seen) {
        EXPECT_EQ(f, &cpu_features());
        EXPECT_EQ(f->avx512f, direct.avx512f);
        EXPECT_EQ(f->avx2, direct.avx2);
        EXPECT_EQ(f->fma, direct.fma);
    }
}

TEST(KernelFormTest, FollowsTheFeatureRecord) {
    const platform::CpuFeatures& f = cpu_features();
    const KernelForm want = (f.avx512f && f.avx2 && f.fma) ? KernelForm::Avx512
                            : (f.avx2 && f.fma)            ? KernelForm::Avx2
                                                           : KernelForm::Portable;
    EXPECT_EQ(kernel_form(), want);
}

// The reductions of Scalar give exactly the result of the form chosen for this processor.
TEST(ScalarDispatchTest, ReductionsComeFromTheChosenForm) {
    for (std::size_t n : {0, 5, 70, 1000, 4099}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const auto f = mixed<float>(n, 21 + static_cast<std::uint32_t>(n));
        const auto g = mixed<float>(n, 22 + static_cast<std::uint32_t>(n));
        auto d = mixed<double>(n, 23 + static_cast<std::uint32_t>(n));
        for (std::size_t i = 0; i < n; i += 3) d[i] *= 0x1p40;
        const auto e = mixed<double>(n, 24 + static_cast<std::uint32_t>(n));
        float sum = 0, dot32 = 0;
        double dot64 = 0, abs_sum = 0;
        switch (kernel_form()) {
            case KernelForm::Avx512:
                sum = sabrik::avx512::sum(f);
                dot32 = *sabrik::avx512::dot(std::span<const float>(f), g);
                dot64 = *sabrik::avx512::dot(std::span<const double>(d), e);
                abs_sum = sabrik::avx512::abs_sum(d);
                break;
            case KernelForm::Avx2:
                sum = sabrik::avx2::sum(f);
                dot32 = *sabrik::avx2::dot(std::span<const float>(f), g);
                dot64 = *sabrik::avx2::dot(std::span<const double>(d), e);
                abs_sum = sabrik::avx2::abs_sum(d);
                break;
            case KernelForm::Portable:
                sum = portable::sum_slice(std::span<const float>(f));
                dot32 = portable::dot_slice(std::span<const float>(f), g);
                dot64 = portable::dot_slice(std::span<const double>(d), e);
                abs_sum = portable::abs_sum_slice(d);
                break;
        }
        EXPECT_TRUE(bit_equal(Scalar<float>::sum_slice(f), sum));
        EXPECT_TRUE(bit_equal(Scalar<float>::dot_slice(f, g), dot32));
        EXPECT_TRUE(bit_equal(Scalar<double>::dot_slice(d, e), dot64));
        EXPECT_TRUE(bit_equal(Scalar<double>::abs_sum_slice(d), abs_sum));
        double largest = 0.0;
        for (double v : d) largest = std::max(largest, std::fabs(v));
        EXPECT_TRUE(bit_equal(Scalar<double>::max_abs_slice(d), largest));
    }
}

TEST(ScalarDispatchTest, ElementwiseAndAxpyAreExactPerElement) {
    const std::size_t n = 1003;
    const auto a = with_specials<float>(n, 31);
    const auto b = with_specials<float>(n, 32);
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
    std::vector<float> y = b;
    Scalar<float>::axpy_slice(-2.5f, a, y);
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(bit_equal(y[i], std::fmaf(-2.5f, a[i], b[i])));
    const auto xd = with_specials<double>(n, 33);
    std::vector<double> yd = with_specials<double>(n, 34);
    const std::vector<double> yd0 = yd;
    Scalar<double>::axpy_slice(0.1, xd, yd);
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(bit_equal(yd[i], std::fma(0.1, xd[i], yd0[i])));
}

// ---- length preconditions -------------------------------------------------------------------

struct StopCase {
    const char* text;
    std::function<void(std::span<float>)> call;  // gets the sentinel-filled output
};

TEST(ScalarPreconditionTest, LengthMismatchesStopWithTheirTextsAndWriteNothing) {
    const std::vector<float> three(3, 1.0f), four(4, 2.0f);
    const std::vector<double> d3(3, 1.0), d4(4, 2.0);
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
             std::vector<double> out = d3;
             Scalar<double>::axpy_slice(2.0, d4, out);
         }},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<float> out(5, -7.0f);
        try {
            c.call(out);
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
                Scalar<float>::add_slice(a, b, out);
            } catch (const InternalStop& stop) {
                EXPECT_NE(stop.message().find('3'), std::string::npos);
                EXPECT_NE(stop.message().find('4'), std::string::npos);
                throw;
            }
        },
        InternalStop);
}

TEST(ScalarTest, EmptySlicesAreAccepted) {
    std::span<float> none;
    Scalar<float>::add_slice({}, {}, none);
    Scalar<float>::div_slice({}, {}, none);
    Scalar<float>::axpy_slice(1.0f, {}, none);
    EXPECT_TRUE(bit_equal(Scalar<float>::sum_slice({}), 0.0f));
    EXPECT_TRUE(bit_equal(Scalar<float>::dot_slice({}, {}), 0.0f));
    EXPECT_TRUE(bit_equal(Scalar<double>::dot_slice({}, {}), 0.0));
    EXPECT_TRUE(bit_equal(Scalar<double>::sum_slice({}), 0.0));
    EXPECT_TRUE(bit_equal(Scalar<double>::abs_sum_slice({}), 0.0));
    EXPECT_TRUE(bit_equal(Scalar<double>::max_abs_slice({}), 0.0));
}

}  // namespace
}  // namespace ruva

// Every kernel form, taken from its table, against plain scalar loops written in the order each
// kernel promises. Slices end right before an inaccessible page, so a tail load or store that
// touches memory past the end faults instead of passing silently. Forms the processor lacks are
// skipped.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "guarded_slice.hpp"
#include "sabrik/kernels.hpp"

namespace {

using sabrik::KernelForm;
using sabrik::VectorOpError;
using sabrik::VectorOpStatus;
using sabrik::testing::GuardedSlice;

// ---- the forms ------------------------------------------------------------------------------

struct Form {
    const char* name;
    KernelForm form;
    std::size_t w32;  // float32 lanes (portable: the 4-lane groups)
    std::size_t w64;  // float64 lanes (portable: the 2-lane groups)
};

const Form FORMS[] = {
    {"avx512", KernelForm::Avx512, 16, 8},
    {"avx2", KernelForm::Avx2, 8, 4},
    {"portable", KernelForm::Portable, 4, 2},
};

void PrintTo(const Form& form, std::ostream* os) { *os << form.name; }

class VectorForm : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        table_ = sabrik::form_kernels(GetParam().form);
        if (table_ == nullptr) GTEST_SKIP() << "processor lacks the " << GetParam().name << " instruction set";
    }
    const Form& form() const { return GetParam(); }
    bool portable() const { return GetParam().form == KernelForm::Portable; }
    const sabrik::ElementKernels<float>& f32() const { return table_->f32; }
    const sabrik::ElementKernels<double>& f64() const { return table_->f64; }

private:
    const sabrik::Kernels* table_ = nullptr;
};

// Every branch of the regular paths: every length up to ten vectors or 40 (empty, tail only,
// groups, one block of 4W, blocks + groups + tail), a few around sixteen vectors, longer runs.
std::vector<std::size_t> branch_lengths(std::size_t w) {
    std::vector<std::size_t> n;
    for (std::size_t i = 0; i <= std::max<std::size_t>(10 * w, 40); ++i) n.push_back(i);
    for (std::size_t i : {11 * w + 5, 16 * w - 1, 16 * w, 16 * w + 1, 16 * w + 2, 16 * w + 3, 64 * w + 3})
        n.push_back(i);
    n.push_back(1000);
    n.push_back(4099);
    return n;
}

// ---- data -----------------------------------------------------------------------------------

// Mixed signs and magnitudes over 2^-12 .. 2^12, so that a changed association changes the
// rounded result.
template <class T>
void fill_mixed(std::span<T> out, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(-12, 12);
    for (T& x : out) {
        const double m = mantissa(rng) * std::ldexp(1.0, exponent(rng));
        x = static_cast<T>((rng() & 1) ? -m : m);
    }
}

// Mixed values with special values sprinkled in, for the elementwise kernels.
template <class T>
void fill_with_specials(std::span<T> out, std::uint32_t seed) {
    fill_mixed(out, seed);
    const T specials[] = {T(0),
                          -T(0),
                          std::numeric_limits<T>::infinity(),
                          -std::numeric_limits<T>::infinity(),
                          std::numeric_limits<T>::quiet_NaN(),
                          std::numeric_limits<T>::denorm_min(),
                          std::numeric_limits<T>::max(),
                          -std::numeric_limits<T>::min()};
    std::mt19937 rng(seed ^ 0x9e3779b9u);
    for (std::size_t i = 0; i < out.size(); ++i)
        if (rng() % 7 == 0) out[i] = specials[rng() % std::size(specials)];
}

// Same value bit for bit; any NaN matches any NaN (which NaN operand propagates is not part of
// the contract).
template <class T>
bool same(T x, T y) {
    if (std::isnan(x) && std::isnan(y)) return true;
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    return std::bit_cast<Bits>(x) == std::bit_cast<Bits>(y);
}

template <class T>
::testing::AssertionResult bit_equal(T got, T want) {
    if (same(got, want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << std::hexfloat << got << ", want " << want;
}

// ---- reference loops in the promised orders -------------------------------------------------

constexpr std::size_t MAX_W = 16;
template <class T>
using Lanes = std::array<T, MAX_W>;

// lane i + lane (i + W/2), then i + (i + W/4), ..., lane 0 + lane 1.
template <class T>
T halve_sum(Lanes<T> v, std::size_t w) {
    for (std::size_t h = w / 2; h >= 1; h /= 2)
        for (std::size_t l = 0; l < h; ++l) v[l] = v[l] + v[l + h];
    return v[0];
}

// dot: products for the first block of 4W, fma per further block, fold ((0 + 1) + 2) + 3, groups
// of W fused (a plain product first when n < 4W), halving, masked tail fused into zero, added last.
template <class T>
T reference_dot(std::span<const T> a, std::span<const T> b, std::size_t w) {
    const std::size_t n = a.size();
    Lanes<T> v{};
    std::size_t i = 0;
    if (n >= 4 * w) {
        std::array<Lanes<T>, 4> acc{};
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t l = 0; l < w; ++l) acc[k][l] = a[k * w + l] * b[k * w + l];
        for (i = 4 * w; i + 4 * w <= n; i += 4 * w)
            for (std::size_t k = 0; k < 4; ++k)
                for (std::size_t l = 0; l < w; ++l) acc[k][l] = std::fma(a[i + k * w + l], b[i + k * w + l], acc[k][l]);
        for (std::size_t l = 0; l < w; ++l) v[l] = ((acc[0][l] + acc[1][l]) + acc[2][l]) + acc[3][l];
    } else if (n >= w) {
        for (std::size_t l = 0; l < w; ++l) v[l] = a[l] * b[l];
        i = w;
    }
    for (; i + w <= n; i += w)
        for (std::size_t l = 0; l < w; ++l) v[l] = std::fma(a[i + l], b[i + l], v[l]);
    const T main = halve_sum(v, w);
    Lanes<T> t{};
    for (std::size_t l = 0; l < w; ++l) t[l] = i + l < n ? std::fma(a[i + l], b[i + l], T(0)) : T(0);
    return main + halve_sum(t, w);
}

// sum: +0.0 + first block of 4W, blocks added, fold (3 + 2) + (1 + 0), groups of W added,
// halving, zero-filled tail halved and added last.
float reference_sum(std::span<const float> x, std::size_t w) {
    const std::size_t n = x.size();
    Lanes<float> v{};
    std::size_t i = 0;
    if (n >= 4 * w) {
        std::array<Lanes<float>, 4> acc{};
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t l = 0; l < w; ++l) acc[k][l] = 0.0f + x[k * w + l];
        for (i = 4 * w; i + 4 * w <= n; i += 4 * w)
            for (std::size_t k = 0; k < 4; ++k)
                for (std::size_t l = 0; l < w; ++l) acc[k][l] = acc[k][l] + x[i + k * w + l];
        for (std::size_t l = 0; l < w; ++l) v[l] = (acc[3][l] + acc[2][l]) + (acc[1][l] + acc[0][l]);
    }
    for (; i + w <= n; i += w)
        for (std::size_t l = 0; l < w; ++l) v[l] = v[l] + x[i + l];
    const float main = halve_sum(v, w);
    Lanes<float> t{};
    for (std::size_t l = 0; l < w && i + l < n; ++l) t[l] = x[i + l];
    return main + halve_sum(t, w);
}

// abs_sum: magnitudes of the first block of 4W, blocks added, fold (3 + 2) + (1 + 0), groups of
// W added, halving; the zero-filled tail of magnitudes is halved and combined with the main
// result last (for 4 lanes the halving is (t0 + t2) + (t1 + t3)).
double reference_abs_sum(std::span<const double> x, std::size_t w) {
    const std::size_t n = x.size();
    Lanes<double> v{};
    std::size_t i = 0;
    if (n >= 4 * w) {
        std::array<Lanes<double>, 4> acc{};
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t l = 0; l < w; ++l) acc[k][l] = std::fabs(x[k * w + l]);
        for (i = 4 * w; i + 4 * w <= n; i += 4 * w)
            for (std::size_t k = 0; k < 4; ++k)
                for (std::size_t l = 0; l < w; ++l) acc[k][l] = acc[k][l] + std::fabs(x[i + k * w + l]);
        for (std::size_t l = 0; l < w; ++l) v[l] = (acc[3][l] + acc[2][l]) + (acc[1][l] + acc[0][l]);
    }
    for (; i + w <= n; i += w)
        for (std::size_t l = 0; l < w; ++l) v[l] = v[l] + std::fabs(x[i + l]);
    const double main = halve_sum(v, w);
    Lanes<double> t{};
    for (std::size_t l = 0; l < w && i + l < n; ++l) t[l] = std::fabs(x[i + l]);
    return halve_sum(t, w) + main;
}

// ---- reference loops in the portable orders -------------------------------------------------

// Four 4-lane accumulators over blocks of 16 (+0.0 + first block), folded (1 + 0) + (2 + 3);
// groups of 4 added; c = l3 + (l2 + (l1 + l0)); a rest adds (((x0 + x1) + x2) + 0) + c.
template <class T>
T reference_portable_sum(std::span<const T> x) {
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
float reference_portable_dot(std::span<const float> a, std::span<const float> b) {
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
double reference_portable_dot(std::span<const double> a, std::span<const double> b) {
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
double reference_portable_abs_sum(std::span<const double> x) {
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

// ---- the order each form promises -----------------------------------------------------------

template <class T>
T reference_dot_of(const Form& f, std::span<const T> a, std::span<const T> b) {
    if (f.form == KernelForm::Portable) return reference_portable_dot(a, b);
    return reference_dot<T>(a, b, sizeof(T) == 4 ? f.w32 : f.w64);
}

float reference_sum_of(const Form& f, std::span<const float> x) {
    return f.form == KernelForm::Portable ? reference_portable_sum(x) : reference_sum(x, f.w32);
}

double reference_abs_sum_of(const Form& f, std::span<const double> x) {
    return f.form == KernelForm::Portable ? reference_portable_abs_sum(x) : reference_abs_sum(x, f.w64);
}

// ---- elementwise ----------------------------------------------------------------------------

struct BinaryCase {
    const char* name;
    sabrik::ElementKernels<float>::Binary* sabrik::ElementKernels<float>::*kernel;
    float (*op)(float, float);
};

const BinaryCase BINARY_CASES[] = {
    {"add", &sabrik::ElementKernels<float>::add, [](float x, float y) { return x + y; }},
    {"sub", &sabrik::ElementKernels<float>::sub, [](float x, float y) { return x - y; }},
    {"mul", &sabrik::ElementKernels<float>::mul, [](float x, float y) { return x * y; }},
    {"div", &sabrik::ElementKernels<float>::div, [](float x, float y) { return x / y; }},
};

TEST_P(VectorForm, ElementwiseMatchesSingleIeeeOperationsOnEveryRegularBranch) {
    constexpr std::size_t EXTRA = 3;  // output longer than the inputs: only out[0..n) is written
    constexpr float SENTINEL = -12345.5f;
    for (const BinaryCase& c : BINARY_CASES) {
        for (std::size_t n : branch_lengths(form().w32)) {
            SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n));
            GuardedSlice<float> a(n), b(n), out(n + EXTRA);
            fill_with_specials(a.span(), 11 + static_cast<std::uint32_t>(n));
            fill_with_specials(b.span(), 97 + static_cast<std::uint32_t>(n));
            for (float& y : out.span()) y = SENTINEL;
            ASSERT_TRUE((f32().*c.kernel)(a.span(), b.span(), out.span()).has_value());
            for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(bit_equal(out[i], c.op(a[i], b[i]))) << "i=" << i;
            for (std::size_t i = n; i < n + EXTRA; ++i) ASSERT_EQ(out[i], SENTINEL) << "written past n at " << i;
        }
    }
}

// 64-byte aligned storage for the streaming cases, so the output offset sets the head length.
struct AlignedFloats {
    explicit AlignedFloats(std::size_t n)
        : data(static_cast<float*>(std::aligned_alloc(64, (n * sizeof(float) + 63) / 64 * 64))) {}
    ~AlignedFloats() { std::free(data); }
    float* data;
};

TEST_P(VectorForm, StreamingAndRegularPathsAgreeAtTheThreshold) {
    constexpr std::size_t EXTRA = 2;
    constexpr float SENTINEL = 7.25f;
    const std::size_t w = form().w32;
    const std::size_t max_n = sabrik::STREAM_THRESHOLD;
    AlignedFloats a(max_n), b(max_n), out(max_n + MAX_W + EXTRA);
    fill_with_specials(std::span<float>(a.data, max_n), 3);
    fill_with_specials(std::span<float>(b.data, max_n), 5);
    // Output offsets of 0, 1 and W - 1 elements from a vector boundary: heads of 0, W - 1 and 1.
    const std::size_t offsets[] = {0, 1, w - 1};
    const std::size_t lengths[] = {sabrik::STREAM_THRESHOLD, sabrik::STREAM_THRESHOLD - 1};
    for (const BinaryCase& c : BINARY_CASES) {
        for (std::size_t n : lengths) {
            for (std::size_t offset : offsets) {
                SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n) + " offset=" + std::to_string(offset));
                std::span<float> o(out.data + offset, n + EXTRA);
                std::fill(o.begin(), o.end(), SENTINEL);
                ASSERT_TRUE((f32().*c.kernel)({a.data, n}, {b.data, n}, o).has_value());
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_TRUE(bit_equal(o[i], c.op(a.data[i], b.data[i]))) << "i=" << i;
                for (std::size_t i = n; i < n + EXTRA; ++i) ASSERT_EQ(o[i], SENTINEL) << "written past n at " << i;
            }
        }
    }
}

// The regular path peels one masked vector to align the output: every output offset from a vector
// boundary, lengths around the four-vector minimum, nothing written before or after the slice.
TEST_P(VectorForm, RegularPathAlignmentHeadAtEveryOutputOffset) {
    constexpr float SENTINEL = -3.5f;
    const std::size_t w = form().w32;
    const std::size_t max_n = 6 * w + 3;
    AlignedFloats a(max_n), b(max_n), out(max_n + 2 * MAX_W);
    fill_with_specials(std::span<float>(a.data, max_n), 21);
    fill_with_specials(std::span<float>(b.data, max_n), 23);
    for (const BinaryCase& c : BINARY_CASES)
        for (std::size_t n : {4 * w - 1, 4 * w, 4 * w + 1, 5 * w + 2, 6 * w + 3})
            for (std::size_t offset = 0; offset < w; ++offset) {
                SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n) + " offset=" + std::to_string(offset));
                std::span<float> all(out.data, max_n + 2 * MAX_W);
                std::fill(all.begin(), all.end(), SENTINEL);
                std::span<float> o(out.data + 1 + offset, n);
                ASSERT_TRUE((f32().*c.kernel)({a.data, n}, {b.data, n}, o).has_value());
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_TRUE(bit_equal(o[i], c.op(a.data[i], b.data[i]))) << "i=" << i;
                for (std::size_t i = 0; i < all.size(); ++i) {
                    if (i < 1 + offset || i >= 1 + offset + n) {
                        ASSERT_EQ(all[i], SENTINEL) << "written outside at " << i;
                    }
                }
            }
}

TEST_P(VectorForm, ElementwiseLengthErrorsWriteNothing) {
    struct ErrorCase {
        std::size_t a, b, out;
        VectorOpError error;
    };
    const std::size_t big = sabrik::STREAM_THRESHOLD;  // the streaming path checks first as well
    const ErrorCase cases[] = {
        {3, 4, 5, VectorOpError::LengthMismatch},           {4, 3, 5, VectorOpError::LengthMismatch},
        {3, 3, 2, VectorOpError::OutputTooShort},           {0, 1, 1, VectorOpError::LengthMismatch},
        {big, big, big - 1, VectorOpError::OutputTooShort}, {big, big - 1, big, VectorOpError::LengthMismatch},
    };
    std::vector<float> a(big, 1.5f), b(big, 2.5f), out(big, -1.0f);
    for (const BinaryCase& c : BINARY_CASES) {
        for (const ErrorCase& e : cases) {
            SCOPED_TRACE(std::string(c.name) + " a=" + std::to_string(e.a) + " b=" + std::to_string(e.b) +
                         " out=" + std::to_string(e.out));
            const VectorOpStatus r = (f32().*c.kernel)({a.data(), e.a}, {b.data(), e.b}, {out.data(), e.out});
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), e.error);
            EXPECT_EQ(std::count(out.begin(), out.end(), -1.0f), static_cast<std::ptrdiff_t>(big));
        }
    }
}

TEST(VectorOpErrorTest, CodesAreFixed) {
    EXPECT_EQ(static_cast<int>(VectorOpError::LengthMismatch), 0);
    EXPECT_EQ(static_cast<int>(VectorOpError::OutputTooShort), 3);
}

// ---- axpy -----------------------------------------------------------------------------------

template <class T, class Axpy>
void check_axpy(Axpy axpy, std::size_t w, T alpha) {
    for (std::size_t n : branch_lengths(w)) {
        SCOPED_TRACE("n=" + std::to_string(n));
        GuardedSlice<T> x(n), out(n);
        fill_with_specials(x.span(), 21 + static_cast<std::uint32_t>(n));
        fill_with_specials(out.span(), 43 + static_cast<std::uint32_t>(n));
        std::vector<T> before(out.span().begin(), out.span().end());
        ASSERT_TRUE(axpy(alpha, std::span<const T>(x.span()), out.span()).has_value());
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_TRUE(bit_equal(out[i], std::fma(alpha, x[i], before[i]))) << "i=" << i;
    }
}

TEST_P(VectorForm, AxpyIsOneFusedMultiplyAddPerElement) {
    // 1 + 2^-12 makes the unfused alpha * x + y round differently for many inputs.
    check_axpy<float>(f32().axpy, form().w32, 1.000244140625f);
    check_axpy<float>(f32().axpy, form().w32, -3.0f);
    check_axpy<double>(f64().axpy, form().w64, 1.0000000000000002);
    check_axpy<double>(f64().axpy, form().w64, 0.1);
}

TEST_P(VectorForm, AxpyLengthMismatchWritesNothing) {
    std::vector<float> x32(5, 1.0f), out32(4, 2.0f);
    const auto r32 = f32().axpy(2.0f, x32, out32);
    ASSERT_FALSE(r32.has_value());
    EXPECT_EQ(r32.error(), VectorOpError::LengthMismatch);
    EXPECT_EQ(out32, std::vector<float>(4, 2.0f));

    std::vector<double> x64(3, 1.0), out64(40, 2.0);
    const auto r64 = f64().axpy(2.0, x64, out64);
    ASSERT_FALSE(r64.has_value());
    EXPECT_EQ(r64.error(), VectorOpError::LengthMismatch);
    EXPECT_EQ(out64, std::vector<double>(40, 2.0));
}

// ---- reductions -----------------------------------------------------------------------------

template <class T, class Dot>
void check_dot(const Form& form, Dot dot, std::size_t w) {
    for (std::size_t n : branch_lengths(w)) {
        SCOPED_TRACE("n=" + std::to_string(n));
        GuardedSlice<T> a(n), b(n);
        fill_mixed(a.span(), 5 + static_cast<std::uint32_t>(n));
        fill_mixed(b.span(), 6 + static_cast<std::uint32_t>(n));
        const auto got = dot(std::span<const T>(a.span()), std::span<const T>(b.span()));
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(bit_equal(*got, reference_dot_of<T>(form, a.span(), b.span())));
    }
}

TEST_P(VectorForm, DotFollowsItsOrder) {
    check_dot<float>(form(), f32().dot, form().w32);
    check_dot<double>(form(), f64().dot, form().w64);
}

TEST_P(VectorForm, DotAddsTheTailLast) {
    // Length 4W + 1: the single tail product is added to the folded, halved main part. With a
    // huge main part that cancels exactly, a tail added anywhere earlier would be absorbed.
    const std::size_t w = form().w32;
    std::vector<float> a(4 * w + 1, 0.0f), b(4 * w + 1, 1.0f);
    a[0] = 1e8f;
    a[1] = -1e8f;
    a[4 * w] = 1.0f;
    const auto got = f32().dot(a, b);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, 1.0f);
    EXPECT_TRUE(bit_equal(*got, reference_dot_of<float>(form(), a, b)));
}

// Several products sharing a: each is the form's dot of a with its own slice, bit for bit, for
// every branch length and for counts around the number computed together. The last slice ends at
// the guard page.
TEST_P(VectorForm, DotsAreTheDotsOfEachSlice) {
    for (std::size_t n : branch_lengths(form().w64)) {
        for (std::size_t count : {1, 2, 3, 4, 5, 7, 8, 9}) {
            SCOPED_TRACE("n=" + std::to_string(n) + " count=" + std::to_string(count));
            const std::size_t ldb = n + 3;
            GuardedSlice<double> a(n), b((count - 1) * ldb + n);
            fill_mixed(a.span(), 7 + static_cast<std::uint32_t>(n));
            fill_mixed(b.span(), 8 + static_cast<std::uint32_t>(n + count));
            std::vector<double> out(count);
            ASSERT_TRUE(f64().dots(a.span(), b.span(), ldb, out).has_value());
            for (std::size_t k = 0; k < count; ++k) {
                const std::span<const double> bk(b.span().subspan(k * ldb, n));
                EXPECT_TRUE(bit_equal(out[k], *f64().dot(a.span(), bk))) << "k=" << k;
            }
        }
    }
}

TEST_P(VectorForm, DotsRefuseSlicesPastTheEnd) {
    std::vector<double> a(5, 1.0), b(2 * 7 + 4, 1.0), out(3, -1.0);
    const auto r = f64().dots(a, b, 7, out);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), VectorOpError::LengthMismatch);
    EXPECT_EQ(out, std::vector<double>(3, -1.0));
    // No slices: nothing is read.
    EXPECT_TRUE(f64().dots(a, {}, 7, {}).has_value());
}

// forward_sums: per entry the sum from +0.0 over the rows above in ascending order, product and
// addition rounded separately, then one subtraction; rows read their predecessors after update.
// Row counts odd and even (rows go in pairs), widths around the vector blocks, the block ending at
// the guard page.
TEST_P(VectorForm, ForwardSumsFollowTheirOrder) {
    for (std::size_t w : {1, 2, 3, 4, 7, 8, 64}) {
        for (std::size_t n : {1, 3, 4, 7, 8, 9, 31, 32, 33, 67}) {
            SCOPED_TRACE("w=" + std::to_string(w) + " n=" + std::to_string(n));
            const std::size_t ldc = w + 2, ldu = n + 5;
            std::vector<double> c(w * ldc);
            fill_mixed(std::span<double>(c), 11 + static_cast<std::uint32_t>(w));
            GuardedSlice<double> u((w - 1) * ldu + n);
            fill_mixed(u.span(), 12 + static_cast<std::uint32_t>(n));
            std::vector<double> want(u.span().begin(), u.span().end());
            for (std::size_t k = 1; k < w; ++k)
                for (std::size_t j = 0; j < n; ++j) {
                    double s = 0.0;
                    for (std::size_t l = 0; l < k; ++l) s = s + c[k * ldc + l] * want[l * ldu + j];
                    want[k * ldu + j] = want[k * ldu + j] - s;
                }
            ASSERT_TRUE(f64().forward_sums(c, ldc, u.span(), ldu, w, n).has_value());
            for (std::size_t p = 0; p < want.size(); ++p) ASSERT_TRUE(bit_equal(u[p], want[p])) << "at " << p;
        }
    }
}

TEST_P(VectorForm, ForwardSumsRefuseBlocksPastTheEnd) {
    std::vector<double> c(9, 1.0), u(2 * 10 + 4, 1.0);
    const auto r = f64().forward_sums(c, 3, u, 10, 3, 5);  // the third row would end at 25
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), VectorOpError::LengthMismatch);
    EXPECT_EQ(u, std::vector<double>(24, 1.0));
}

// subtract_scaled_rows: per entry one product and one subtraction per row, rows in ascending order.
// Row counts 0 to 5, widths around the column blocks, the output ending at the guard page.
TEST_P(VectorForm, SubtractScaledRowsFollowTheirOrder) {
    for (std::size_t count : {0, 1, 2, 5}) {
        for (std::size_t width : {0, 1, 3, 4, 7, 8, 9, 31, 32, 33, 67}) {
            SCOPED_TRACE("count=" + std::to_string(count) + " width=" + std::to_string(width));
            const std::size_t stride = width + 3;
            std::vector<double> scales(count);
            fill_mixed(std::span<double>(scales), 21 + static_cast<std::uint32_t>(count));
            GuardedSlice<double> rows(count == 0 ? 0 : (count - 1) * stride + width);
            fill_mixed(rows.span(), 22 + static_cast<std::uint32_t>(width));
            GuardedSlice<double> out(width);
            fill_mixed(out.span(), 23);
            std::vector<double> want(out.span().begin(), out.span().end());
            for (std::size_t c = 0; c < width; ++c)
                for (std::size_t k = 0; k < count; ++k) want[c] = want[c] - rows[k * stride + c] * scales[k];
            ASSERT_TRUE(f64().subtract_scaled_rows(scales, rows.span(), stride, out.span()).has_value());
            for (std::size_t c = 0; c < width; ++c) ASSERT_TRUE(bit_equal(out[c], want[c])) << "at " << c;
        }
    }
}

TEST_P(VectorForm, SubtractScaledRowsRefuseRowsPastTheEnd) {
    const std::vector<double> scales(3, 1.0), rows(2 * 10 + 4, 1.0);
    std::vector<double> out(5, 2.0);
    const auto r = f64().subtract_scaled_rows(scales, rows, 10, out);  // the third row would end at 25
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), VectorOpError::LengthMismatch);
    EXPECT_EQ(out, std::vector<double>(5, 2.0));
}

TEST_P(VectorForm, DotLengthMismatch) {
    std::vector<float> a32(3), b32(4);
    std::vector<double> a64(9), b64(8);
    EXPECT_EQ(f32().dot(a32, b32).error(), VectorOpError::LengthMismatch);
    EXPECT_EQ(f64().dot(a64, b64).error(), VectorOpError::LengthMismatch);
}

TEST_P(VectorForm, SumFollowsItsOrder) {
    for (std::size_t n : branch_lengths(form().w32)) {
        SCOPED_TRACE("n=" + std::to_string(n));
        GuardedSlice<float> x(n);
        fill_mixed(x.span(), 17 + static_cast<std::uint32_t>(n));
        EXPECT_TRUE(bit_equal(f32().sum(x.span()), reference_sum_of(form(), x.span())));
    }
}

// There is no vector form of the float64 sum: every form's table takes the portable order.
TEST_P(VectorForm, Float64SumTakesThePortableOrder) {
    for (std::size_t n : branch_lengths(form().w64)) {
        SCOPED_TRACE("n=" + std::to_string(n));
        GuardedSlice<double> x(n);
        fill_mixed(x.span(), 19 + static_cast<std::uint32_t>(n));
        EXPECT_TRUE(bit_equal(f64().sum(x.span()), reference_portable_sum<double>(x.span())));
    }
}

TEST(PortableFormTest, SeventeenOnesSumToSeventeen) {
    const std::vector<float> ones(17, 1.0f);
    EXPECT_EQ(sabrik::form_kernels(KernelForm::Portable)->f32.sum(ones), 17.0f);
}

TEST_P(VectorForm, AbsSumFollowsItsOrder) {
    for (std::size_t n : branch_lengths(form().w64)) {
        SCOPED_TRACE("n=" + std::to_string(n));
        GuardedSlice<double> x(n);
        fill_mixed(x.span(), 29 + static_cast<std::uint32_t>(n));
        // Spread the magnitudes far apart so every association rounds differently.
        for (std::size_t i = 0; i < n; i += 3) x[i] *= 0x1p40;
        EXPECT_TRUE(bit_equal(f64().abs_sum(x.span()), reference_abs_sum_of(form(), x.span())));
    }
}

TEST_P(VectorForm, MaxAbsIsExactWhereverTheLargestMagnitudeLies) {
    for (std::size_t n : branch_lengths(form().w64)) {
        if (n == 0) continue;
        GuardedSlice<double> x(n);
        fill_mixed(x.span(), 31 + static_cast<std::uint32_t>(n));
        // The largest magnitude at the start, inside the blocks, in the groups and in the tail.
        const std::size_t positions[] = {0, n / 3, n / 2, n - n % form().w64, n - 1};
        for (std::size_t p : positions) {
            if (p >= n) continue;
            SCOPED_TRACE("n=" + std::to_string(n) + " p=" + std::to_string(p));
            const double saved = x[p];
            x[p] = -0x1p20 * 1.375;
            EXPECT_TRUE(bit_equal(f64().max_abs(x.span()), 0x1p20 * 1.375));
            x[p] = saved;
        }
    }
}

TEST_P(VectorForm, EmptyAndNegativeZeroReductionsArePositiveZero) {
    const std::size_t w32 = form().w32;
    const std::size_t w64 = form().w64;
    EXPECT_TRUE(bit_equal(f32().sum({}), 0.0f));
    EXPECT_TRUE(bit_equal(*f32().dot({}, {}), 0.0f));
    EXPECT_TRUE(bit_equal(*f64().dot({}, {}), 0.0));
    EXPECT_TRUE(bit_equal(f64().abs_sum({}), 0.0));
    EXPECT_TRUE(bit_equal(f64().max_abs({}), 0.0));
    for (std::size_t n : {std::size_t{1}, w32 - 1, w32, 4 * w32, 4 * w32 + 1, 8 * w32 + 3}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const std::vector<float> neg(n, -0.0f), pos(n, 1.0f);
        EXPECT_TRUE(bit_equal(f32().sum(neg), 0.0f));
        EXPECT_TRUE(bit_equal(*f32().dot(neg, pos), 0.0f));
    }
    for (std::size_t n : {std::size_t{1}, w64 - 1, w64, 4 * w64, 4 * w64 + 1, 8 * w64 + 3}) {
        const std::vector<double> neg(n, -0.0), pos(n, 1.0);
        EXPECT_TRUE(bit_equal(*f64().dot(neg, pos), 0.0));
        EXPECT_TRUE(bit_equal(f64().abs_sum(neg), 0.0));
        EXPECT_TRUE(bit_equal(f64().max_abs(neg), 0.0));
    }
}

TEST_P(VectorForm, Float32DotOverflowsToInfinity) {
    const std::vector<float> x{1e30f};
    EXPECT_EQ(*f32().dot(x, x), std::numeric_limits<float>::infinity());
    const std::vector<float> many(4 * form().w32 + 1, 1e30f);
    EXPECT_EQ(*f32().dot(many, many), std::numeric_limits<float>::infinity());
}

// ---- streamed Kronecker row -----------------------------------------------------------------

// Every element is the single product y[l]·x[j], or +0.0 for a factor that is a zero of either
// sign (even against an infinite or NaN y), for block lengths below, at and across the 8-element
// line, factors at positive and negative strides, and every output offset from a line boundary;
// nothing before or after the row is written.
TEST_P(VectorForm, StreamKronIsOneProductPerElementAtEveryLineOffset) {
    constexpr double SENTINEL = -777.25;
    constexpr std::size_t LINE = 8;
    const std::size_t lengths[] = {1, 2, 3, 5, 7, 8, 9, 13, 16, 17, 37};
    const std::size_t counts[] = {1, 2, 3, 7, 16};
    const std::ptrdiff_t strides[] = {1, 3, -2};
    for (std::size_t n : lengths) {
        std::vector<double> y(n);
        fill_with_specials(std::span<double>(y), 41 + static_cast<std::uint32_t>(n));
        y[0] = std::numeric_limits<double>::infinity();
        for (std::size_t count : counts)
            for (std::ptrdiff_t stride : strides) {
                const std::size_t step = static_cast<std::size_t>(stride < 0 ? -stride : stride);
                std::vector<double> xs((count - 1) * step + 1);
                fill_mixed(std::span<double>(xs), 43 + static_cast<std::uint32_t>(count));
                const double* x = stride > 0 ? xs.data() : xs.data() + (count - 1) * step;
                auto factor = [&](std::size_t j) { return x[static_cast<std::ptrdiff_t>(j) * stride]; };
                if (count > 1) xs[step] = 0.0;
                if (count > 2) xs[2 * step] = -0.0;
                const std::size_t total = count * n;
                for (std::size_t offset = 0; offset < LINE; ++offset) {
                    SCOPED_TRACE("n=" + std::to_string(n) + " count=" + std::to_string(count) +
                                 " stride=" + std::to_string(stride) + " offset=" + std::to_string(offset));
                    const std::size_t bytes = (2 * LINE + total + LINE) * sizeof(double);
                    double* base = static_cast<double*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
                    std::fill(base, base + 2 * LINE + total + LINE, SENTINEL);
                    double* out = base + LINE + offset;
                    f64().stream_kron(x, stride, count, y.data(), n, out);
                    sabrik::stream_fence();
                    for (std::size_t j = 0; j < count; ++j)
                        for (std::size_t l = 0; l < n; ++l) {
                            const double want = factor(j) == 0.0 ? 0.0 : y[l] * factor(j);
                            ASSERT_TRUE(bit_equal(out[j * n + l], want)) << "j=" << j << " l=" << l;
                        }
                    for (double* p = base; p < out; ++p) ASSERT_EQ(*p, SENTINEL) << "written before the row";
                    for (double* p = out + total; p < base + 2 * LINE + total + LINE; ++p)
                        ASSERT_EQ(*p, SENTINEL) << "written after the row";
                    std::free(base);
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, VectorForm, ::testing::ValuesIn(FORMS),
                         [](const ::testing::TestParamInfo<Form>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace

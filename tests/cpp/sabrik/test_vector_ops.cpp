// Both vector forms, called directly, against plain scalar loops written in the order each kernel
// promises. Slices end right before an inaccessible page, so a tail load or store that touches
// memory past the end faults instead of passing silently.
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

#include "platform/cpu_features.hpp"
#include "sabrik/vector_ops.hpp"

namespace {

using sabrik::VectorOpError;
using sabrik::VectorOpStatus;

// ---- the two forms as a table ---------------------------------------------------------------

using BinaryFn = VectorOpStatus (*)(std::span<const float>, std::span<const float>, std::span<float>);

struct Form {
    const char* name;
    std::size_t w32;  // float32 lanes
    std::size_t w64;  // float64 lanes
    bool (*available)(const platform::CpuFeatures&);
    BinaryFn add, sub, mul, div;
    std::expected<float, VectorOpError> (*dot32)(std::span<const float>, std::span<const float>);
    std::expected<double, VectorOpError> (*dot64)(std::span<const double>, std::span<const double>);
    VectorOpStatus (*axpy32)(float, std::span<const float>, std::span<float>);
    VectorOpStatus (*axpy64)(double, std::span<const double>, std::span<double>);
    float (*sum)(std::span<const float>);
    double (*abs_sum)(std::span<const double>);
    double (*max_abs)(std::span<const double>);
};

const Form FORMS[] = {
    {"avx512", 16, 8, [](const platform::CpuFeatures& f) { return f.avx512f && f.avx2 && f.fma; }, sabrik::avx512::add,
     sabrik::avx512::sub, sabrik::avx512::mul, sabrik::avx512::div, sabrik::avx512::dot, sabrik::avx512::dot,
     sabrik::avx512::axpy, sabrik::avx512::axpy, sabrik::avx512::sum, sabrik::avx512::abs_sum, sabrik::avx512::max_abs},
    {"avx2", 8, 4, [](const platform::CpuFeatures& f) { return f.avx2 && f.fma; }, sabrik::avx2::add, sabrik::avx2::sub,
     sabrik::avx2::mul, sabrik::avx2::div, sabrik::avx2::dot, sabrik::avx2::dot, sabrik::avx2::axpy, sabrik::avx2::axpy,
     sabrik::avx2::sum, sabrik::avx2::abs_sum, sabrik::avx2::max_abs},
};

void PrintTo(const Form& form, std::ostream* os) { *os << form.name; }

class VectorForm : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        if (!GetParam().available(platform::detect_cpu_features()))
            GTEST_SKIP() << "processor lacks the " << GetParam().name << " instruction set";
    }
    const Form& form() const { return GetParam(); }
};

// Every branch of the regular paths: empty, tail only, one group, groups + tail, one block of 4W,
// block + groups + tail, several blocks.
std::vector<std::size_t> branch_lengths(std::size_t w) {
    return {0,         1,         w - 1,         w,          w + 1,      2 * w - 1, 2 * w,
            2 * w + 1, 3 * w,     4 * w - 1,     4 * w,      4 * w + 1,  4 * w + 3, 5 * w + 2,
            8 * w,     8 * w + 1, 8 * w + w - 1, 11 * w + 5, 64 * w + 3, 1000,      4099};
}

// ---- memory that ends at an inaccessible page -----------------------------------------------

template <class T>
class GuardedSlice {
public:
    explicit GuardedSlice(std::size_t n) : n_(n) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = n * sizeof(T);
        data_bytes_ = (bytes + page - 1) / page * page;
        map_bytes_ = data_bytes_ + page;
        void* p = mmap(nullptr, map_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        base_ = static_cast<char*>(p);
        if (mprotect(base_ + data_bytes_, page, PROT_NONE) != 0) std::abort();
        data_ = reinterpret_cast<T*>(base_ + data_bytes_ - bytes);
    }
    GuardedSlice(const GuardedSlice&) = delete;
    GuardedSlice& operator=(const GuardedSlice&) = delete;
    ~GuardedSlice() { munmap(base_, map_bytes_); }

    std::span<T> span() { return {data_, n_}; }
    T& operator[](std::size_t i) { return data_[i]; }

private:
    std::size_t n_;
    std::size_t data_bytes_ = 0;
    std::size_t map_bytes_ = 0;
    char* base_ = nullptr;
    T* data_ = nullptr;
};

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

// ---- elementwise ----------------------------------------------------------------------------

struct BinaryCase {
    const char* name;
    BinaryFn Form::*kernel;
    float (*op)(float, float);
};

const BinaryCase BINARY_CASES[] = {
    {"add", &Form::add, [](float x, float y) { return x + y; }},
    {"sub", &Form::sub, [](float x, float y) { return x - y; }},
    {"mul", &Form::mul, [](float x, float y) { return x * y; }},
    {"div", &Form::div, [](float x, float y) { return x / y; }},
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
            ASSERT_TRUE((form().*c.kernel)(a.span(), b.span(), out.span()).has_value());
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
                ASSERT_TRUE((form().*c.kernel)({a.data, n}, {b.data, n}, o).has_value());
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
                ASSERT_TRUE((form().*c.kernel)({a.data, n}, {b.data, n}, o).has_value());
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
            const VectorOpStatus r = (form().*c.kernel)({a.data(), e.a}, {b.data(), e.b}, {out.data(), e.out});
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
    check_axpy<float>(form().axpy32, form().w32, 1.000244140625f);
    check_axpy<float>(form().axpy32, form().w32, -3.0f);
    check_axpy<double>(form().axpy64, form().w64, 1.0000000000000002);
    check_axpy<double>(form().axpy64, form().w64, 0.1);
}

TEST_P(VectorForm, AxpyLengthMismatchWritesNothing) {
    std::vector<float> x32(5, 1.0f), out32(4, 2.0f);
    const auto r32 = form().axpy32(2.0f, x32, out32);
    ASSERT_FALSE(r32.has_value());
    EXPECT_EQ(r32.error(), VectorOpError::LengthMismatch);
    EXPECT_EQ(out32, std::vector<float>(4, 2.0f));

    std::vector<double> x64(3, 1.0), out64(40, 2.0);
    const auto r64 = form().axpy64(2.0, x64, out64);
    ASSERT_FALSE(r64.has_value());
    EXPECT_EQ(r64.error(), VectorOpError::LengthMismatch);
    EXPECT_EQ(out64, std::vector<double>(40, 2.0));
}

// ---- reductions -----------------------------------------------------------------------------

template <class T, class Dot>
void check_dot(Dot dot, std::size_t w) {
    for (std::size_t n : branch_lengths(w)) {
        SCOPED_TRACE("n=" + std::to_string(n));
        GuardedSlice<T> a(n), b(n);
        fill_mixed(a.span(), 5 + static_cast<std::uint32_t>(n));
        fill_mixed(b.span(), 6 + static_cast<std::uint32_t>(n));
        const auto got = dot(std::span<const T>(a.span()), std::span<const T>(b.span()));
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(bit_equal(*got, reference_dot<T>(a.span(), b.span(), w)));
    }
}

TEST_P(VectorForm, DotFollowsItsOrder) {
    check_dot<float>(form().dot32, form().w32);
    check_dot<double>(form().dot64, form().w64);
}

TEST_P(VectorForm, DotAddsTheTailLast) {
    // Length 4W + 1: the single tail product is added to the folded, halved main part. With a
    // huge main part that cancels exactly, a tail added anywhere earlier would be absorbed.
    const std::size_t w = form().w32;
    std::vector<float> a(4 * w + 1, 0.0f), b(4 * w + 1, 1.0f);
    a[0] = 1e8f;
    a[1] = -1e8f;
    a[4 * w] = 1.0f;
    const auto got = form().dot32(a, b);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, 1.0f);
    EXPECT_TRUE(bit_equal(*got, reference_dot<float>(a, b, w)));
}

TEST_P(VectorForm, DotLengthMismatch) {
    std::vector<float> a32(3), b32(4);
    std::vector<double> a64(9), b64(8);
    EXPECT_EQ(form().dot32(a32, b32).error(), VectorOpError::LengthMismatch);
    EXPECT_EQ(form().dot64(a64, b64).error(), VectorOpError::LengthMismatch);
}

TEST_P(VectorForm, SumFollowsItsOrder) {
    for (std::size_t n : branch_lengths(form().w32)) {
        SCOPED_TRACE("n=" + std::to_string(n));
        GuardedSlice<float> x(n);
        fill_mixed(x.span(), 17 + static_cast<std::uint32_t>(n));
        EXPECT_TRUE(bit_equal(form().sum(x.span()), reference_sum(x.span(), form().w32)));
    }
}

TEST_P(VectorForm, AbsSumFollowsItsOrder) {
    for (std::size_t n : branch_lengths(form().w64)) {
        SCOPED_TRACE("n=" + std::to_string(n));
        GuardedSlice<double> x(n);
        fill_mixed(x.span(), 29 + static_cast<std::uint32_t>(n));
        // Spread the magnitudes far apart so every association rounds differently.
        for (std::size_t i = 0; i < n; i += 3) x[i] *= 0x1p40;
        EXPECT_TRUE(bit_equal(form().abs_sum(x.span()), reference_abs_sum(x.span(), form().w64)));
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
            EXPECT_TRUE(bit_equal(form().max_abs(x.span()), 0x1p20 * 1.375));
            x[p] = saved;
        }
    }
}

TEST_P(VectorForm, EmptyAndNegativeZeroReductionsArePositiveZero) {
    const std::size_t w32 = form().w32;
    const std::size_t w64 = form().w64;
    EXPECT_TRUE(bit_equal(form().sum({}), 0.0f));
    EXPECT_TRUE(bit_equal(*form().dot32({}, {}), 0.0f));
    EXPECT_TRUE(bit_equal(*form().dot64({}, {}), 0.0));
    EXPECT_TRUE(bit_equal(form().abs_sum({}), 0.0));
    EXPECT_TRUE(bit_equal(form().max_abs({}), 0.0));
    for (std::size_t n : {std::size_t{1}, w32, 4 * w32, 8 * w32 + 3}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const std::vector<float> neg(n, -0.0f), pos(n, 1.0f);
        EXPECT_TRUE(bit_equal(form().sum(neg), 0.0f));
        EXPECT_TRUE(bit_equal(*form().dot32(neg, pos), 0.0f));
    }
    for (std::size_t n : {std::size_t{1}, w64, 4 * w64, 8 * w64 + 3}) {
        const std::vector<double> neg(n, -0.0), pos(n, 1.0);
        EXPECT_TRUE(bit_equal(*form().dot64(neg, pos), 0.0));
        EXPECT_TRUE(bit_equal(form().abs_sum(neg), 0.0));
        EXPECT_TRUE(bit_equal(form().max_abs(neg), 0.0));
    }
}

TEST_P(VectorForm, Float32DotOverflowsToInfinity) {
    const std::vector<float> x{1e30f};
    EXPECT_EQ(*form().dot32(x, x), std::numeric_limits<float>::infinity());
    const std::vector<float> many(4 * form().w32 + 1, 1e30f);
    EXPECT_EQ(*form().dot32(many, many), std::numeric_limits<float>::infinity());
}

INSTANTIATE_TEST_SUITE_P(Forms, VectorForm, ::testing::ValuesIn(FORMS),
                         [](const ::testing::TestParamInfo<Form>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace

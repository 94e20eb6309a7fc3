// LU with partial pivoting: the factors, the pivot rule, both methods against plain reference
// loops, and the solve, inverse and determinant built on them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>
#include <utility>

#include "matrix_helpers.hpp"
#include "ruva/linalg/lu.hpp"
#include "ruva/linalg/lu/solvers.hpp"
#include "ruva/ops/matmul.hpp"
#include "ruva/ops/scalar.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {
namespace {

using testing::Matrix;

constexpr LuMethod kMethods[] = {LuMethod::Unblocked, LuMethod::Blocked};

const char* name_of(LuMethod m) { return m == LuMethod::Blocked ? "blocked" : "unblocked"; }

struct Factors {
    Matrix f;
    std::vector<std::uint64_t> perm;
    int sign;
};

Factors factors_of(const Lu& lu) { return {testing::to_matrix(lu.factors), testing::to_vector(lu.perm), lu.sign}; }

// Identity permutation, sign +1, the factors in progress starting from A.
Factors reference_start(Matrix a) {
    Factors r{std::move(a), {}, 1};
    r.perm.resize(r.f.rows);
    std::iota(r.perm.begin(), r.perm.end(), 0);
    return r;
}

// Step (j, end) in plain loops: the first strictly largest magnitude of column j, the exchange of
// whole rows, the multiplier as a quotient, each update of columns j+1..end−1 one fused
// multiply-add.
void reference_step(Factors& r, std::size_t j, std::size_t end) {
    Matrix& w = r.f;
    const std::size_t n = w.rows;
    std::size_t p = j;
    for (std::size_t i = j + 1; i < n; ++i)
        if (std::fabs(w(p, j)) < std::fabs(w(i, j))) p = i;
    if (p != j) {
        for (std::size_t c = 0; c < n; ++c) std::swap(w(j, c), w(p, c));
        std::swap(r.perm[j], r.perm[p]);
        r.sign = -r.sign;
    }
    for (std::size_t i = j + 1; i < n; ++i) {
        const double m = w(i, j) / w(j, j);
        w(i, j) = m;
        for (std::size_t c = j + 1; c < end; ++c) w(i, c) = std::fma(-m, w(j, c), w(i, c));
    }
}

// The column-by-column method: every step over all columns.
Factors unblocked_reference(Matrix a) {
    Factors r = reference_start(std::move(a));
    const std::size_t n = r.f.rows;
    for (std::size_t j = 0; j < n; ++j) reference_step(r, j, n);
    return r;
}

// The blocked method as written: panel steps confined to the panel, U12 by sums formed from +0.0
// and subtracted once, then A22 copied into a contiguous temporary, the product of the negated L21
// and U12 buffers accumulated into it by route_matmul, and the temporary copied back.
Factors blocked_reference(Matrix a) {
    Factors r = reference_start(std::move(a));
    Matrix& w = r.f;
    const std::size_t n = w.rows;
    for (std::size_t f = 0; f < n; f += LU_PANEL) {
        const std::size_t e = std::min(f + LU_PANEL, n);
        for (std::size_t j = f; j < e; ++j) reference_step(r, j, e);
        if (e == n) break;
        const std::size_t m = n - e, width = e - f;
        for (std::size_t t = e; t < n; ++t)
            for (std::size_t k = f; k < e; ++k) {
                double s = 0.0;
                for (std::size_t l = f; l < k; ++l) s = s + w(k, l) * w(l, t);
                w(k, t) = w(k, t) - s;
            }
        Matrix l21(m, width), u12(width, m), a22(m, m);
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t c = 0; c < width; ++c) l21(i, c) = -w(e + i, f + c);
        for (std::size_t c = 0; c < width; ++c)
            for (std::size_t t = 0; t < m; ++t) u12(c, t) = w(f + c, e + t);
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t t = 0; t < m; ++t) a22(i, t) = w(e + i, e + t);
        const ArrayViewMut<double, 2> out{a22.values.data(), a22.values.size(),
                                          Layout<2>{{m, m}, {static_cast<std::ptrdiff_t>(m), 1}, 0}, false};
        if (!route_matmul<double>(l21.view(), u12.view(), out, true)) ADD_FAILURE() << "route_matmul refused";
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t t = 0; t < m; ++t) w(e + i, e + t) = a22(i, t);
    }
    return r;
}

void expect_same_factors(const Factors& got, const Factors& want, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(got.perm, want.perm);
    EXPECT_EQ(got.sign, want.sign);
    testing::expect_same_bits(got.f.values, want.f.values);
}

// max |(P·A − L·U)[i, j]| relative to max |A|.
double reconstruction_error(const Matrix& a, const Factors& lu) {
    const std::size_t n = a.rows;
    Matrix l(n, n), u(n, n), pa(n, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (j < i) l(i, j) = lu.f(i, j);
            if (j >= i) u(i, j) = lu.f(i, j);
            pa(i, j) = a(lu.perm[i], j);
        }
    for (std::size_t i = 0; i < n; ++i) l(i, i) = 1.0;
    double scale = 0;
    for (double v : a.values) scale = std::max(scale, std::fabs(v));
    return testing::max_abs_difference(testing::multiply(l, u), pa) / scale;
}

TEST(LuTest, ExactFactorsAndPivotRule) {
    struct Case {
        const char* name;
        Matrix a;
        Matrix f;
        std::vector<std::uint64_t> perm;
        int sign;
    };
    const Case cases[] = {
        {"exchange flips the sign", {{0, 1}, {1, 0}}, {{1, 0}, {0, 1}}, {1, 0}, -1},
        {"larger pivot below", {{2, 1}, {4, 3}}, {{4, 3}, {0.5, -0.5}}, {1, 0}, -1},
        // |−1| equals |1|: only a strictly larger magnitude moves a row.
        {"tie keeps the upper row", {{1, 2}, {-1, 3}}, {{1, 2}, {-1, 5}}, {0, 1}, 1},
        // |4| = |−4| below the diagonal: row 1 is the pivot of column 0, not row 2.
        {"tie below the diagonal takes the first row",
         {{1, 0, 0}, {4, 1, 0}, {-4, 0, 1}},
         {{4, 1, 0}, {-1, 1, 1}, {0.25, -0.25, 0.25}},
         {1, 2, 0},
         1},
        {"1x1", {{-3}}, {{-3}}, {0}, 1},
    };
    for (const Case& c : cases)
        for (LuMethod m : kMethods) {
            auto lu = lu_decompose_with(c.a.view(), m);
            ASSERT_TRUE(lu) << c.name << ": " << testing::error_text(lu);
            expect_same_factors(factors_of(*lu), {c.f, c.perm, c.sign}, std::string(c.name) + " " + name_of(m));
        }
}

TEST(LuTest, ErrorsInTheOrderOfTheChecks) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Matrix a;
        const char* text;
    };
    const Case cases[] = {
        {"not square", Matrix(2, 3), "Shape mismatch: lhs [2, 3], rhs [2, 2]"},
        {"not square wins over NaN", {{nan, 1, 2}}, "Shape mismatch: lhs [1, 3], rhs [1, 1]"},
        // The scan runs before any elimination: the zero first column is never reached.
        {"NaN before a zero column", {{0, 1}, {0, nan}}, "Storage error: LU input contains a non-finite value"},
        {"infinity", {{1, 2}, {-inf, 4}}, "Storage error: LU input contains a non-finite value"},
        {"zero matrix", Matrix(3, 3), "Storage error: LU pivot column 0 is exactly zero: matrix is singular"},
        {"dependent rows", {{1, 2}, {2, 4}}, "Storage error: LU pivot column 1 is exactly zero: matrix is singular"},
        {"zero middle column",
         {{1, 0, 2}, {3, 0, 4}, {5, 0, 7}},
         "Storage error: LU pivot column 1 is exactly zero: matrix is singular"},
    };
    for (const Case& c : cases)
        for (LuMethod m : kMethods)
            EXPECT_EQ(testing::error_text(lu_decompose_with(c.a.view(), m)), c.text) << c.name << " " << name_of(m);
}

TEST(LuTest, EmptyMatrix) {
    for (LuMethod m : kMethods) {
        auto lu = lu_decompose_with(Matrix(0, 0).view(), m);
        ASSERT_TRUE(lu);
        EXPECT_EQ(lu->factors.shape(), (std::array<std::size_t, 2>{0, 0}));
        EXPECT_EQ(lu->perm.shape()[0], 0u);
        EXPECT_EQ(lu->sign, 1);
    }
}

// The column-by-column method is the plain loop to the bit, across the lane and block boundaries
// of the slice kernels, with and without exchanges, and for a column-major input.
TEST(LuTest, UnblockedIsThePlainLoop) {
    std::mt19937_64 rng(7);
    for (std::size_t n : {2, 3, 7, 8, 9, 16, 31, 33, 64, 65, 100}) {
        const Matrix a = testing::random_matrix(n, rng);
        const Factors want = unblocked_reference(a);
        auto lu = lu_decompose_with(a.view(), LuMethod::Unblocked);
        ASSERT_TRUE(lu) << testing::error_text(lu);
        expect_same_factors(factors_of(*lu), want, "n = " + std::to_string(n));

        const std::vector<double> cm = a.column_major();
        auto lu_cm = lu_decompose_with(testing::column_major_view(cm, n, n), LuMethod::Unblocked);
        ASSERT_TRUE(lu_cm);
        expect_same_factors(factors_of(*lu_cm), want, "column-major n = " + std::to_string(n));
    }
}

// The small-order step kernel of every form against the plain loop, step by step until a zero
// pivot: factors, permutation, the parity of the exchanges and the failing column. The inputs tie
// in magnitude (small integers, so that the first row of the largest magnitude must win at every
// offset and a tie with the diagonal keeps it), are random, graded over many decades, hold NaNs
// and infinities (a NaN below the diagonal is never chosen, one on it is kept), or become
// singular part way (a zero column after some steps).
TEST(LuTest, StepKernelIsThePlainLoopInEveryForm) {
    std::mt19937_64 rng(23);
    std::uniform_int_distribution<int> small(-2, 2);
    for (sabrik::KernelForm form :
         {sabrik::KernelForm::Avx512, sabrik::KernelForm::Avx2, sabrik::KernelForm::Portable}) {
        const sabrik::Kernels* table = sabrik::form_kernels(form);
        if (table == nullptr) continue;
        for (std::size_t n = 0; n <= 40; ++n)
            for (int kind = 0; kind < 5; ++kind) {
                Matrix a = testing::random_matrix(n, rng);
                for (std::size_t i = 0; i < n; ++i)
                    for (std::size_t j = 0; j < n; ++j) {
                        if (kind == 0) a(i, j) = small(rng);
                        if (kind == 1) a(i, j) = std::ldexp(a(i, j), static_cast<int>((i * 37 + j * 11) % 200) - 100);
                    }
                if (kind == 2 && n > 1) {
                    a(n / 2, n / 3) = std::numeric_limits<double>::quiet_NaN();
                    a(n - 1, 0) = std::numeric_limits<double>::infinity();
                    a(n / 2, n / 2) = std::numeric_limits<double>::quiet_NaN();
                }
                if (kind == 3 && n > 2)  // column 2 a combination of columns 0 and 1: exactly singular
                    for (std::size_t i = 0; i < n; ++i) a(i, 2) = 2.0 * a(i, 0);
                if (kind == 4)
                    for (std::size_t i = 0; i < n; ++i) a(i, i) = 0.0;
                SCOPED_TRACE("form " + std::to_string(static_cast<int>(form)) + " n = " + std::to_string(n) + " kind " +
                             std::to_string(kind));

                Factors want = reference_start(a);
                std::size_t want_failed = n;
                for (std::size_t j = 0; j < n; ++j) {
                    std::size_t p = j;
                    for (std::size_t i = j + 1; i < n; ++i)
                        if (std::fabs(want.f(p, j)) < std::fabs(want.f(i, j))) p = i;
                    if (want.f(p, j) == 0.0) {
                        want_failed = j;
                        break;
                    }
                    reference_step(want, j, n);
                }

                std::vector<double> w = a.values;
                std::vector<std::uint64_t> perm(n);
                std::iota(perm.begin(), perm.end(), 0);
                std::size_t exchanges = 12345;
                const std::size_t failed = table->f64.lu_steps(w.data(), n, perm.data(), &exchanges);
                EXPECT_EQ(failed, want_failed);
                EXPECT_EQ(exchanges % 2 == 0 ? 1 : -1, want.sign);
                if (failed != n) continue;  // the factors of a failed run are not a result
                EXPECT_EQ(perm, want.perm);
                testing::expect_same_bits(w, want.f.values);
            }
    }
}

// The finiteness check the LU road runs on its working copy and the inverse on its factors: in
// every form, over lengths around the vector widths and their multiples, it must find a single
// infinity or NaN (of either sign, quiet or signalling, with any payload) at every position, and
// pass blocks of finite values including the largest, the smallest subnormal and zeros.
TEST(LuTest, FinitenessCheckFindsEveryNonFiniteEntryInEveryForm) {
    std::mt19937_64 rng(41);
    std::normal_distribution<double> dist;
    const double finite_edges[] = {std::numeric_limits<double>::max(),
                                   -std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::denorm_min(),
                                   -0.0,
                                   0.0,
                                   1e300,
                                   -1e-310};
    const double non_finite[] = {std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 -std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::signaling_NaN(),
                                 std::bit_cast<double>(std::uint64_t{0x7ff0000000000001ULL}),
                                 std::bit_cast<double>(std::uint64_t{0xfff8dead0000beefULL})};
    for (sabrik::KernelForm form :
         {sabrik::KernelForm::Avx512, sabrik::KernelForm::Avx2, sabrik::KernelForm::Portable}) {
        const sabrik::Kernels* table = sabrik::form_kernels(form);
        if (table == nullptr) continue;
        for (std::size_t len : {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 39, 40, 41, 63, 64, 65, 100, 256, 257}) {
            SCOPED_TRACE("form " + std::to_string(static_cast<int>(form)) + " len " + std::to_string(len));
            std::vector<double> x(len + 1);  // one entry past the end, never read
            for (std::size_t k = 0; k < len; ++k)
                x[k] = k % 5 == 0 ? finite_edges[rng() % std::size(finite_edges)] : dist(rng);
            x[len] = std::numeric_limits<double>::quiet_NaN();
            EXPECT_TRUE(table->f64.all_finite(x.data(), len));
            for (std::size_t at = 0; at < len; ++at) {
                const double keep = x[at];
                x[at] = non_finite[rng() % std::size(non_finite)];
                EXPECT_FALSE(table->f64.all_finite(x.data(), len)) << "at " << at;
                x[at] = keep;
            }
        }
    }
}

// Entries of a few small integers tie in magnitude in almost every column, so the pivot search
// must find the first row of the largest magnitude wherever it lies among the rows below (every
// offset within the search's lanes and its remainder), and a tie with the diagonal must keep the
// diagonal. Both methods against their reference loops, which compare row by row; matrices whose
// plain factorization meets a zero pivot are drawn again.
TEST(LuTest, PivotTiesInEveryPositionFollowTheRowRule) {
    std::mt19937_64 rng(29);
    for (std::size_t n : {2, 3, 8, 9, 10, 16, 17, 18, 25, 65, 72, 130}) {
        Matrix a(n, n);
        Factors want;
        for (bool singular = true; singular;) {
            for (double& v : a.values) v = static_cast<double>(static_cast<int>(rng() % 5) - 2);
            want = unblocked_reference(a);
            singular = false;
            for (std::size_t i = 0; i < n; ++i) singular |= want.f(i, i) == 0.0;
        }
        for (LuMethod m : kMethods) {
            auto lu = lu_decompose_with(a.view(), m);
            const std::string what = "n = " + std::to_string(n) + " " + name_of(m);
            ASSERT_TRUE(lu) << what << ": " << testing::error_text(lu);
            expect_same_factors(factors_of(*lu), m == LuMethod::Blocked ? blocked_reference(a) : want, what);
        }
    }
}

// The blocked method, forced at small orders, is its written procedure to the bit: panels of
// every width, a last panel of one column, and a trailing block of one entry.
TEST(LuTest, BlockedIsTheWrittenProcedure) {
    std::mt19937_64 rng(13);
    for (std::size_t n : {1, 2, 63, 64, 65, 66, 100, 128, 129, 191}) {
        const Matrix a = testing::random_matrix(n, rng);
        auto lu = lu_decompose_with(a.view(), LuMethod::Blocked);
        ASSERT_TRUE(lu) << testing::error_text(lu);
        expect_same_factors(factors_of(*lu), blocked_reference(a), "n = " + std::to_string(n));
    }
}

// Growth past the largest float64 (the classic worst case of partial pivoting, scaled to the top of
// the range) turns entries into infinities and NaNs; both methods still follow their written
// order entry by entry, non-finite values included.
TEST(LuTest, OverflowingGrowthFollowsTheWrittenOrder) {
    const std::size_t n = 70;
    Matrix a(n, n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) a(i, j) = -1e300;
        a(i, i) = 1e300;
        a(i, n - 1) = 1e300;
    }
    auto u = lu_decompose_with(a.view(), LuMethod::Unblocked);
    auto b = lu_decompose_with(a.view(), LuMethod::Blocked);
    ASSERT_TRUE(u && b);
    const Factors fu = factors_of(*u);
    EXPECT_TRUE(std::isinf(fu.f(n - 1, n - 1)) || std::isnan(fu.f(n - 1, n - 1)));
    expect_same_factors(fu, unblocked_reference(a), "unblocked");
    expect_same_factors(factors_of(*b), blocked_reference(a), "blocked");
}

// Both methods factorize P·A = L·U with |L| ≤ 1, whatever n is relative to the panel width; on
// matrices without near-ties they pick the same pivots and agree to rounding.
TEST(LuTest, BothMethodsReconstructTheMatrix) {
    std::mt19937_64 rng(11);
    for (std::size_t n : {1, 5, 63, 64, 65, 127, 128, 129, 200}) {
        const Matrix a = testing::random_matrix(n, rng);
        auto u = lu_decompose_with(a.view(), LuMethod::Unblocked);
        auto b = lu_decompose_with(a.view(), LuMethod::Blocked);
        ASSERT_TRUE(u && b);
        const Factors fu = factors_of(*u), fb = factors_of(*b);
        for (const Factors* f : {&fu, &fb}) {
            EXPECT_LT(reconstruction_error(a, *f), 1e-13 * static_cast<double>(n)) << n;
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < i; ++j) ASSERT_LE(std::fabs(f->f(i, j)), 1.0);
        }
        EXPECT_EQ(fb.perm, fu.perm) << n;
        EXPECT_EQ(fb.sign, fu.sign) << n;
        EXPECT_LT(testing::max_abs_difference(fb.f, fu.f), 1e-10) << n;
    }
}

// At the orders where the blocked method runs for real (1100, and 2000 with 32 MB of factors), it
// agrees with the column-by-column one: same pivots, factors equal to rounding, and both reproduce
// P·A on random vectors.
TEST(LuTest, BothMethodsAgreeOnLargeMatrices) {
    std::mt19937_64 rng(31);
    for (std::size_t n : {1100, 2000}) {
        const Matrix a = testing::random_matrix(n, rng);
        auto u = lu_decompose_with(a.view(), LuMethod::Unblocked);
        auto b = lu_decompose_with(a.view(), LuMethod::Blocked);
        ASSERT_TRUE(u && b);
        EXPECT_EQ(testing::to_vector(b->perm), testing::to_vector(u->perm)) << n;
        EXPECT_EQ(b->sign, u->sign) << n;
        const std::span<const double> fu = u->factors.storage.span(), fb = b->factors.storage.span();
        double diff = 0, scale = 0;
        for (std::size_t k = 0; k < fu.size(); ++k) {
            diff = std::max(diff, std::fabs(fu[k] - fb[k]));
            scale = std::max(scale, std::fabs(fu[k]));
        }
        EXPECT_LT(diff, 1e-10 * scale) << n;
        // L·(U·v) against (P·A)·v, in O(n²).
        std::vector<double> v(n);
        for (double& x : v) x = std::normal_distribution<double>()(rng);
        for (const Lu* lu : {&*u, &*b}) {
            const double* f = lu->factors.storage.data();
            const std::vector<std::uint64_t> perm = testing::to_vector(lu->perm);
            std::vector<double> uv(n, 0.0), luv(n, 0.0);
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = i; j < n; ++j) uv[i] += f[i * n + j] * v[j];
            double worst = 0;
            for (std::size_t i = 0; i < n; ++i) {
                double s = uv[i], pav = 0;
                for (std::size_t j = 0; j < i; ++j) s += f[i * n + j] * uv[j];
                for (std::size_t j = 0; j < n; ++j) pav += a(perm[i], j) * v[j];
                worst = std::max(worst, std::fabs(s - pav));
            }
            EXPECT_LT(worst, 1e-10 * static_cast<double>(n)) << n;
        }
    }
}

// The automatic choice is a fixed order: the same on every machine.
TEST(LuTest, MethodChoiceIsAFixedOrder) {
    EXPECT_EQ(lu_method_for(0), LuMethod::Unblocked);
    EXPECT_EQ(lu_method_for(LU_BLOCKED_MIN_ORDER - 1), LuMethod::Unblocked);
    EXPECT_EQ(lu_method_for(LU_BLOCKED_MIN_ORDER), LuMethod::Blocked);
    std::mt19937_64 rng(3);
    const std::size_t n = LU_BLOCKED_MIN_ORDER;
    const Matrix a = testing::random_matrix(n, rng);
    auto automatic = lu_decompose(a.view());
    auto blocked = lu_decompose_with(a.view(), LuMethod::Blocked);
    ASSERT_TRUE(automatic && blocked);
    testing::expect_same_bits(automatic->factors.storage.span(), blocked->factors.storage.span());
}

using DotFn = std::function<double(const double*, const double*, std::size_t)>;

double dispatched_dot(const double* a, const double* b, std::size_t n) {
    return Scalar<double>::dot_slice({a, n}, {b, n});
}

// Forward substitution with the unit L, then back substitution with U, each entry from one
// dot product over the finished entries.
std::vector<double> solve_reference(const Factors& lu, std::vector<double> x, DotFn dot = dispatched_dot) {
    const std::size_t n = x.size();
    const double* f = lu.f.values.data();
    for (std::size_t i = 1; i < n; ++i) x[i] = x[i] - dot(f + i * n, x.data(), i);
    for (std::size_t i = n; i-- > 0;) x[i] = (x[i] - dot(f + i * n + i + 1, x.data() + i + 1, n - i - 1)) / lu.f(i, i);
    return x;
}

// Column c of the inverse, as the plain solve of the permuted unit vector.
std::vector<double> inverse_column_reference(const Factors& lu, std::size_t c, DotFn dot = dispatched_dot) {
    std::vector<double> e(lu.perm.size(), 0.0);
    for (std::size_t k = 0; k < e.size(); ++k) e[k] = lu.perm[k] == c ? 1.0 : 0.0;
    return solve_reference(lu, std::move(e), dot);
}

void expect_inverse_of(const Matrix& inv, const Factors& lu, DotFn dot = dispatched_dot) {
    const std::size_t n = lu.perm.size();
    for (std::size_t c = 0; c < n; ++c) {
        const std::vector<double> want = inverse_column_reference(lu, c, dot);
        for (std::size_t k = 0; k < n; ++k)
            ASSERT_TRUE(testing::same_bits(inv(k, c), want[k]))
                << "n " << n << " at " << k << "," << c << ": " << inv(k, c) << " vs " << want[k];
    }
}

TEST(LuTest, SolveIsThePermutedSubstitution) {
    std::mt19937_64 rng(5);
    for (std::size_t n : {1, 2, 9, 40, 70}) {
        const Matrix a = testing::random_matrix(n, rng);
        std::vector<double> b(n);
        for (double& v : b) v = std::normal_distribution<double>()(rng);
        auto lu = lu_decompose(a.view());
        ASSERT_TRUE(lu);
        const Factors f = factors_of(*lu);
        std::vector<double> pb(n);
        for (std::size_t i = 0; i < n; ++i) pb[i] = b[f.perm[i]];
        const std::vector<double> want = solve_reference(f, pb);

        std::vector<double> in_place = pb;
        lu_solve_in_place(*lu, in_place);
        testing::expect_same_bits(in_place, want);

        const ArrayView<double, 1> bv{b.data(), n, Layout<1>{{n}, {1}, 0}};
        auto x = lu_solve(a.view(), bv);
        ASSERT_TRUE(x);
        testing::expect_same_bits(testing::to_vector(*x), want);
        // Backward error of a stable solve: ‖A·x − b‖ small against ‖A‖·‖x‖.
        const Matrix xm = [&] {
            Matrix m(n, 1);
            for (std::size_t i = 0; i < n; ++i) m(i, 0) = want[i];
            return m;
        }();
        const Matrix ax = testing::multiply(a, xm);
        for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(ax(i, 0), b[i], 1e-12 * static_cast<double>(n) * 10);
    }
}

// Each column of the inverse is the solve for its unit vector, bit for bit: across the block of
// columns solved together and the dot-product block boundaries its shortcuts rely on.
TEST(LuTest, InverseColumnsAreUnitSolves) {
    std::mt19937_64 rng(9);
    for (std::size_t n : {1, 2, 3, 8, 33, 64, 65, 97, 150}) {
        const Matrix a = testing::random_matrix(n, rng);
        auto lu = lu_decompose(a.view());
        auto inv = lu_inverse(a.view());
        ASSERT_TRUE(lu && inv);
        const Matrix got = testing::to_matrix(*inv);
        expect_inverse_of(got, factors_of(*lu));
        Matrix id(n, n);
        for (std::size_t i = 0; i < n; ++i) id(i, i) = 1;
        EXPECT_LT(testing::max_abs_difference(testing::multiply(got, a), id), 1e-11 * static_cast<double>(n));
    }
}

// The inverse from the factors of each input, in every form the processor has, against the full unit
// solves with that form's dot product.
void expect_inverses_in_every_form(const std::vector<Matrix>& inputs) {
    for (sabrik::KernelForm form :
         {sabrik::KernelForm::Avx512, sabrik::KernelForm::Avx2, sabrik::KernelForm::Portable}) {
        const sabrik::Kernels* table = sabrik::form_kernels(form);
        if (table == nullptr) continue;
        const sabrik::ElementKernels<double>& kernels = table->f64;
        SCOPED_TRACE(static_cast<int>(form));
        for (const Matrix& a : inputs) {
            auto lu = lu_decompose(a.view());
            ASSERT_TRUE(lu);
            const Factors f = factors_of(*lu);
            const std::size_t n = a.rows;
            WorkMatrix inv = lu::inverse_from_factors(f.f.values.data(), f.perm.data(), n, kernels);
            Matrix got(n, n);
            std::copy_n(inv.data(), n * n, got.values.begin());
            expect_inverse_of(got, f, [&](const double* x, const double* y, std::size_t len) {
                return kernels.dot({x, len}, {y, len}).value();
            });
        }
    }
}

// Every instruction-set form of the dot product, including factors with infinities and NaNs (which
// take the full substitutions).
TEST(LuTest, InverseIsTheUnitSolvesInEveryDotForm) {
    Matrix growth(40, 40);
    for (std::size_t i = 0; i < 40; ++i) {
        for (std::size_t j = 0; j < i; ++j) growth(i, j) = -1e300;
        growth(i, i) = 1e300;
        growth(i, 39) = 1e300;
    }
    std::mt19937_64 rng(17);
    expect_inverses_in_every_form({testing::random_matrix(70, rng), testing::random_matrix(131, rng), growth});
}

// The block kernel of the finite substitutions at every order up to two blocks and across the
// boundaries of every form's dot blocks (a block of fewer vectors than the order, a last block of
// one vector), on random and graded factors, in every form against the full unit solves with that
// form's dot.
TEST(LuTest, InverseBlockKernelAtEveryOrderInEveryForm) {
    std::mt19937_64 rng(29);
    std::vector<Matrix> inputs;
    for (std::size_t n = 1; n <= 66; ++n) {
        if (n > 40 && n != 47 && n != 48 && n != 49 && n != 63 && n != 64 && n != 65 && n != 66) continue;
        Matrix a = testing::random_matrix(n, rng);
        if (n % 3 == 0)
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < n; ++j)
                    a(i, j) = std::ldexp(a(i, j), static_cast<int>((5 * i + j) % 40) - 20);
        inputs.push_back(std::move(a));
    }
    expect_inverses_in_every_form(inputs);
}

// The one-call substitution of every form against the plain loops with that form's dot, at every
// small order and across the dot blocks of every form, on random factors and on factors with
// infinities and NaNs (from growth at the edge of the range), for right-hand sides with zeros of
// either sign.
TEST(LuTest, SubstitutionKernelIsThePlainLoopsInEveryForm) {
    std::mt19937_64 rng(31);
    std::vector<Matrix> inputs;
    for (std::size_t n = 0; n <= 70; ++n)
        if (n <= 40 || n == 47 || n == 48 || n == 49 || n == 64 || n == 65 || n == 70)
            inputs.push_back(testing::random_matrix(n, rng));
    Matrix growth(40, 40);
    for (std::size_t i = 0; i < 40; ++i) {
        for (std::size_t j = 0; j < i; ++j) growth(i, j) = -1e300;
        growth(i, i) = 1e300;
        growth(i, 39) = 1e300;
    }
    inputs.push_back(growth);
    std::normal_distribution<double> normal;
    for (sabrik::KernelForm form :
         {sabrik::KernelForm::Avx512, sabrik::KernelForm::Avx2, sabrik::KernelForm::Portable}) {
        const sabrik::Kernels* table = sabrik::form_kernels(form);
        if (table == nullptr) continue;
        const sabrik::ElementKernels<double>& kernels = table->f64;
        for (const Matrix& a : inputs) {
            const std::size_t n = a.rows;
            SCOPED_TRACE("form " + std::to_string(static_cast<int>(form)) + " n = " + std::to_string(n));
            auto lu = lu_decompose(a.view());
            ASSERT_TRUE(lu);
            const Factors f = factors_of(*lu);
            std::vector<double> b(n);
            for (std::size_t i = 0; i < n; ++i) b[i] = i % 5 == 1 ? 0.0 : i % 5 == 3 ? -0.0 : normal(rng);
            const std::vector<double> want =
                solve_reference(f, b, [&](const double* x, const double* y, std::size_t len) {
                    return kernels.dot({x, len}, {y, len}).value();
                });
            std::vector<double> got = b;
            kernels.lu_substitute(f.f.values.data(), n, got.data());
            testing::expect_same_bits(got, want);
        }
    }
}

TEST(LuTest, SolveChecksTheLengthAfterTheFactorization) {
    std::vector<double> b3{1, 2, 3};
    const ArrayView<double, 1> b{b3.data(), 3, Layout<1>{{3}, {1}, 0}};
    EXPECT_EQ(testing::error_text(lu_solve(Matrix{{2, 0}, {0, 2}}.view(), b)), "Shape mismatch: lhs [3], rhs [2]");
    EXPECT_EQ(testing::error_text(lu_solve(Matrix{{1, 2}, {2, 4}}.view(), b)),
              "Storage error: LU pivot column 1 is exactly zero: matrix is singular");
    EXPECT_EQ(testing::error_text(lu_inverse(Matrix{{1, 2}, {2, 4}}.view())),
              "Storage error: LU pivot column 1 is exactly zero: matrix is singular");
    auto empty = lu_solve(Matrix(0, 0).view(), ArrayView<double, 1>{b3.data(), 0, Layout<1>{{0}, {1}, 0}});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->shape()[0], 0u);
    auto empty_inv = lu_inverse(Matrix(0, 0).view());
    ASSERT_TRUE(empty_inv);
    EXPECT_EQ(empty_inv->shape(), (std::array<std::size_t, 2>{0, 0}));
}

TEST(LuTest, Determinant) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Matrix a;
        double det;
    };
    const Case cases[] = {
        {"empty", Matrix(0, 0), 1.0},
        {"exchange", {{0, 1}, {1, 0}}, -1.0},
        {"singular", {{1, 2}, {2, 4}}, 0.0},
        {"zero", Matrix(2, 2), 0.0},
        // sign·U[0,0]·U[1,1] from −1.0: (−1·4)·(−0.5).
        {"2x2", {{2, 1}, {4, 3}}, 2.0},
        {"diagonal", {{2, 0, 0}, {0, -3, 0}, {0, 0, 0.5}}, -3.0},
    };
    for (const Case& c : cases) {
        auto d = lu_determinant(c.a.view());
        ASSERT_TRUE(d) << c.name << ": " << testing::error_text(d);
        EXPECT_TRUE(testing::same_bits(*d, c.det)) << c.name << ": " << *d;
    }
    EXPECT_EQ(testing::error_text(lu_determinant(Matrix{{1, inf}, {0, 1}}.view())),
              "Storage error: LU input contains a non-finite value");
    EXPECT_EQ(testing::error_text(lu_determinant(Matrix(2, 3).view())), "Shape mismatch: lhs [2, 3], rhs [2, 2]");
}

}  // namespace
}  // namespace ruva::linalg

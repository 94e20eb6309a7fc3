// The Jacobi eigensolver against a plain reference loop, bit for bit.
//
// The reference below is the method written out entry by entry in its prescribed order: the
// pivot from a full scan of the strict upper triangle, each rotation reading W[m, p] and W[m, q]
// from the columns and writing both halves, the eigenvector update on the columns of V. The
// solver keeps the same rotation sequence and per-entry formulas in a different memory layout and
// vector kernels; here every eigenvalue and eigenvector bit, and the rotation count, must agree on
// random, clustered, graded and diagonal-heavy matrices of many orders, in every kernel form the
// processor supports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "matrix_helpers.hpp"
#include "ruva/linalg/eigen.hpp"
#include "ruva/linalg/scaling.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {
namespace {

using testing::Matrix;

struct Reference {
    std::vector<double> values;
    Matrix vectors;
    std::size_t rotations = 0;
};

// M·√(Σ (W[i, j]/M)²) in storage order, 0 for the zero matrix.
double reference_frobenius(const std::vector<double>& w) {
    double m = 0.0;
    for (double v : w) m = std::max(m, std::fabs(v));
    if (m == 0.0) return 0.0;
    double s = 0.0;
    for (double v : w) s = s + (v / m) * (v / m);
    return m * std::sqrt(s);
}

// Valid (finite, symmetric) input only: the checks are not what this reference is for.
Reference reference_jacobi(const Matrix& a) {
    const double eps = 0x1p-52;
    const std::size_t n = a.rows;
    Matrix w = a;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) w(j, i) = w(i, j);
    int gamma = 0;
    double largest = 0.0;
    for (double v : w.values) largest = std::max(largest, std::fabs(v));
    if (largest != 0.0) {
        const int k = frobenius_exponent_bound(w.values, largest);
        const ScalingWindow window = *symmetric_eigen_window(k);
        if (const auto fit = fit_exponent(largest, window.lower, window.upper)) {
            gamma = *fit;
            for (double& v : w.values) v = scale_by_power_of_two(v, -gamma);
        }
    }
    Matrix v(n, n);
    for (std::size_t i = 0; i < n; ++i) v(i, i) = 1.0;
    const double floor = eps * reference_frobenius(w.values);

    Reference out;
    std::vector<double> t(n);
    for (;;) {
        for (std::size_t i = 0; i < n; ++i) t[i] = std::sqrt(std::fabs(w(i, i)));
        bool found = false;
        std::size_t p = 0, q = 0;
        double best = 0.0;
        for (std::size_t i = 0; i + 1 < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j) {
                const double m = std::fabs(w(i, j));
                if (m > eps * std::max(t[i] * t[j], floor) && (!found || m > best)) {
                    found = true;
                    best = m;
                    p = i;
                    q = j;
                }
            }
        if (!found) break;
        ++out.rotations;
        const double a_pp = w(p, p), b_qq = w(q, q), x = w(p, q);
        const double theta = 0.5 * std::atan2(2.0 * x, b_qq - a_pp);
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        for (std::size_t m = 0; m < n; ++m) {
            if (m == p || m == q) continue;
            const double u = w(m, p), vq = w(m, q);
            w(m, p) = c * u - s * vq;
            w(p, m) = w(m, p);
            w(m, q) = c * vq + s * u;
            w(q, m) = w(m, q);
        }
        w(p, p) = b_qq * (s * s) + (a_pp * (c * c) - 2.0 * c * s * x);
        w(q, q) = (c * c) * b_qq + ((s * s) * a_pp + 2.0 * c * s * x);
        w(p, q) = 0.0;
        w(q, p) = 0.0;
        for (std::size_t m = 0; m < n; ++m) {
            const double u = v(m, p), vq = v(m, q);
            v(m, p) = c * u - s * vq;
            v(m, q) = c * vq + s * u;
        }
    }

    std::vector<double> lambda(n);
    for (std::size_t i = 0; i < n; ++i) lambda[i] = scale_by_power_of_two(w(i, i), gamma);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return lambda[i] < lambda[j]; });
    out.values.resize(n);
    out.vectors = Matrix(n, n);
    for (std::size_t j = 0; j < n; ++j) {
        out.values[j] = lambda[order[j]];
        for (std::size_t m = 0; m < n; ++m) out.vectors(m, j) = v(m, order[j]);
    }
    return out;
}

Matrix clustered(std::size_t n, std::mt19937_64& rng) {
    Matrix a = testing::random_symmetric(n, rng);
    for (double& v : a.values) v *= 1e-9;
    for (std::size_t i = 0; i < n; ++i) a(i, i) += 1.0 + static_cast<double>(i % 3) * 1e-12;
    return a;
}

// D·R·D with D = diag(2^(−i·g)): entries spanning hundreds of binary orders of magnitude.
Matrix graded(std::size_t n, std::mt19937_64& rng) {
    Matrix a = testing::random_symmetric(n, rng);
    const int g = std::max(1, static_cast<int>(400 / n));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) a(i, j) = std::ldexp(a(i, j), -g * static_cast<int>(i + j));
    return a;
}

Matrix diagonal_heavy(std::size_t n, std::mt19937_64& rng) {
    Matrix a(n, n);
    std::uniform_real_distribution<double> u(-1e-6, 1e-6);
    for (std::size_t i = 0; i < n; ++i) {
        a(i, i) = 1e3 * static_cast<double>((i * 7) % n) - 5e2;
        for (std::size_t j = i + 1; j < n; ++j) a(i, j) = a(j, i) = (i + j) % 4 == 0 ? 0.0 : u(rng);
    }
    return a;
}

struct Input {
    const char* kind;
    std::size_t n;
    Matrix a;
};

std::vector<Input> inputs() {
    std::mt19937_64 rng(53);
    std::vector<std::size_t> orders;
    for (std::size_t n = 2; n <= 17; ++n) orders.push_back(n);
    for (std::size_t n : {23, 24, 31, 32, 33, 40, 63, 64, 65, 100, 129}) orders.push_back(n);
    std::vector<Input> out;
    for (std::size_t n : orders) {
        out.push_back({"random", n, testing::random_symmetric(n, rng)});
        out.push_back({"clustered", n, clustered(n, rng)});
        out.push_back({"graded", n, graded(n, rng)});
        out.push_back({"diagonal-heavy", n, diagonal_heavy(n, rng)});
    }
    out.push_back({"random", 200, testing::random_symmetric(200, rng)});
    out.push_back({"graded", 200, graded(200, rng)});
    return out;
}

TEST(JacobiReferenceTest, EveryBitAsThePlainLoop) {
    const std::vector<Input> cases = inputs();
    std::vector<Reference> expected;
    for (const Input& in : cases) expected.push_back(reference_jacobi(in.a));
    for (sabrik::KernelForm form :
         {sabrik::KernelForm::Avx512, sabrik::KernelForm::Avx2, sabrik::KernelForm::Portable}) {
        const sabrik::Kernels* table = sabrik::form_kernels(form);
        if (!table) continue;
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const Input& in = cases[k];
            const Reference& ref = expected[k];
            std::vector<jacobi::Pivot> trace;
            JacobiControls controls;
            controls.trace = &trace;
            controls.kernels = &table->f64;
            auto r = jacobi_eigen_with(in.a.view(), controls);
            SCOPED_TRACE(::testing::Message() << in.kind << " n = " << in.n << ", form " << static_cast<int>(form));
            ASSERT_TRUE(r) << testing::error_text(r);
            ASSERT_EQ(trace.size(), ref.rotations);
            testing::expect_same_bits(testing::to_vector(r->values), ref.values);
            testing::expect_same_bits(testing::to_matrix(r->vectors).values, ref.vectors.values);
        }
    }
}

}  // namespace
}  // namespace ruva::linalg

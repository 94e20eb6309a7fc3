// The Jacobi kernels of every form against plain loops that follow their definitions: the row scan
// (`best_qualifying`), the largest best (`largest_positive`) and the rotation step with the pivot
// cache's bookkeeping (`jacobi_rotate`). Inputs are full of exact ties, rows end right before an
// inaccessible page, and the lower triangle of W is NaN, which no entry may read or write.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "guarded_slice.hpp"
#include "sabrik/kernels.hpp"

namespace {

using sabrik::JacobiPlane;
using sabrik::JacobiStep;
using sabrik::QualifiedEntry;
using sabrik::QualifyRule;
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

class JacobiForm : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        table_ = sabrik::form_kernels(GetParam().form);
        if (table_ == nullptr) GTEST_SKIP() << "processor lacks the " << GetParam().name << " instruction set";
    }
    const sabrik::ElementKernels<double>& k() const { return table_->f64; }

private:
    const sabrik::Kernels* table_ = nullptr;
};

bool qualifies(double m, double ta, double tb, const QualifyRule& rule) {
    const double scale = ta * tb;
    return m > rule.eps * (scale < rule.floor ? rule.floor : scale);
}

QualifiedEntry reference_best(const std::vector<double>& row, const std::vector<double>& t, double t_row,
                              const QualifyRule& rule) {
    QualifiedEntry best{0.0, 0};
    for (std::size_t j = 0; j < row.size(); ++j) {
        const double m = std::fabs(row[j]);
        if (qualifies(m, t_row, t[j], rule) && m > best.magnitude) best = {m, j};
    }
    return best;
}

bool same_bits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Magnitudes from a small set, so that equal values (ties) are common; signs random.
double tie_prone(std::mt19937_64& rng) {
    static const double levels[] = {0.0, 1e-300, 0.5, 1.0, 2.0, 3.0};
    const double v = levels[rng() % 6];
    return (rng() & 1) ? -v : v;
}

TEST_P(JacobiForm, BestQualifyingIsTheFirstLargestQualifyingEntry) {
    std::mt19937_64 rng(5);
    const QualifyRule rules[] = {{0.0, 0.0}, {1e-3, 0.4}, {2.5, 1.0}, {0.0, 0.25}};
    for (std::size_t len = 0; len <= 41; ++len)
        for (const QualifyRule& rule : rules)
            for (int trial = 0; trial < 6; ++trial) {
                std::vector<double> row(len), t(len);
                for (double& v : row) v = tie_prone(rng);
                for (double& v : t) v = std::fabs(tie_prone(rng));
                const double t_row = std::fabs(tie_prone(rng));
                GuardedSlice<double> grow(len), gt(len);
                for (std::size_t j = 0; j < len; ++j) {
                    grow[j] = row[j];
                    gt[j] = t[j];
                }
                const auto got = k().best_qualifying(grow.span(), gt.span(), t_row, rule);
                ASSERT_TRUE(got);
                const QualifiedEntry want = reference_best(row, t, t_row, rule);
                ASSERT_EQ(got->magnitude, want.magnitude) << "len " << len << " trial " << trial;
                ASSERT_EQ(got->index, want.index) << "len " << len << " trial " << trial;
            }
    std::vector<double> row(4, 1.0), t(3, 1.0);
    const auto refused = k().best_qualifying(row, t, 1.0, {0.0, 0.5});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), sabrik::VectorOpError::LengthMismatch);
}

TEST_P(JacobiForm, LargestPositiveIsTheFirstLargestAboveZero) {
    std::mt19937_64 rng(6);
    for (std::size_t len = 0; len <= 41; ++len)
        for (int trial = 0; trial < 8; ++trial) {
            GuardedSlice<double> values(len);
            QualifiedEntry want{0.0, 0};
            for (std::size_t j = 0; j < len; ++j) {
                values[j] = trial == 0 ? 0.0 : tie_prone(rng);
                if (values[j] > want.magnitude) want = {values[j], j};
            }
            const QualifiedEntry got = k().largest_positive(values.span());
            ASSERT_EQ(got.magnitude, want.magnitude) << "len " << len;
            ASSERT_EQ(got.index, want.index) << "len " << len;
        }
}

// The rotation step as defined, on a full n×n array whose upper triangle holds W.
struct Cache {
    std::vector<double> w, t, best_mag;
    std::vector<std::uint64_t> best_col, stale;
    JacobiStep step{};
};

void reference_rotate(Cache& c, std::size_t n, const JacobiPlane& pl, const QualifyRule& rule) {
    const std::size_t p = pl.p, q = pl.q;
    const auto at = [&](std::size_t i, std::size_t j) -> double& { return i < j ? c.w[i * n + j] : c.w[j * n + i]; };
    for (std::size_t m = 0; m < n; ++m) {
        if (m == p || m == q) continue;
        const double u = at(m, p), v = at(m, q);
        at(m, p) = pl.c * u - pl.s * v;
        at(m, q) = pl.c * v + pl.s * u;
    }
    c.w[p * n + p] = pl.new_pp;
    c.w[q * n + q] = pl.new_qq;
    c.w[p * n + q] = 0.0;
    const auto row_best = [&](std::size_t i) {
        QualifiedEntry best{0.0, 0};
        for (std::size_t j = i + 1; j < n; ++j) {
            const double m = std::fabs(c.w[i * n + j]);
            if (qualifies(m, c.t[i], c.t[j], rule) && m > best.magnitude) best = {m, j};
        }
        return best;
    };
    c.step.row_p = row_best(p);
    c.step.row_q = row_best(q);
    c.step.stale = 0;
    for (std::size_t m = 0; m < q; ++m) {
        if (m == p) continue;
        if (c.best_mag[m] != 0.0 && (c.best_col[m] == p || c.best_col[m] == q)) {
            c.stale[c.step.stale++] = m;
            continue;
        }
        const auto offer = [&](std::size_t j) {
            const double x = std::fabs(c.w[m * n + j]);
            if ((x > c.best_mag[m] || (x == c.best_mag[m] && j < c.best_col[m])) &&
                qualifies(x, c.t[m], c.t[j], rule)) {
                c.best_mag[m] = x;
                c.best_col[m] = j;
            }
        };
        if (m < p) offer(p);
        offer(q);
    }
    // The largest best above 0 over the rows that are neither p, q nor stale, the first row on ties.
    c.step.others = {0.0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        bool listed = i == p || i == q;
        for (std::size_t k = 0; k < c.step.stale; ++k) listed = listed || c.stale[k] == i;
        if (!listed && c.best_mag[i] > c.step.others.magnitude) c.step.others = {c.best_mag[i], i};
    }
}

TEST_P(JacobiForm, RotateFollowsItsDefinition) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QualifyRule rule{1e-3, 0.3};
    for (std::size_t n = 2; n <= 35; ++n)
        for (int trial = 0; trial < 24; ++trial) {
            const std::size_t p = rng() % (n - 1);
            const std::size_t q = p + 1 + rng() % (n - 1 - p);
            Cache want;
            want.w.assign(n * n, nan);
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = i; j < n; ++j) want.w[i * n + j] = trial % 2 ? tie_prone(rng) : normal(rng);
            want.t.resize(n);
            for (double& v : want.t) v = std::fabs(tie_prone(rng));
            want.best_mag.resize(n);
            want.best_col.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                // Cached bests that sit in columns p and q (stale), elsewhere, or nowhere.
                want.best_mag[i] = std::fabs(tie_prone(rng));
                const std::size_t pick = rng() % 4;
                want.best_col[i] = pick == 0 ? p : pick == 1 ? q : rng() % n;
            }
            want.stale.assign(q, 0);
            // Quarter turns keep the rotated entries in the tie-prone set, so they tie with cached bests.
            const double theta = trial % 3 == 0 ? normal(rng) : (trial % 3 == 1 ? 0.0 : 1.0);
            const double c = trial % 3 == 0 ? std::cos(theta) : 1.0 - theta,
                         s = trial % 3 == 0 ? std::sin(theta) : theta;
            const JacobiPlane plane{p, q, c, s, tie_prone(rng), tie_prone(rng)};

            GuardedSlice<double> w(n * n), t(n), best_mag(n);
            GuardedSlice<std::uint64_t> best_col(n), stale(q);
            for (std::size_t i = 0; i < n * n; ++i) w[i] = want.w[i];
            for (std::size_t i = 0; i < n; ++i) {
                t[i] = want.t[i];
                best_mag[i] = want.best_mag[i];
                best_col[i] = want.best_col[i];
            }
            const auto got =
                k().jacobi_rotate(w.span(), n, plane, t.span(), rule, best_mag.span(), best_col.span(), stale.span());
            ASSERT_TRUE(got);
            reference_rotate(want, n, plane, rule);
            SCOPED_TRACE(::testing::Message() << "n " << n << " p " << p << " q " << q << " trial " << trial);
            for (std::size_t i = 0; i < n * n; ++i) ASSERT_TRUE(same_bits(w[i], want.w[i])) << "entry " << i;
            for (std::size_t i = 0; i < n; ++i) {
                if (i == p || i == q) continue;  // left to the caller
                ASSERT_TRUE(same_bits(best_mag[i], want.best_mag[i])) << "row " << i;
                ASSERT_EQ(best_col[i], want.best_col[i]) << "row " << i;
            }
            ASSERT_EQ(got->stale, want.step.stale);
            for (std::size_t i = 0; i < got->stale; ++i) ASSERT_EQ(stale[i], want.stale[i]);
            EXPECT_EQ(got->row_p.magnitude, want.step.row_p.magnitude);
            EXPECT_EQ(got->row_p.index, want.step.row_p.index);
            EXPECT_EQ(got->row_q.magnitude, want.step.row_q.magnitude);
            EXPECT_EQ(got->row_q.index, want.step.row_q.index);
            EXPECT_EQ(got->others.magnitude, want.step.others.magnitude);
            EXPECT_EQ(got->others.index, want.step.others.index);
        }
}

TEST_P(JacobiForm, RotateRefusesWhatDoesNotFitAndChangesNothing) {
    struct Case {
        const char* what;
        std::size_t n, p, q, w_len, t_len, stale_len;
    };
    const Case cases[] = {
        {"p not below q", 4, 2, 2, 16, 4, 4},        {"q beyond the order", 4, 1, 4, 16, 4, 4},
        {"w shorter than n·n", 4, 0, 3, 15, 4, 3},   {"t shorter than n", 4, 0, 3, 16, 3, 3},
        {"stale shorter than q", 4, 0, 3, 16, 4, 2},
    };
    for (const Case& c : cases) {
        std::vector<double> w(16, 0.5), t(4, 1.0), mag(4, 0.0);
        std::vector<std::uint64_t> col(4, 0), stale(4, 9);
        const auto st = k().jacobi_rotate({w.data(), c.w_len}, c.n, {c.p, c.q, 1.0, 0.0, 1.0, 1.0}, {t.data(), c.t_len},
                                          {0.0, 0.5}, mag, col, {stale.data(), c.stale_len});
        ASSERT_FALSE(st) << c.what;
        EXPECT_EQ(st.error(), sabrik::VectorOpError::LengthMismatch) << c.what;
        for (double v : w) EXPECT_EQ(v, 0.5) << c.what;
        for (std::uint64_t v : stale) EXPECT_EQ(v, 9u) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, JacobiForm, ::testing::ValuesIn(FORMS),
                         [](const ::testing::TestParamInfo<Form>& p) { return std::string(p.param.name); });

}  // namespace

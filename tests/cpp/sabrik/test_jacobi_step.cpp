// The Jacobi kernels of every form against plain loops that follow their definitions: the row scan
// (`best_qualifying`), the largest best (`largest_positive`), the rotation step with the pivot
// cache's bookkeeping (`jacobi_rotate`) and the whole iteration (`jacobi_iterate`). Inputs are full of exact ties, rows
// end right before an inaccessible page, and the lower triangle of W is NaN, which no entry may read or write.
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

// `name` ends up in the skip message, in the printed parameter and in the suffix of each test's
// name, so it must be unique among the rows and hold nothing but letters, digits and underscores,
// as GoogleTest requires.
struct Form {
    const char* name;
    sabrik::KernelForm form;
};

const Form FORMS[] = {
    {"avx512", sabrik::KernelForm::Avx512},
    {"avx2", sabrik::KernelForm::Avx2},
    {"portable", sabrik::KernelForm::Portable},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of `Form`; without it the parameter would show as raw bytes.
void PrintTo(const Form& form, std::ostream* os) { *os << form.name; }

class JacobiForm : public ::testing::TestWithParam<Form> {
protected:
    // A null table means that this processor can't run the form. A skip raised in SetUp keeps the
    // test body from running, so `k()` doesn't dereference the null pointer.
    void SetUp() override {
        table_ = sabrik::form_kernels(GetParam().form);
        if (table_ == nullptr) GTEST_SKIP() << "processor lacks the " << GetParam().name << " instruction set";
    }
    const sabrik::ElementKernels<double>& k() const { return table_->f64; }

private:
    const sabrik::Kernels* table_ = nullptr;
};

// The threshold is eps times the larger of ta·tb and the floor, and the comparison is strict. With
// rule {1e-3, 0.4}, ta = tb = 0.5 gives 0.25, which the floor lifts to 0.4, so m must exceed 4e-4;
// ta = 2 and tb = 3 give 6e-3. With eps 0 each nonzero finite m passes for finite t, while 0 still
// fails.
bool qualifies(double m, double ta, double tb, const QualifyRule& rule) {
    const double scale = ta * tb;
    return m > rule.eps * (scale < rule.floor ? rule.floor : scale);
}

// The strict `>` keeps the earliest of equal magnitudes: {1, -3, 3} under rule {0, 0} gives
// magnitude 3 at index 1. An empty row, or one where nothing qualifies, returns {0.0, 0}, so index
// 0 means something only beside a nonzero magnitude.
QualifiedEntry reference_best(const std::vector<double>& row, const std::vector<double>& t, double t_row,
                              const QualifyRule& rule) {
    QualifiedEntry best{0.0, 0};
    for (std::size_t j = 0; j < row.size(); ++j) {
        const double m = std::fabs(row[j]);
        if (qualifies(m, t_row, t[j], rule) && m > best.magnitude) best = {m, j};
    }
    return best;
}

// NaN compares unequal to itself, so the untouched NaN entries need their own case; their payload
// is ignored. For other values the bits decide, which also tells -0.0 from 0.0, a difference `==`
// would miss.
bool same_bits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Magnitudes from a small set, so that equal values (ties) are common; signs random.
double tie_prone(std::mt19937_64& rng) {
    // Used as t values, two factors of 1e-300 underflow to a product of 0, which puts the floor of
    // the rule to work. Negating the level 0.0 yields -0.0.
    static const double levels[] = {0.0, 1e-300, 0.5, 1.0, 2.0, 3.0};
    const double v = levels[rng() % 6];
    return (rng() & 1) ? -v : v;
}

TEST_P(JacobiForm, BestQualifyingIsTheFirstLargestQualifyingEntry) {
    std::mt19937_64 rng(5);
    // With eps 0 the floor has no effect and each nonzero magnitude qualifies. Under {2.5, 1.0}
    // the threshold is at least 2.5, so of the levels only 3.0 can pass, and only while the
    // product of the t values stays below 1.2; many rows then have no best.
    const QualifyRule rules[] = {{0.0, 0.0}, {1e-3, 0.4}, {2.5, 1.0}, {0.0, 0.25}};
    // The lengths run from the empty row past several full vectors of 8 or 4 doubles, with every
    // possible remainder after them.
    for (std::size_t len = 0; len <= 41; ++len)
        for (const QualifyRule& rule : rules)
            for (int trial = 0; trial < 6; ++trial) {
                std::vector<double> row(len), t(len);
                for (double& v : row) v = tie_prone(rng);
                for (double& v : t) v = std::fabs(tie_prone(rng));
                const double t_row = std::fabs(tie_prone(rng));
                // The kernel gets copies while the reference reads the plain vectors, so the
                // expected result doesn't depend on anything the kernel does to its input.
                GuardedSlice<double> grow(len), gt(len);
                for (std::size_t j = 0; j < len; ++j) {
                    grow[j] = row[j];
                    gt[j] = t[j];
                }
                const auto got = k().best_qualifying(grow.span(), gt.span(), t_row, rule);
                ASSERT_TRUE(got);
                const QualifiedEntry want = reference_best(row, t, t_row, rule);
                // Exact equality is right here, since the best magnitude is an entry with its sign
                // removed and involves no rounding.
                ASSERT_EQ(got->magnitude, want.magnitude) << "len " << len << " trial " << trial;
                ASSERT_EQ(got->index, want.index) << "len " << len << " trial " << trial;
            }
    // A row of 4 against 3 values of t must be refused with an error rather than scanned over the
    // shorter length.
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
                // Trial 0 is all zeros, where nothing lies above 0 and the answer must be {0.0,
                // 0}. The other trials keep their signs, because this kernel compares values and
                // not magnitudes: -3.0 must lose to 0.5.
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
    // For each row i, `best_mag[i]` and `best_col[i]` hold the remembered best entry right of the
    // diagonal, with magnitude 0 for none. `stale` lists rows whose remembered best can no longer
    // be relied on; its first `step.stale` slots are in use.
    std::vector<double> w, t, best_mag;
    std::vector<std::uint64_t> best_col, stale;
    JacobiStep step{};
};

// Works in place on `c`: it rotates W, rescans rows p and q, then updates or marks stale the
// cached bests of the other rows above q. The scans must follow the rotation, because they read
// the rotated entries.
void reference_rotate(Cache& c, std::size_t n, const JacobiPlane& pl, const QualifyRule& rule) {
    const std::size_t p = pl.p, q = pl.q;
    // Maps either order of indices to the one stored entry in the upper triangle, so for p < m < q
    // the pair (m, p) lands in row p, and the NaN half is left alone.
    const auto at = [&](std::size_t i, std::size_t j) -> double& { return i < j ? c.w[i * n + j] : c.w[j * n + i]; };
    for (std::size_t m = 0; m < n; ++m) {
        if (m == p || m == q) continue;
        // Both old values are taken before either is written, since each new entry needs both. For
        // a quarter turn with c = 0 and s = 1, column p receives -v and column q receives u.
        const double u = at(m, p), v = at(m, q);
        at(m, p) = pl.c * u - pl.s * v;
        at(m, q) = pl.c * v + pl.s * u;
    }
    c.w[p * n + p] = pl.new_pp;
    c.w[q * n + q] = pl.new_qq;
    c.w[p * n + q] = 0.0;
    // Starts right of the diagonal and reports the column itself, not an offset into the row.
    // Every such entry of rows p and q was rewritten, so their old bests are useless; for q = n -
    // 1 the scan is empty and gives {0.0, 0}.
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
    // Rows below q are left out because their entries in columns p and q lie in the lower
    // triangle: nothing they store right of the diagonal has changed.
    for (std::size_t m = 0; m < q; ++m) {
        if (m == p) continue;
        // The best sat in a rotated column and may have shrunk, so a different entry of the row
        // could now be the largest, which only a rescan can tell. The row is listed in ascending
        // order and its cached pair stays as it was. A magnitude of 0 means there was no best, so
        // its column is ignored.
        if (c.best_mag[m] != 0.0 && (c.best_col[m] == p || c.best_col[m] == q)) {
            c.stale[c.step.stale++] = m;
            continue;
        }
        // A rotated entry can only take over from a best that is still valid. On a tie the lower
        // column wins, which keeps the rule of the first largest: with 2.0 cached at column 5, a
        // new 2.0 in column 3 replaces it and one in column 7 doesn't.
        const auto offer = [&](std::size_t j) {
            const double x = std::fabs(c.w[m * n + j]);
            if ((x > c.best_mag[m] || (x == c.best_mag[m] && j < c.best_col[m])) &&
                qualifies(x, c.t[m], c.t[j], rule)) {
                c.best_mag[m] = x;
                c.best_col[m] = j;
            }
        };
        // A row between p and q stores its column p entry in row p, so it has only column q to
        // offer. Where both apply, the offer of q is measured against the result of the offer of
        // p.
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
            // p falls in 0 to n - 2 and q in p + 1 to n - 1, so p < q < n holds for each draw. At
            // n = 2 both remainders are taken modulo 1, which leaves the single pair (0, 1).
            const std::size_t p = rng() % (n - 1);
            const std::size_t q = p + 1 + rng() % (n - 1 - p);
            Cache want;
            // The upper triangle and diagonal are filled next and the lower half stays NaN. A
            // kernel that uses a lower entry in its arithmetic carries NaN into its results, and
            // one that stores a number there fails the comparison of entries.
            want.w.assign(n * n, nan);
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = i; j < n; ++j) want.w[i * n + j] = trial % 2 ? tie_prone(rng) : normal(rng);
            want.t.resize(n);
            // These are independent of W's diagonal, so a kernel that derived t from W instead of
            // using the span it is given would differ from the reference.
            for (double& v : want.t) v = std::fabs(tie_prone(rng));
            want.best_mag.resize(n);
            want.best_col.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                // Cached bests that sit in columns p and q (stale), elsewhere, or nowhere.
                want.best_mag[i] = std::fabs(tie_prone(rng));
                // Half of the draws aim at columns p and q to make stale rows common. The cached
                // pairs need not match W, because the step is defined on whatever the cache holds.
                const std::size_t pick = rng() % 4;
                want.best_col[i] = pick == 0 ? p : pick == 1 ? q : rng() % n;
            }
            // Only rows below index q, without p, can go stale, so at most q - 1 slots are filled
            // and q are enough.
            want.stale.assign(q, 0);
            // Quarter turns keep the rotated entries in the tie-prone set, so they tie with cached bests.
            const double theta = trial % 3 == 0 ? normal(rng) : (trial % 3 == 1 ? 0.0 : 1.0);
            // `theta` is an angle in every third trial only. In the others it is a plain 0 or 1,
            // which gives the exact pairs c = 1, s = 0 and c = 0, s = 1 without the rounding of
            // cos and sin.
            const double c = trial % 3 == 0 ? std::cos(theta) : 1.0 - theta,
                         s = trial % 3 == 0 ? std::sin(theta) : theta;
            // The new diagonal entries are arbitrary and unrelated to W, which checks that the
            // kernel stores the ones it is given instead of computing its own.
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
            // Covers the lower triangle too, where both sides must still be NaN.
            for (std::size_t i = 0; i < n * n; ++i) ASSERT_TRUE(same_bits(w[i], want.w[i])) << "entry " << i;
            for (std::size_t i = 0; i < n; ++i) {
                if (i == p || i == q) continue;  // left to the caller
                ASSERT_TRUE(same_bits(best_mag[i], want.best_mag[i])) << "row " << i;
                ASSERT_EQ(best_col[i], want.best_col[i]) << "row " << i;
            }
            ASSERT_EQ(got->stale, want.step.stale);
            // Order counts as well as content. Slots past the stale count are unspecified and not
            // compared.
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
    // Each row breaks one requirement for a matrix of order 4 and keeps the other sizes
    // sufficient, so a refusal can be traced to a single check.
    const Case cases[] = {
        {"p not below q", 4, 2, 2, 16, 4, 4},        {"q beyond the order", 4, 1, 4, 16, 4, 4},
        {"w shorter than n·n", 4, 0, 3, 15, 4, 3},   {"t shorter than n", 4, 0, 3, 16, 3, 3},
        {"stale shorter than q", 4, 0, 3, 16, 4, 2},
    };
    for (const Case& c : cases) {
        // The buffers have their full size and only the spans passed below claim less, so a kernel
        // that wrongly went ahead would leave visible changes in memory the test owns.
        std::vector<double> w(16, 0.5), t(4, 1.0), mag(4, 0.0);
        std::vector<std::uint64_t> col(4, 0), stale(4, 9);
        // Although c = 1 and s = 0 leave the off-diagonal pairs as they are, an accepted call
        // would still store 1.0 on the diagonal and 0.0 at the pivot, so the check for 0.5 would
        // notice it.
        const auto st = k().jacobi_rotate({w.data(), c.w_len}, c.n, {c.p, c.q, 1.0, 0.0, 1.0, 1.0}, {t.data(), c.t_len},
                                          {0.0, 0.5}, mag, col, {stale.data(), c.stale_len});
        ASSERT_FALSE(st) << c.what;
        EXPECT_EQ(st.error(), sabrik::VectorOpError::LengthMismatch) << c.what;
        for (double v : w) EXPECT_EQ(v, 0.5) << c.what;
        for (std::uint64_t v : stale) EXPECT_EQ(v, 9u) << c.what;
    }
}

// The whole iteration as defined: the pivot from a full scan of the strict upper triangle (the
// first largest qualifying entry in row-major order, t recomputed from the diagonal), the angle and
// the new diagonal entries, each rotated entry read from and written to both halves of W, then the
// two rows of vt; `stride` apart rows of W, the padding after each row left alone.
struct Iteration {
    // `trace` holds the pivots of the rotations done, in order. `next` has meaning only while
    // `pending` is true, that is, when the limit stopped the run with a qualifying entry left.
    std::vector<double> w, vt;
    std::vector<sabrik::JacobiPivot> trace;
    std::size_t rotations = 0;
    bool pending = false;
    sabrik::JacobiPivot next{};
};

// Each pass looks for a pivot before it checks the limit, so with limit 0 nothing is rotated but
// `pending` still tells whether work remains.
void reference_iterate(Iteration& it, std::size_t n, std::size_t stride, const QualifyRule& rule, std::size_t limit) {
    std::vector<double> t(n);
    const auto w = [&](std::size_t i, std::size_t j) -> double& { return it.w[i * stride + j]; };
    const auto vt = [&](std::size_t i, std::size_t j) -> double& { return it.vt[i * n + j]; };
    for (std::size_t steps = 0;; ++steps) {
        // Each rotation changes two diagonal entries and with them the thresholds across rows and
        // columns p and q, so t must be fresh before the scan.
        for (std::size_t i = 0; i < n; ++i) t[i] = std::sqrt(std::fabs(w(i, i)));
        bool found = false;
        sabrik::JacobiPivot pivot{0, 0, 0.0};
        // Written as i + 1 < n because n - 1 would wrap around for the unsigned n = 0.
        for (std::size_t i = 0; i + 1 < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j) {
                const double m = std::fabs(w(i, j));
                if (qualifies(m, t[i], t[j], rule) && (!found || m > pivot.magnitude)) {
                    found = true;
                    pivot = {i, j, m};
                }
            }
        it.rotations = steps;
        it.pending = found && steps == limit;
        if (!found || steps == limit) {
            if (found) it.next = pivot;
            return;
        }
        it.trace.push_back(pivot);
        const std::size_t p = pivot.p, q = pivot.q;
        const double a = w(p, p), b = w(q, q), x = w(p, q);
        // This angle makes the rotated pivot c·s·(a - b) + (c² - s²)·x vanish, and atan2 also
        // copes with a = b. For a = b = 2 and x = 1 it gives π/4, and the new diagonal is 1 and 3
        // up to rounding.
        const double theta = 0.5 * std::atan2(2.0 * x, b - a);
        const double c = std::cos(theta), s = std::sin(theta);
        // The results are compared bit for bit, so the grouping of these sums is part of the
        // definition: a rearranged but algebraically equal formula can round differently and fail
        // the test.
        const double new_pp = b * (s * s) + (a * (c * c) - 2.0 * c * s * x);
        const double new_qq = (c * c) * b + ((s * s) * a + 2.0 * c * s * x);
        for (std::size_t m = 0; m < n; ++m) {
            if (m == p || m == q) continue;
            const double u = w(m, p), v = w(m, q);
            w(m, p) = w(p, m) = c * u - s * v;
            w(m, q) = w(q, m) = c * v + s * u;
        }
        w(p, p) = new_pp;
        w(q, q) = new_qq;
        // Set to exactly 0 instead of computed, since a rounding residue could qualify as a pivot
        // again.
        w(p, q) = w(q, p) = 0.0;
        // The same rotation goes to rows p and q of vt. Starting from the identity, vt gathers the
        // product of all rotations so far.
        for (std::size_t m = 0; m < n; ++m) {
            const double vx = vt(p, m), vy = vt(q, m);
            vt(p, m) = c * vx - s * vy;
            vt(q, m) = c * vy + s * vx;
        }
    }
}

// Symmetric inputs of several kinds, rows `stride` apart with NaN in the padding.
std::vector<double> symmetric_input(std::size_t n, std::size_t stride, int kind, std::mt19937_64& rng) {
    std::normal_distribution<double> normal;
    // The last row has no padding, so n = 4 with stride 7 takes 3·7 + 4 = 25 elements. The empty
    // case is separate because n - 1 would wrap.
    std::vector<double> w(n == 0 ? 0 : (n - 1) * stride + n, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i; j < n; ++j) {
            double v = kind == 0 ? normal(rng) : kind == 1 ? tie_prone(rng) : normal(rng);
            if (kind == 2) v = std::ldexp(v, -static_cast<int>(3 * (i + j)));                       // graded
            // For n = 4 the diagonal is 0, 200, 400, 100. The first entry is 0 for any n, which
            // makes t zero there and leaves the threshold to the floor.
            if (kind == 3) v = i == j ? 100.0 * static_cast<double>((i * 7) % (n + 1)) : 1e-6 * v;  // diagonal-heavy
            w[i * stride + j] = w[j * stride + i] = v;
        }
    return w;
}

// Each buffer has exactly the length the kernel asks for, so a step past the end is caught. The
// object must outlive the scratch built from it, whose spans point into these buffers.
struct IterateBuffers {
    GuardedSlice<double> w, vt, t, best_mag;
    GuardedSlice<std::uint64_t> best_col, stale;
    GuardedSlice<sabrik::RowRotation> log;
    IterateBuffers(std::size_t n, std::size_t stride, std::size_t log_len)
        : w(n == 0 ? 0 : (n - 1) * stride + n),
          vt(n * n),
          t(n),
          best_mag(n),
          best_col(n),
          stale(n + sabrik::JACOBI_STALE_ROOM),
          log(log_len) {}
    sabrik::JacobiScratch scratch() { return {t.span(), best_mag.span(), best_col.span(), stale.span(), log.span()}; }
};

// Every bit of W (padding included) and vt, the rotation count, the trace and the pivot left
// pending, against the plain loop; a run stopped by its limit and resumed by a second call
// takes the same rotations as one run. Rows of W are n or more apart, and the batches of vt's
// rotations hold one, a few or many.
TEST_P(JacobiForm, IterateFollowsThePlainLoop) {
    std::mt19937_64 rng(11);
    std::vector<std::size_t> orders;
    for (std::size_t n = 0; n <= 35; ++n) orders.push_back(n);
    // The larger orders sit at and around 48 and 64, so runs with and without a remainder after
    // full vectors occur at size as well.
    for (std::size_t n : {47, 48, 49, 64, 65}) orders.push_back(n);
    for (std::size_t n : orders)
        for (int kind = 0; kind < 4; ++kind) {
            // Kinds 1 and 3 are the ones with padded rows, so orders above 35 run with the stride
            // equal to n.
            if (n > 35 && kind % 2 == 1) continue;
            const std::size_t stride = kind % 2 == 0 ? n : n + 3;
            const std::size_t log_len = kind == 0 ? 1 : kind == 1 ? 7 : 4096;
            const std::vector<double> w0 = symmetric_input(n, stride, kind, rng);
            double sq = 0.0;
            // Stops at column n because the padding is NaN and would turn the whole sum into NaN.
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < n; ++j) sq += w0[i * stride + j] * w0[i * stride + j];
            // eps scales with the Frobenius norm of W: a norm of 4 gives 2^-50, so where the
            // product of the t values is 1 an off-diagonal entry must exceed 2^-50 to be rotated.
            const QualifyRule rule{0x1p-52 * std::sqrt(sq), 0x1p-52};
            std::vector<double> vt0(n * n, 0.0);
            for (std::size_t i = 0; i < n; ++i) vt0[i * n + i] = 1.0;
            for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{5}, SIZE_MAX}) {
                SCOPED_TRACE(::testing::Message() << "n " << n << " kind " << kind << " limit " << limit);
                Iteration want{w0, vt0, {}, 0, false, {}};
                reference_iterate(want, n, stride, rule, limit);
                IterateBuffers b(n, stride, log_len);
                for (std::size_t i = 0; i < w0.size(); ++i) b.w[i] = w0[i];
                for (std::size_t i = 0; i < n * n; ++i) b.vt[i] = vt0[i];
                // A trace needs one slot for each rotation the limit allows, which is impossible
                // for SIZE_MAX; that run passes an empty trace and records nothing.
                const bool traced = limit != SIZE_MAX;
                std::vector<sabrik::JacobiPivot> trace(traced ? limit : 0);
                const auto got =
                    k().jacobi_iterate(b.w.span(), n, stride, b.vt.span(), rule, limit, trace, b.scratch());
                ASSERT_TRUE(got);
                ASSERT_EQ(got->rotations, want.rotations);
                ASSERT_EQ(got->pending, want.pending);
                if (want.pending) {
                    EXPECT_EQ(got->next.p, want.next.p);
                    EXPECT_EQ(got->next.q, want.next.q);
                    EXPECT_TRUE(same_bits(got->next.magnitude, want.next.magnitude));
                }
                for (std::size_t r = 0; traced && r < got->rotations; ++r) {
                    ASSERT_EQ(trace[r].p, want.trace[r].p) << "rotation " << r;
                    ASSERT_EQ(trace[r].q, want.trace[r].q) << "rotation " << r;
                    ASSERT_TRUE(same_bits(trace[r].magnitude, want.trace[r].magnitude)) << "rotation " << r;
                }
                for (std::size_t i = 0; i < w0.size(); ++i) ASSERT_TRUE(same_bits(b.w[i], want.w[i])) << "w " << i;
                for (std::size_t i = 0; i < n * n; ++i) ASSERT_TRUE(same_bits(b.vt[i], want.vt[i])) << "vt " << i;
                if (!want.pending) continue;
                // The rest of the run in a second call, from the state the first one left.
                Iteration rest{w0, vt0, {}, 0, false, {}};
                reference_iterate(rest, n, stride, rule, SIZE_MAX);
                // Continues on the W and vt the first call left, with the same scratch buffers and
                // whatever they now contain.
                const auto more =
                    k().jacobi_iterate(b.w.span(), n, stride, b.vt.span(), rule, SIZE_MAX, {}, b.scratch());
                ASSERT_TRUE(more);
                ASSERT_FALSE(more->pending);
                // If a full run takes 12 rotations and the first call stopped at 5, the second
                // must take 7.
                ASSERT_EQ(got->rotations + more->rotations, rest.rotations);
                for (std::size_t i = 0; i < w0.size(); ++i) ASSERT_TRUE(same_bits(b.w[i], rest.w[i])) << "w " << i;
                for (std::size_t i = 0; i < n * n; ++i) ASSERT_TRUE(same_bits(b.vt[i], rest.vt[i])) << "vt " << i;
            }
        }
}

TEST_P(JacobiForm, IterateRefusesWhatDoesNotFitAndChangesNothing) {
    struct Case {
        const char* what;
        std::size_t stride, w_len, vt_len, t_len, stale_len, log_len, limit, trace_len;
    };
    const std::size_t room = sabrik::JACOBI_STALE_ROOM;
    // The order is 4 throughout. With stride 5 the rows need 3·5 + 4 = 19 elements, so 18 is one
    // short. The last row has a trace that isn't empty but holds 8 slots for a limit of 9.
    const Case cases[] = {
        {"stride below the order", 3, 16, 16, 4, 4 + room, 1, 9, 0},
        {"w shorter than its rows", 5, 18, 16, 4, 4 + room, 1, 9, 0},
        {"vt shorter than n·n", 4, 16, 15, 4, 4 + room, 1, 9, 0},
        {"t shorter than n", 4, 16, 16, 3, 4 + room, 1, 9, 0},
        {"stale without its room", 4, 16, 16, 4, 3 + room, 1, 9, 0},
        {"no log", 4, 16, 16, 4, 4 + room, 0, 9, 0},
        {"trace shorter than the limit", 4, 16, 16, 4, 4 + room, 1, 9, 8},
    };
    for (const Case& c : cases) {
        // With eps 0 each off-diagonal 0.5 qualifies, so a call that wasn't refused would rotate
        // and leave its mark on W and vt.
        std::vector<double> w(32, 0.5), vt(16, 0.25), t(4, 1.0), mag(4, 0.0);
        std::vector<std::uint64_t> col(4, 0), stale(4 + room, 9);
        std::vector<sabrik::RowRotation> log(1);
        std::vector<sabrik::JacobiPivot> trace(c.trace_len);
        const sabrik::JacobiScratch scratch{
            {t.data(), c.t_len}, mag, col, {stale.data(), c.stale_len}, {log.data(), c.log_len}};
        const auto st = k().jacobi_iterate({w.data(), c.w_len}, 4, c.stride, {vt.data(), c.vt_len}, {0.0, 0.5}, c.limit,
                                           trace, scratch);
        ASSERT_FALSE(st) << c.what;
        EXPECT_EQ(st.error(), sabrik::VectorOpError::LengthMismatch) << c.what;
        for (double v : w) EXPECT_EQ(v, 0.5) << c.what;
        for (double v : vt) EXPECT_EQ(v, 0.25) << c.what;
    }
}

// Runs every test once per row of `FORMS`; the generator puts the form's name in place of a bare
// index in the test name.
INSTANTIATE_TEST_SUITE_P(Forms, JacobiForm, ::testing::ValuesIn(FORMS),
                         [](const ::testing::TestParamInfo<Form>& p) { return std::string(p.param.name); });

}  // namespace

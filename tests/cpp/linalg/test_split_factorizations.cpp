// The Cholesky family, the LU inverse and the Q of both QR factorizations with their work split over
// executors of 1, 2 and 4 threads (every step split, whatever its size): the same bits as on the
// calling thread alone. Bunch-Kaufman, UDU and the two QRs are also held against plain reference
// loops in their prescribed order (Cholesky and its inverse are in test_cholesky.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "../parvex/executor_support.hpp"
#include "matrix_helpers.hpp"
#include "qr_reference.hpp"
#include "ruva/linalg/bunch_kaufman.hpp"
#include "ruva/linalg/cholesky.hpp"
#include "ruva/linalg/col_piv_qr.hpp"
#include "ruva/linalg/lu.hpp"
#include "ruva/linalg/qr.hpp"
#include "ruva/linalg/udu.hpp"
#include "ruva/ops/scalar.hpp"

namespace ruva::linalg {
namespace {

using testing::Matrix;

// Result of the reference loop: unit lower triangular l, block diagonal d with 1×1 and 2×2 blocks,
// and perm, where perm[i] is the input row that ended up at position i. The test compares all
// three exactly with the library's result, so even the untouched zeros and the unit diagonal
// count.
struct ReferenceBunchKaufman {
    Matrix l, d;
    std::vector<std::uint64_t> perm;
    // Set when a 2×2 pivot block has a zero determinant. The loop then stops, so l and d hold only
    // the steps before that block.
    bool singular = false;
};

// Bunch-Kaufman step by step as prescribed: pivot choice, symmetric interchange, 1×1 or 2×2
// elimination with one fused multiply-add per updated entry, rows in ascending order.
ReferenceBunchKaufman reference_bunch_kaufman(Matrix w) {
    const std::size_t n = w.rows;
    // About 0.6404. The pivot tests below weigh a diagonal entry against the largest off-diagonal
    // entries with this factor.
    const double alpha = (1.0 + std::sqrt(17.0)) / 8.0;
    ReferenceBunchKaufman out{Matrix(n, n), Matrix(n, n), std::vector<std::uint64_t>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        out.l(i, i) = 1.0;
        out.perm[i] = i;
    }
    // Swaps indices s and t in rows and columns of w, which keeps it symmetric. k is the first
    // column of the current step, also when s is k + 1 for a 2×2 block.
    const auto interchange = [&](std::size_t s, std::size_t t, std::size_t k) {
        if (s == t) return;
        for (std::size_t j = 0; j < n; ++j) std::swap(w(s, j), w(t, j));
        for (std::size_t i = 0; i < n; ++i) std::swap(w(i, s), w(i, t));
        // Only the k finished columns of l move with the rows. Columns from k on still hold just
        // their unit diagonal, and swapping them would carry the ones off the diagonal.
        for (std::size_t j = 0; j < k; ++j) std::swap(out.l(s, j), out.l(t, j));
        std::swap(out.perm[s], out.perm[t]);
    };
    // k advances by one or two inside the body, depending on the size of the pivot block.
    for (std::size_t k = 0; k < n;) {
        double colmax = 0.0;
        std::size_t r = k;
        // The strict comparison keeps the first row among equal magnitudes, which fixes the
        // permutation on ties.
        for (std::size_t i = k + 1; i < n; ++i)
            if (std::fabs(w(i, k)) > colmax) {
                colmax = std::fabs(w(i, k));
                r = i;
            }
        // Nothing is left to eliminate below the diagonal, so the entry goes to d as it is, even
        // if zero, and no division happens. The last column ends here too, because its search
        // range is empty.
        if (colmax == 0.0) {
            out.d(k, k) = w(k, k);
            k += 1;
            continue;
        }
        const double absakk = std::fabs(w(k, k));
        bool two = false;
        std::size_t partner = k;
        // Example [[0, 1], [1, 0]]: colmax is 1 with r = 1, and 0 < 0.64. rowmax is 1, 0·1 < 0.64
        // holds, and |w(1, 1)| = 0 is below 0.64, so the step takes a 2×2 block with d = 0, e = 1,
        // f = 0, g = −1.
        if (absakk < alpha * colmax) {
            double rowmax = 0.0;
            // Reads column r, not row r. Both triangles of w are updated separately with
            // differently rounded products, so they can differ in the last bits and the choice of
            // side matters for an exact comparison.
            for (std::size_t l = k; l < n; ++l)
                if (l != r) rowmax = std::max(rowmax, std::fabs(w(l, r)));
            // When this fails, w(k, k) is large enough after all relative to rowmax, and it stays
            // as a 1×1 pivot without an interchange.
            if (absakk * rowmax < colmax * (alpha * colmax)) {
                // The diagonal entry of row r dominates its own column well enough to serve alone
                // as a 1×1 pivot once moved to k.
                if (std::fabs(w(r, r)) >= alpha * rowmax) {
                    partner = r;
                } else {
                    two = true;
                    partner = r;
                }
            }
        }
        if (!two) {
            interchange(k, partner, k);
            const double p = w(k, k);
            out.d(k, k) = p;
            for (std::size_t i = k + 1; i < n; ++i) out.l(i, k) = w(i, k) / p;
            // Row k is outside the updated range, so w(k, j) keeps its value for every l. For [[4,
            // 2], [2, 3]] the multiplier is 0.5 and the remaining entry becomes 3 − 0.5·2 = 2,
            // giving d = diag(4, 2).
            for (std::size_t l = k + 1; l < n; ++l)
                for (std::size_t j = k + 1; j < n; ++j) w(l, j) = std::fma(-out.l(l, k), w(k, j), w(l, j));
            k += 1;
        } else {
            // Row k stays in place and r moves to k + 1, which puts the large entry w(r, k) into
            // the off-diagonal e of the block.
            interchange(k + 1, partner, k);
            const double d = w(k, k), e = w(k, k + 1), f = w(k + 1, k + 1);
            const double g = d * f - e * e;
            // Checked before anything of this block is stored, since the multipliers below divide
            // by g.
            if (g == 0.0) {
                out.singular = true;
                return out;
            }
            out.d(k, k) = d;
            out.d(k, k + 1) = out.d(k + 1, k) = e;
            out.d(k + 1, k + 1) = f;
            for (std::size_t i = k + 2; i < n; ++i) {
                const double o = w(i, k), q = w(i, k + 1);
                // The row [o, q] times the inverse of [[d, e], [e, f]], which is [[f, −e], [−e,
                // d]] / g. With d = 0, e = 1, f = 0, g = −1 and [o, q] = [2, 3] the multipliers
                // are 3 and 2. The divisions by g come first and the order of operations is part
                // of the prescribed rounding.
                out.l(i, k) = (-e / g) * q + (f / g) * o;
                out.l(i, k + 1) = (d / g) * q + o * (-e / g);
            }
            for (std::size_t i = k + 2; i < n; ++i) {
                // Column k is applied to the whole row before column k + 1. Each sweep rounds once
                // per entry, so merging or reordering them could change the last bits.
                for (std::size_t j = k + 2; j < n; ++j) w(i, j) = std::fma(-out.l(i, k), w(k, j), w(i, j));
                for (std::size_t j = k + 2; j < n; ++j) w(i, j) = std::fma(-out.l(i, k + 1), w(k + 1, j), w(i, j));
            }
            k += 2;
        }
    }
    return out;
}

// UDU from the last column to the first, with the library's dot product of each form.
std::pair<Matrix, std::vector<double>> reference_udu(const Matrix& w) {
    const std::size_t n = w.rows;
    Matrix u(n, n);
    std::vector<double> d(n, 0.0), scaled(n);
    // The unsigned index is tested before it is decremented, so the body runs for n − 1 down to 0
    // and an empty matrix skips it.
    for (std::size_t j = n; j-- > 0;) {
        const std::size_t m = n - 1 - j;
        // Row j of u right of the diagonal, times d. It is computed once here and reused for the
        // pivot and for every row above. For [[4, 2], [2, 2]]: d[1] = 2, u(0, 1) = 2 / 2 = 1, then
        // scaled[0] = 2 and d[0] = 4 − 1·2 = 2.
        for (std::size_t t = 0; t < m; ++t) scaled[t] = u(j, j + 1 + t) * d[j + 1 + t];
        // The pointer starts from column 0 and is then advanced, because for the last column j + 1
        // equals n and is no valid column index; m is 0 there.
        const double p = w(j, j) - Scalar<double>::dot_slice({&u(j, 0) + j + 1, m}, {scaled.data(), m});
        d[j] = p;
        u(j, j) = 1.0;
        for (std::size_t i = j; i-- > 0;)
            u(i, j) = (w(i, j) - Scalar<double>::dot_slice({&u(i, 0) + j + 1, m}, {scaled.data(), m})) / p;
    }
    return {u, d};
}

// Stricter than ==: 0.0 and −0.0 differ. NaNs with the same bits count as equal, which == would
// reject.
bool same_bits(std::span<const double> a, std::span<const double> b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Splits: the calling thread alone, then executors whose regions use 2 and 4 threads, every step
// split (min_work 0).
class SplitFactorizations : public ::testing::Test {
protected:
    SplitFactorizations()
        : two_(parvex_test::make_executor(1, "lin-split2", 8192, 128, 2)),
          four_(parvex_test::make_executor(3, "lin-split4", 8192, 128, 4)) {}

    // The entries point at the fixture's executors, so they must not outlive the fixture.
    std::vector<RowSplit> splits() { return {RowSplit{}, RowSplit{&two_, 0}, RowSplit{&four_, 0}}; }

    static std::vector<Matrix> spd_inputs() {
        std::mt19937_64 rng(41);
        std::vector<Matrix> out;
        // All sizes draw from one generator, so changing the list also changes the matrices that
        // follow.
        for (std::size_t n : {1, 2, 3, 5, 8, 13, 33, 64, 97, 130}) out.push_back(testing::random_spd(n, rng));
        return out;
    }

private:
    parvex::Executor two_;
    parvex::Executor four_;
};

TEST_F(SplitFactorizations, CholeskyFactorSolveAndInverse) {
    for (const Matrix& a : spd_inputs()) {
        SCOPED_TRACE(::testing::Message() << "n = " << a.rows);
        std::vector<double> b(a.rows);
        for (std::size_t i = 0; i < a.rows; ++i) b[i] = std::cos(static_cast<double>(i));
        const ArrayView<double, 1> bv{b.data(), b.size(), Layout<1>{{b.size()}, {1}, 0}};
        const auto alone_l = cholesky_decompose(a.view(), RowSplit{});
        const auto alone_x = cholesky_solve(a.view(), bv, RowSplit{});
        const auto alone_inv = cholesky_inv(a.view(), RowSplit{});
        ASSERT_TRUE(alone_l && alone_x && alone_inv);
        for (const RowSplit& split : splits()) {
            const auto l = cholesky_decompose(a.view(), split);
            const auto x = cholesky_solve(a.view(), bv, split);
            const auto inv = cholesky_inv(a.view(), split);
            ASSERT_TRUE(l && x && inv);
            EXPECT_TRUE(same_bits(l->storage.span(), alone_l->storage.span()));
            EXPECT_TRUE(same_bits(x->storage.span(), alone_x->storage.span()));
            EXPECT_TRUE(same_bits(inv->storage.span(), alone_inv->storage.span()));
        }
    }
    // A failing pivot is the same one on every split.
    std::mt19937_64 rng(43);
    const Matrix indefinite = testing::random_symmetric(40, rng);
    for (const RowSplit& split : splits())
        EXPECT_EQ(testing::error_text(cholesky_decompose(indefinite.view(), split)),
                  testing::error_text(cholesky_decompose(indefinite.view(), RowSplit{})));
}

// The inverse's blocks of 64 columns on any number of threads, with finite factors and with factors
// whose infinities take the full substitutions.
TEST_F(SplitFactorizations, LuInverseBlocksOfColumns) {
    std::mt19937_64 rng(45);
    std::vector<Matrix> inputs;
    // 64 fills one block exactly, 65 leaves a block of a single column, and 130 and 200 end in
    // partial blocks after two and three full ones.
    for (std::size_t n : {1, 5, 64, 65, 130, 200}) inputs.push_back(testing::random_matrix(n, rng));
    Matrix growth(140, 140);
    for (std::size_t i = 0; i < 140; ++i) {
        // With the diagonal as pivot every multiplier is −1, so the last column doubles from row
        // to row: 1e300·2^i. It passes the largest double, about 1.8e308, at row 28 and is
        // infinite from there on.
        for (std::size_t j = 0; j < i; ++j) growth(i, j) = -1e300;
        growth(i, i) = 1e300;
        growth(i, 139) = 1e300;
    }
    inputs.push_back(growth);
    for (const Matrix& a : inputs) {
        SCOPED_TRACE(::testing::Message() << "n = " << a.rows);
        const auto alone = lu_inverse(a.view(), RowSplit{});
        ASSERT_TRUE(alone) << testing::error_text(alone);
        for (const RowSplit& split : splits()) {
            const auto inv = lu_inverse(a.view(), split);
            ASSERT_TRUE(inv);
            EXPECT_TRUE(same_bits(inv->storage.span(), alone->storage.span()));
        }
    }
}

TEST_F(SplitFactorizations, BunchKaufmanAsThePlainSteps) {
    std::mt19937_64 rng(47);
    std::vector<Matrix> inputs;
    for (std::size_t n : {1, 2, 3, 6, 17, 40, 77, 128}) {
        inputs.push_back(testing::random_symmetric(n, rng));
        // A zero diagonal: 2×2 blocks and interchanges throughout.
        Matrix z = testing::random_symmetric(n, rng);
        // From size 2 on, the first pivot entry is zero and so is its candidate replacement, so a
        // nonzero first column forces a 2×2 block. Size 1 gives the zero matrix, which must
        // succeed with d = 0.
        for (std::size_t i = 0; i < n; ++i) z(i, i) = 0.0;
        inputs.push_back(z);
    }
    for (const Matrix& a : inputs) {
        SCOPED_TRACE(::testing::Message() << "n = " << a.rows);
        const ReferenceBunchKaufman ref = reference_bunch_kaufman(a);
        // A reference that stopped early would be incomplete and useless for the comparison.
        ASSERT_FALSE(ref.singular);
        for (const RowSplit& split : splits()) {
            const auto r = bunch_kaufman(a.view(), split);
            ASSERT_TRUE(r) << testing::error_text(r);
            EXPECT_TRUE(same_bits(r->l.storage.span(), ref.l.values));
            EXPECT_TRUE(same_bits(r->d.storage.span(), ref.d.values));
            EXPECT_EQ(testing::to_vector(r->perm), ref.perm);
        }
    }
}

TEST_F(SplitFactorizations, UduAsThePlainSteps) {
    for (const Matrix& a : spd_inputs()) {
        SCOPED_TRACE(::testing::Message() << "n = " << a.rows);
        const auto [u, d] = reference_udu(a);
        for (const RowSplit& split : splits()) {
            const auto r = udu(a.view(), split);
            ASSERT_TRUE(r) << testing::error_text(r);
            EXPECT_TRUE(same_bits(r->u.storage.span(), u.values));
            EXPECT_TRUE(same_bits(r->d.storage.span(), d));
        }
    }
}

TEST_F(SplitFactorizations, QrAndColPivQrAsThePlainSteps) {
    std::mt19937_64 rng(49);
    // Q is shared from 512 rows in qr and from 192 in col_piv_qr; 520 rows do not end on a whole
    // cache line, so the strips of Q meet rows of every alignment; Q of 512 rows is built in padded
    // rows and copied out.
    for (const auto& [m, n] : {std::pair<std::size_t, std::size_t>{512, 40}, {520, 12}}) {
        SCOPED_TRACE(::testing::Message() << "qr " << m << "x" << n);
        const Matrix a = testing::random_matrix(m, n, rng);
        const testing::QrReference want = testing::reference_qr(a);
        for (const RowSplit& split : splits()) {
            const auto got = qr(a.view(), split);
            ASSERT_TRUE(got) << testing::error_text(got);
            EXPECT_TRUE(same_bits(got->q.storage.span(), want.q.values));
            EXPECT_TRUE(same_bits(got->r.storage.span(), want.r.values));
        }
    }
    // 192 sits right at the sharing threshold, and 203 and 250 are not multiples of the eight
    // doubles in a 64-byte cache line. The square case leaves no rows beyond the last column.
    for (const auto& [m, n] : {std::pair<std::size_t, std::size_t>{192, 30}, {203, 203}, {250, 9}, {512, 7}}) {
        SCOPED_TRACE(::testing::Message() << "col_piv_qr " << m << "x" << n);
        const Matrix a = testing::random_matrix(m, n, rng);
        const testing::ColPivQrReference want = testing::reference_col_piv_qr(a);
        for (const RowSplit& split : splits()) {
            const auto got = col_piv_qr_decompose(a.view(), split);
            ASSERT_TRUE(got) << testing::error_text(got);
            EXPECT_TRUE(same_bits(got->q.storage.span(), want.q.values));
            EXPECT_TRUE(same_bits(got->r.storage.span(), want.r.values));
            EXPECT_EQ(testing::to_vector(got->perm), want.perm);
        }
    }
}

}  // namespace
}  // namespace ruva::linalg

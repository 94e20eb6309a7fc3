// The working matrix and the shared steps of the factorizations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "matrix_helpers.hpp"
#include "ruva/linalg/checked_input.hpp"
#include "ruva/linalg/work_matrix.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {
namespace {

using testing::Matrix;

// Copying must give the same row-major result whatever the strides of the source view are.
TEST(WorkMatrixTest, CopyOfAnyLayoutIsRowMajor) {
    const Matrix m{{1, 2, 3}, {4, 5, 6}};
    const std::vector<double> cm = m.column_major();
    // Both views describe the same logical matrix, one over row-major and one over column-major
    // storage, so both copies must equal m.values. cm is a named vector because the view points
    // into it.
    for (const ArrayView<double, 2>& view : {m.view(), testing::column_major_view(cm, 2, 3)}) {
        const WorkMatrix w = WorkMatrix::copy_of(view);
        ASSERT_EQ(w.rows(), 2u);
        ASSERT_EQ(w.cols(), 3u);
        EXPECT_EQ(std::vector<double>(w.data(), w.data() + 6), m.values);
    }
}

TEST(WorkMatrixTest, EliminationLeavesColumnsFromEndUntouched) {
    // A panel step updates only its own columns: columns ≥ end keep their values, the multipliers
    // land below the pivot, and the updated entries are the fused products.
    Matrix m{{2, 1, 7, 9}, {4, 3, 8, 10}, {-6, 5, 11, 12}};
    WorkMatrix w = WorkMatrix::copy_of(m.view());
    // Pivot 2 gives the multipliers 4/2 = 2 and -6/2 = -3. Column 1 then becomes 3 - 2*1 = 1 and 5
    // + 3*1 = 8.
    eliminate_below_pivot(w, 0, 2, sabrik::kernels().f64);
    EXPECT_EQ(w(1, 0), 2.0);
    EXPECT_EQ(w(2, 0), -3.0);
    EXPECT_EQ(w(1, 1), std::fma(-2.0, 1.0, 3.0));
    EXPECT_EQ(w(2, 1), std::fma(3.0, 1.0, 5.0));
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 2; j < 4; ++j) EXPECT_EQ(w(i, j), m(i, j)) << i << "," << j;
}

TEST(WorkMatrixTest, RowAndColumnExchanges) {
    WorkMatrix w = WorkMatrix::copy_of(Matrix{{1, 2, 3}, {4, 5, 6}}.view());
    // The row exchange gives 4 5 6 / 1 2 3; exchanging columns 0 and 2 then gives 6 5 4 / 3 2 1.
    swap_rows(w, 0, 1);
    swap_columns(w, 0, 2);
    EXPECT_EQ(std::vector<double>(w.data(), w.data() + 6), (std::vector<double>{6, 5, 4, 3, 2, 1}));
}

TEST(CheckedInputTest, ShapeIsCheckedBeforeEntries) {
    const double inf = std::numeric_limits<double>::infinity();
    // This input breaks both rules, being 2 by 3 and holding an infinity, so the error that comes
    // back shows which check runs first.
    const auto not_square =
        checked_square(Matrix{{inf, 1, 2}, {3, 4, 5}}.view(), "X input contains a non-finite value");
    ASSERT_FALSE(not_square);
    EXPECT_EQ(not_square.error().display(), "Shape mismatch: lhs [2, 3], rhs [2, 2]");
    const auto non_finite = checked_square(Matrix{{1, 2}, {3, NAN}}.view(), "X input contains a non-finite value");
    ASSERT_FALSE(non_finite);
    EXPECT_EQ(non_finite.error().display(), "Storage error: X input contains a non-finite value");
    // checked_matrix takes a non-square input, and max_magnitude compares absolute values, so -8
    // counts as 8.
    const auto ok = checked_matrix(Matrix{{1, -8, 2}}.view(), "unused");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->max_magnitude, 8.0);
}

}  // namespace
}  // namespace ruva::linalg

// kron, norm and trace on strided and reversed views (layouts NumPy admission never produces).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ruva/linalg/norms.hpp"
#include "ruva/linalg/products.hpp"
#include "ruva/ops/scalar.hpp"

namespace ruva::linalg {
namespace {

// Checks results against references computed straight from storage offsets, mostly with exact
// floating-point equality, so the order of additions matters as well as the values. The storage
// helper fills a vector with 3·sin(i + 1), giving mixed signs and inexact sums that expose a
// changed summation order. Each test lays views over such a vector by choosing shape, strides and
// offset, then compares the library's answer or its error text. The views borrow the vector's
// memory, so it must outlive them.
std::vector<double> iota_storage(std::size_t n) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::sin(static_cast<double>(i) + 1.0) * 3.0;
    return v;
}

double element(const ArrayView<double, 2>& v, std::size_t i, std::size_t j) { return v.at(i, j); }

TEST(KronTest, StridedOperandsMatchDefinition) {
    const std::vector<double> storage = iota_storage(200);
    const ArrayView<double, 2> a{storage.data(), 200, {{3, 2}, {1, 3}, 0}};      // transposed
    // Row 0 reads offsets 150, 152, 154, 156 and row 1 reads 140 to 146, so the offset must point
    // at the first logical element, not the lowest address.
    const ArrayView<double, 2> b{storage.data(), 200, {{2, 4}, {-10, 2}, 150}};  // reversed rows, stepped
    auto r = kron(a, b);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->shape(), (std::array<std::size_t, 2>{6, 8}));
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 2; ++j)
            for (std::size_t m = 0; m < 2; ++m)
                for (std::size_t l = 0; l < 4; ++l)
                    EXPECT_EQ(r->storage[(i * 2 + m) * 8 + j * 4 + l], element(b, m, l) * element(a, i, j));
}

TEST(KronTest, OverflowTexts) {
    std::vector<double> one{1.0};
    // Two extents of 2^33 multiply to 2^66, which does not fit a 64-bit size_t. Zero strides let a
    // single stored value back these huge shapes.
    const std::size_t huge = std::size_t{1} << 33;
    const ArrayView<double, 2> tall{one.data(), 1, {{huge, 1}, {0, 0}, 0}};
    const ArrayView<double, 2> wide{one.data(), 1, {{1, huge}, {0, 0}, 0}};
    EXPECT_EQ(kron(tall, tall).error().display(),
              "Arithmetic overflow in layout calculations: kronecker output row count");
    EXPECT_EQ(kron(wide, wide).error().display(),
              "Arithmetic overflow in layout calculations: kronecker output column count");
    // Rows and columns each come to 2^33 and fit; it is their product that overflows.
    EXPECT_EQ(kron(tall, wide).error().display(),
              "Arithmetic overflow in layout calculations: kronecker output element count");
}

TEST(NormTest, RowPathCombinesRunsAndElements) {
    const std::vector<double> storage = iota_storage(400);
    struct Case {
        const char* what;
        Layout<2> layout;
    };
    const Case cases[] = {
        {"padded rows (unit-stride runs)", {{7, 9}, {12, 1}, 2}},
        {"reversed runs", {{7, 9}, {12, -1}, 10}},
        {"stepped rows (element walk)", {{7, 9}, {30, 3}, 0}},
        {"transposed (whole window, column order)", {{9, 7}, {1, 9}, 0}},
    };
    for (const auto& c : cases) {
        const ArrayView<double, 2> v{storage.data(), storage.size(), c.layout};
        const std::size_t rows = c.layout.shape[0], cols = c.layout.shape[1];
        // Only the transposed case is contiguous: its 63 elements fill the storage without gaps,
        // so the reference is one run in memory order.
        const bool whole = is_c_contiguous(v.ref()) || is_f_contiguous(v.ref());
        // Reference in the prescribed combination order.
        double fro = 0.0, l1 = 0.0, mx = 0.0;
        if (whole) {
            std::span<const double> run{storage.data() + c.layout.offset, rows * cols};
            fro = Scalar<double>::dot_slice(run, run);
            l1 = Scalar<double>::abs_sum_slice(run);
            mx = Scalar<double>::max_abs_slice(run);
        } else {
            for (std::size_t i = 0; i < rows; ++i) {
                const std::ptrdiff_t s1 = c.layout.strides[1];
                const std::ptrdiff_t start =
                    static_cast<std::ptrdiff_t>(c.layout.offset) + static_cast<std::ptrdiff_t>(i) * c.layout.strides[0];
                if (s1 == 1 || s1 == -1) {
                    // A span must start at its lowest address. For the reversed case row 0 starts
                    // at 10, so the run begins at 10 − 8 = 2 and is summed in ascending memory
                    // order.
                    std::span<const double> run{
                        storage.data() + (s1 == 1 ? start : start - static_cast<std::ptrdiff_t>(cols - 1)), cols};
                    // Each row is reduced by itself before joining the total; one running sum over
                    // all elements could round differently.
                    fro = fro + Scalar<double>::dot_slice(run, run);
                    l1 = l1 + Scalar<double>::abs_sum_slice(run);
                    mx = std::max(mx, Scalar<double>::max_abs_slice(run));
                } else {
                    for (std::size_t j = 0; j < cols; ++j) {
                        const double x = storage[static_cast<std::size_t>(start + static_cast<std::ptrdiff_t>(j) * s1)];
                        const double sq = x * x;
                        fro = fro + sq;
                        l1 = l1 + std::fabs(x);
                        mx = std::max(mx, std::fabs(x));
                    }
                }
            }
        }
        EXPECT_EQ(*norm(v, NormOrder::Frobenius), std::sqrt(fro)) << c.what;
        EXPECT_EQ(*norm(v, NormOrder::AbsSum), l1) << c.what;
        EXPECT_EQ(*norm(v, NormOrder::MaxAbs), mx) << c.what;
    }
}

TEST(NormTest, OrderTexts) {
    for (const char* t : {"fro", "2", "l2"}) EXPECT_EQ(*parse_norm_order(t), NormOrder::Frobenius);
    for (const char* t : {"1", "l1"}) EXPECT_EQ(*parse_norm_order(t), NormOrder::AbsSum);
    for (const char* t : {"max", "inf"}) EXPECT_EQ(*parse_norm_order(t), NormOrder::MaxAbs);
    EXPECT_EQ(parse_norm_order("nuc").error().display(), "Unsupported norm order: nuc");
    EXPECT_EQ(parse_norm_order("").error().display(), "Unsupported norm order: ");
}

TEST(TraceTest, StridedDiagonalInStrictSequence) {
    const std::vector<double> storage = iota_storage(100);
    // One diagonal step moves 1 + 10 = 11 slots, giving offsets 5, 16, 27 and 38.
    const ArrayView<double, 2> t{storage.data(), 100, {{4, 4}, {1, 10}, 5}};  // transposed, offset
    double want = 0.0;
    for (std::size_t k = 0; k < 4; ++k) want = want + storage[5 + 11 * k];
    EXPECT_EQ(*trace(t), want);
    const ArrayView<double, 2> rect{storage.data(), 100, {{2, 3}, {3, 1}, 0}};
    EXPECT_EQ(trace(rect).error().display(), "Shape mismatch: lhs [2, 3], rhs [2, 2]");
    // The last element sits at 3·4 + 3 = 15, beyond the declared length of 10, although the vector
    // itself holds 100 values.
    const ArrayView<double, 2> outside{storage.data(), 10, {{4, 4}, {4, 1}, 0}};
    EXPECT_EQ(trace(outside).error().display(),
              "Storage error: storage length 10 does not cover layout physical offsets 0..=15");
}

}  // namespace
}  // namespace ruva::linalg

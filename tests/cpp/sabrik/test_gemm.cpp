// The matrix kernels of every form the processor runs, against the product in its prescribed order
// (product_support.hpp), bit for bit: gemm on both of its paths, the shared-panel pair (packing
// and row products, accumulating and overwriting, strided rows), the panel and rank-1 updates,
// non-finite values, and the size refusals. Operands end at an inaccessible page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "sabrik/aligned_vec.hpp"
#include "sabrik/kernels.hpp"
#include "support/product_support.hpp"

namespace {

using product_support::fill;
using product_support::Guarded;
using product_support::reference_product;
using product_support::same_matrix;
using sabrik::GemmError;
using sabrik::KernelForm;

template <class T>
class GemmForms : public ::testing::Test {};
using ElementTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(GemmForms, ElementTypes);

// Runs `body(kernels)` for every form this processor runs.
template <class T, class Body>
void for_each_form(Body&& body) {
    for (const KernelForm form : {KernelForm::Avx512, KernelForm::Avx2, KernelForm::Portable}) {
        const sabrik::Kernels* table = sabrik::form_kernels(form);
        if (table == nullptr) continue;
        SCOPED_TRACE(static_cast<int>(form));
        body(table->of<T>().matrix);
    }
}

struct Shape {
    std::size_t m, n, k;
};

// Around the tiles (4 to 12 rows, 4 to 32 columns), the in-place tile's height and width, the
// vector widths (masked tails), and depths around 16 and 32.
std::vector<Shape> edge_shapes() {
    std::vector<Shape> shapes;
    for (std::size_t m : {1, 2, 5, 6, 7, 8, 9, 12, 13, 16, 17, 25, 31, 32, 33})
        for (std::size_t n : {1, 3, 4, 7, 8, 9, 15, 16, 17, 24, 25, 31, 32, 33, 47, 48, 49, 65})
            for (std::size_t k : {1, 15, 16, 31, 32, 33}) shapes.push_back({m, n, k});
    return shapes;
}

template <class T>
struct Operands {
    Guarded<T> a, b, out, want;
    Operands(std::size_t a_len, std::size_t b_len, std::size_t out_len, std::uint32_t seed, unsigned specials = 0)
        : a(a_len), b(b_len), out(out_len), want(out_len) {
        fill(a.span(), seed, specials);
        fill(b.span(), seed + 1, specials);
        fill(out.span(), seed + 2);
        std::copy_n(out.data(), out_len, want.data());
    }
};

TYPED_TEST(GemmForms, GemmMatchesThePrescribedOrderOnEdgeShapes) {
    using T = TypeParam;
    for_each_form<T>([](const sabrik::MatrixKernels<T>& kernels) {
        std::uint32_t seed = 1;
        for (const Shape& s : edge_shapes()) {
            Operands<T> x(s.m * s.k, s.k * s.n, s.m * s.n, seed++);
            ASSERT_TRUE(kernels.gemm(x.a.cspan(), x.b.cspan(), x.out.span(), s.m, s.n, s.k));
            reference_product(x.a.data(), x.b.data(), x.want.data(), s.m, s.n, s.k);
            ASSERT_TRUE(same_matrix(x.out.data(), s.n, x.want.data(), s.n, s.m, s.n))
                << "m " << s.m << " n " << s.n << " k " << s.k;
        }
    });
}

// b of at least 512 KiB with enough rows is packed inside gemm; the bits are those of the
// in-place path and of the plain loop.
TYPED_TEST(GemmForms, GemmPacksLargeOperandsWithoutChangingBits) {
    using T = TypeParam;
    for_each_form<T>([](const sabrik::MatrixKernels<T>& kernels) {
        for (const Shape s : {Shape{40, 333, 450}, Shape{64, 1100, 130}, Shape{25, 1024, 160}}) {
            ASSERT_GE(s.k * s.n * sizeof(T), 0x80000u);
            Operands<T> x(s.m * s.k, s.k * s.n, s.m * s.n, 7);
            ASSERT_TRUE(kernels.gemm(x.a.cspan(), x.b.cspan(), x.out.span(), s.m, s.n, s.k));
            reference_product(x.a.data(), x.b.data(), x.want.data(), s.m, s.n, s.k);
            ASSERT_TRUE(same_matrix(x.out.data(), s.n, x.want.data(), s.n, s.m, s.n))
                << "m " << s.m << " n " << s.n << " k " << s.k;
        }
    });
}

TYPED_TEST(GemmForms, GemmAccumulatesAndEmptyProductsChangeNothing) {
    using T = TypeParam;
    for_each_form<T>([](const sabrik::MatrixKernels<T>& kernels) {
        // Twice into a zero output: the second call adds the product again.
        const std::size_t m = 16, n = 16, k = 32;
        std::vector<T> a(m * k, T(1.5)), b(k * n, T(0.25)), out(m * n, T(0));
        ASSERT_TRUE(kernels.gemm(a, b, out, m, n, k));
        ASSERT_TRUE(kernels.gemm(a, b, out, m, n, k));
        for (T v : out) ASSERT_EQ(v, T(2 * 1.5 * 0.25 * k));
        // m, n or k zero: nothing is read or written.
        std::vector<T> untouched(out);
        ASSERT_TRUE(kernels.gemm(std::span<const T>{}, b, out, 0, n, k));
        ASSERT_TRUE(kernels.gemm(a, b, out, m, n, 0));
        ASSERT_TRUE(kernels.gemm(a, std::span<const T>{}, std::span<T>{}, m, 0, k));
        ASSERT_EQ(out, untouched);
    });
}

// No zero is skipped: 0 · inf is NaN in every kernel.
TYPED_TEST(GemmForms, ZeroTimesInfinityIsNaN) {
    using T = TypeParam;
    const T inf = std::numeric_limits<T>::infinity();
    for_each_form<T>([&](const sabrik::MatrixKernels<T>& kernels) {
        for (const Shape s : {Shape{16, 16, 32}, Shape{3, 5, 2}, Shape{40, 400, 400}}) {
            std::vector<T> a(s.m * s.k, T(0)), b(s.k * s.n, inf), out(s.m * s.n, T(0));
            ASSERT_TRUE(kernels.gemm(a, b, out, s.m, s.n, s.k));
            for (T v : out) ASSERT_TRUE(std::isnan(v));
        }
        std::vector<T> zeros(64, T(0)), infs(64, inf), out(64, T(1));
        ASSERT_TRUE(kernels.gemm_rank1_update(std::span<const T>(zeros).first(4), std::span<const T>(infs).first(16),
                                              out, 16, 4, 16));
        ASSERT_TRUE(kernels.gemm_panel_update(std::span<const T>(zeros).first(8), std::span<const T>(infs).first(32),
                                              std::span<T>(out).first(64), 16, 4, 2, 16));
        for (T v : out) ASSERT_TRUE(std::isnan(v));
    });
}

// Operands sprinkled with zeros, infinities and NaN give the plain loop's values.
TYPED_TEST(GemmForms, NonFiniteOperandsFollowThePrescribedOrder) {
    using T = TypeParam;
    for_each_form<T>([](const sabrik::MatrixKernels<T>& kernels) {
        for (const Shape s : {Shape{17, 33, 40}, Shape{40, 333, 450}}) {
            Operands<T> x(s.m * s.k, s.k * s.n, s.m * s.n, 11, 97);
            ASSERT_TRUE(kernels.gemm(x.a.cspan(), x.b.cspan(), x.out.span(), s.m, s.n, s.k));
            reference_product(x.a.data(), x.b.data(), x.want.data(), s.m, s.n, s.k);
            ASSERT_TRUE(same_matrix(x.out.data(), s.n, x.want.data(), s.n, s.m, s.n));
        }
    });
}

// The shared-panel pair: b packed once, any row range multiplied against it; strided a and out,
// depths across several chunks, widths across several column blocks; accumulating or overwriting.
TYPED_TEST(GemmForms, PackedRowsMatchThePrescribedOrder) {
    using T = TypeParam;
    for_each_form<T>([](const sabrik::MatrixKernels<T>& kernels) {
        struct Case {
            std::size_t m, n, k, lda_pad, ldb_pad, ldo_pad;
        };
        std::uint32_t seed = 100;
        for (const Case c :
             {Case{1, 1, 1, 0, 0, 0}, Case{13, 17, 33, 0, 0, 0}, Case{12, 32, 16, 3, 5, 7}, Case{25, 65, 385, 1, 0, 2},
              Case{7, 1100, 20, 0, 3, 0}, Case{30, 47, 800, 0, 0, 9}, Case{2, 1040, 770, 4, 0, 0},
              // Ranges of a few rows over one row block (250 and 490 rows: blocks of even height,
              // the last one shorter), deeper than a depth chunk.
              Case{500, 70, 530, 1, 2, 3}, Case{980, 50, 300, 0, 0, 0}}) {
            const std::size_t lda = c.k + c.lda_pad, ldb = c.n + c.ldb_pad, ldo = c.n + c.ldo_pad;
            for (const bool overwrite : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << "m " << c.m << " n " << c.n << " k " << c.k << " overwrite " << overwrite);
                Operands<T> x(c.m * lda, c.k * ldb, (c.m - 1) * ldo + c.n, seed++);
                const std::size_t count = kernels.panel_count(c.n);
                auto panels = sabrik::AlignedVec<T>::with_capacity(count * c.k * kernels.panel_width);
                panels.set_len(panels.capacity());
                // Two packing calls over disjoint panel ranges, as parallel packers make them.
                kernels.pack_b_panels(x.b.data(), ldb, c.k, c.n, 0, count / 2, panels.data());
                kernels.pack_b_panels(x.b.data(), ldb, c.k, c.n, count / 2, count, panels.data());
                // Two row ranges, as two threads would take them.
                const std::size_t half = c.m / 2;
                kernels.packed_rows(x.a.data(), lda, panels.data(), c.k, c.n, x.out.data(), ldo, half, overwrite);
                kernels.packed_rows(x.a.data() + half * lda, lda, panels.data(), c.k, c.n, x.out.data() + half * ldo,
                                    ldo, c.m - half, overwrite);
                for (std::size_t i = 0; overwrite && i < c.m; ++i) std::fill_n(x.want.data() + i * ldo, c.n, T(0));
                reference_product<T>(x.a.data(), static_cast<std::ptrdiff_t>(lda), 1, x.b.data(),
                                     static_cast<std::ptrdiff_t>(ldb), 1, x.want.data(),
                                     static_cast<std::ptrdiff_t>(ldo), 1, c.m, c.n, c.k);
                // The padding between output rows is untouched as well.
                ASSERT_TRUE(same_matrix(x.out.data(), ldo, x.want.data(), ldo, c.m - 1, ldo));
                ASSERT_TRUE(same_matrix(x.out.data() + (c.m - 1) * ldo, 0, x.want.data() + (c.m - 1) * ldo, 0, 1, c.n));
            }
        }
    });
}

// The calling-thread product over strided rows: in place for small b or few rows, packed for a b
// of at least 512 KiB with 64 rows or more; accumulating or overwriting.
TYPED_TEST(GemmForms, ProductMatchesThePrescribedOrderOnBothPaths) {
    using T = TypeParam;
    for_each_form<T>([](const sabrik::MatrixKernels<T>& kernels) {
        struct Case {
            std::size_t m, n, k, pad;
        };
        std::uint32_t seed = 200;
        for (const Case c : {Case{9, 50, 40, 3}, Case{63, 600, 300, 1}, Case{64, 600, 300, 2}, Case{70, 97, 1400, 5}}) {
            const std::size_t lda = c.k + c.pad, ldb = c.n + 2 * c.pad, ldo = c.n + c.pad;
            for (const bool overwrite : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << "m " << c.m << " n " << c.n << " k " << c.k << " overwrite " << overwrite);
                Operands<T> x(c.m * lda, c.k * ldb, (c.m - 1) * ldo + c.n, seed++, 61);
                kernels.product(x.a.data(), lda, x.b.data(), ldb, x.out.data(), ldo, c.m, c.n, c.k, overwrite);
                for (std::size_t i = 0; overwrite && i < c.m; ++i) std::fill_n(x.want.data() + i * ldo, c.n, T(0));
                reference_product<T>(x.a.data(), static_cast<std::ptrdiff_t>(lda), 1, x.b.data(),
                                     static_cast<std::ptrdiff_t>(ldb), 1, x.want.data(),
                                     static_cast<std::ptrdiff_t>(ldo), 1, c.m, c.n, c.k);
                ASSERT_TRUE(same_matrix(x.out.data(), ldo, x.want.data(), ldo, c.m - 1, ldo));
                ASSERT_TRUE(same_matrix(x.out.data() + (c.m - 1) * ldo, 0, x.want.data() + (c.m - 1) * ldo, 0, 1, c.n));
            }
        }
    });
}

// Overwriting starts from +0.0, exactly as a cleared output would: -0.0 products give +0.0.
TYPED_TEST(GemmForms, OverwriteStartsFromPositiveZero) {
    using T = TypeParam;
    for_each_form<T>([](const sabrik::MatrixKernels<T>& kernels) {
        const std::size_t m = 3, n = 5, k = 2;
        std::vector<T> a(m * k, T(-1)), b(k * n, T(0)), out(m * n, T(7));
        auto panels = sabrik::AlignedVec<T>::with_capacity(kernels.panel_count(n) * k * kernels.panel_width);
        panels.set_len(panels.capacity());
        kernels.pack_b_panels(b.data(), n, k, n, 0, kernels.panel_count(n), panels.data());
        kernels.packed_rows(a.data(), k, panels.data(), k, n, out.data(), n, m, true);
        for (T v : out) ASSERT_FALSE(std::signbit(v));
        for (T v : out) ASSERT_EQ(v, T(0));
    });
}

TYPED_TEST(GemmForms, PanelAndRank1UpdatesMatchThePrescribedOrder) {
    using T = TypeParam;
    for_each_form<T>([](const sabrik::MatrixKernels<T>& kernels) {
        std::uint32_t seed = 300;
        for (std::size_t rows : {1, 3, 17, 32})
            for (std::size_t n : {1, 7, 16, 17, 33, 64, 65, 100})
                for (std::size_t kc : {1, 3, 4}) {
                    SCOPED_TRACE(::testing::Message() << "rows " << rows << " n " << n << " kc " << kc);
                    const std::size_t stride = n + 3;
                    // Panel update: a column-major rows×kc panel times kc rows of b.
                    Operands<T> x(rows * kc, kc * n, (rows - 1) * stride + n, seed++);
                    ASSERT_TRUE(kernels.gemm_panel_update(x.a.cspan(), x.b.cspan(), x.out.span(), stride, rows, kc, n));
                    reference_product<T>(x.a.data(), 1, static_cast<std::ptrdiff_t>(rows), x.b.data(),
                                         static_cast<std::ptrdiff_t>(n), 1, x.want.data(),
                                         static_cast<std::ptrdiff_t>(stride), 1, rows, n, kc);
                    ASSERT_TRUE(same_matrix(x.out.data(), stride, x.want.data(), stride, rows - 1, stride));
                    ASSERT_TRUE(same_matrix(x.out.data() + (rows - 1) * stride, 0, x.want.data() + (rows - 1) * stride,
                                            0, 1, n));
                    // Rank-1 update: x ⊗ y, the depth-1 product.
                    Operands<T> r(rows, n, (rows - 1) * stride + n, seed++);
                    ASSERT_TRUE(kernels.gemm_rank1_update(r.a.cspan(), r.b.cspan(), r.out.span(), stride, rows, n));
                    reference_product<T>(r.a.data(), 1, 1, r.b.data(), static_cast<std::ptrdiff_t>(n), 1, r.want.data(),
                                         static_cast<std::ptrdiff_t>(stride), 1, rows, n, 1);
                    ASSERT_TRUE(same_matrix(r.out.data(), stride, r.want.data(), stride, rows - 1, stride));
                    ASSERT_TRUE(same_matrix(r.out.data() + (rows - 1) * stride, 0, r.want.data() + (rows - 1) * stride,
                                            0, 1, n));
                }
    });
}

// Refused sizes change nothing and name the refusal.
TYPED_TEST(GemmForms, RefusedSizesChangeNothing) {
    using T = TypeParam;
    constexpr std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
    for_each_form<T>([](const sabrik::MatrixKernels<T>& kernels) {
        std::vector<T> a(64, T(1)), b(64, T(1)), out(64, T(3));
        const std::vector<T> before(out);
        auto refusal = [](sabrik::GemmStatus s) { return s ? -1 : static_cast<int>(s.error()); };
        // gemm: overflowing products, then each slice too short.
        EXPECT_EQ(refusal(kernels.gemm(a, b, out, huge, 1, 4)), int(GemmError::SizeOverflow));
        EXPECT_EQ(refusal(kernels.gemm(a, b, out, 1, huge, 4)), int(GemmError::SizeOverflow));
        EXPECT_EQ(refusal(kernels.gemm(a, b, out, huge, 4, 0)), int(GemmError::SizeOverflow));
        EXPECT_EQ(refusal(kernels.gemm(std::span<const T>(a).first(31), b, out, 4, 4, 8)),
                  int(GemmError::SliceTooShort));
        EXPECT_EQ(refusal(kernels.gemm(a, std::span<const T>(b).first(31), out, 4, 4, 8)),
                  int(GemmError::SliceTooShort));
        EXPECT_EQ(refusal(kernels.gemm(a, b, std::span<T>(out).first(15), 4, 4, 8)), int(GemmError::SliceTooShort));
        // Panel update: products, panel and b lengths, stride below n, out length.
        EXPECT_EQ(refusal(kernels.gemm_panel_update(a, b, out, 4, 4, huge, 4)), int(GemmError::SizeOverflow));
        EXPECT_EQ(refusal(kernels.gemm_panel_update(a, b, out, huge, 4, 1, 4)), int(GemmError::SizeOverflow));
        EXPECT_EQ(refusal(kernels.gemm_panel_update(std::span<const T>(a).first(7), b, out, 4, 4, 2, 4)),
                  int(GemmError::SliceTooShort));
        EXPECT_EQ(refusal(kernels.gemm_panel_update(a, std::span<const T>(b).first(7), out, 4, 4, 2, 4)),
                  int(GemmError::SliceTooShort));
        EXPECT_EQ(refusal(kernels.gemm_panel_update(a, b, out, 3, 4, 2, 4)), int(GemmError::StrideTooSmall));
        EXPECT_EQ(refusal(kernels.gemm_panel_update(a, b, std::span<T>(out).first(21), 6, 4, 2, 4)),
                  int(GemmError::SliceTooShort));
        // Rank-1 update: x and y lengths, stride below n, out length, overflowing extent.
        EXPECT_EQ(refusal(kernels.gemm_rank1_update(std::span<const T>(a).first(3), b, out, 4, 4, 4)),
                  int(GemmError::SliceTooShort));
        EXPECT_EQ(refusal(kernels.gemm_rank1_update(a, std::span<const T>(b).first(3), out, 4, 4, 4)),
                  int(GemmError::SliceTooShort));
        EXPECT_EQ(refusal(kernels.gemm_rank1_update(a, b, out, 3, 4, 4)), int(GemmError::StrideTooSmall));
        EXPECT_EQ(refusal(kernels.gemm_rank1_update(a, b, std::span<T>(out).first(15), 4, 4, 4)),
                  int(GemmError::SliceTooShort));
        EXPECT_EQ(refusal(kernels.gemm_rank1_update(a, b, out, huge, 4, 4)), int(GemmError::SizeOverflow));
        EXPECT_EQ(out, before);
    });
}

}  // namespace

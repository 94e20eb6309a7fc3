// The matrix product of the array library: every routing case of route_matmul reached and checked
// bit for bit against its own order (dot products in dot_slice order, the zero-skipping update,
// the non-skipping fused order), on small and large problems, accumulating and not, float32 and
// float64 strided sub-views; the error texts; matmul_into for every output layout; the batched
// product with its broadcasting and refusals. Operands carry zeros, infinities, NaN and -0.0, so
// a wrong route shows in the bits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ruva/core/stop.hpp"
#include "ruva/ops/matmul.hpp"
#include "ruva/ops/matmul/generic_kernel.hpp"
#include "ruva/ops/matmul/packed_product.hpp"
#include "ruva/ops/scalar.hpp"
#include "support/product_support.hpp"

namespace ruva {
namespace {

using product_support::fill;
using product_support::same;

// ---- operands of chosen layouts -------------------------------------------------------------

enum class Order {
    RowMajor,       // strides (cols, 1)
    ColumnMajor,    // strides (1, rows)
    PaddedRows,     // strides (cols + 3, 1), offset 2: a block of a wider row-major matrix
    ColumnStride2,  // strides (2·cols, 2)
    ReversedRows,   // strides (-cols, 1), offset (rows - 1)·cols
};

template <class T>
struct Matrix {
    std::vector<T> storage;
    Layout<2> layout;

    Matrix(std::size_t rows, std::size_t cols, Order order) {
        const auto r = static_cast<std::ptrdiff_t>(rows), c = static_cast<std::ptrdiff_t>(cols);
        std::size_t offset = 0;
        std::ptrdiff_t rs = c, cs = 1;
        switch (order) {
            case Order::RowMajor: break;
            case Order::ColumnMajor: rs = 1, cs = r; break;
            case Order::PaddedRows: rs = c + 3, offset = 2; break;
            case Order::ColumnStride2: rs = 2 * c, cs = 2; break;
            case Order::ReversedRows: rs = -c, offset = rows == 0 ? 0 : (rows - 1) * cols; break;
        }
        layout = Layout<2>{{rows, cols}, {rs, cs}, offset};
        std::size_t len = offset + 1;
        if (rows != 0 && cols != 0) {
            const auto b = physical_bounds(layout.ref());
            len = static_cast<std::size_t>(b->max) + 1;
        }
        storage.assign(len, T(0));
    }

    T& at(std::size_t i, std::size_t j) {
        return storage[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(layout.offset) +
                                                static_cast<std::ptrdiff_t>(i) * layout.strides[0] +
                                                static_cast<std::ptrdiff_t>(j) * layout.strides[1])];
    }
    ArrayView<T, 2> view() const { return {storage.data(), storage.size(), layout}; }
    ArrayViewMut<T, 2> view_mut() { return {storage.data(), storage.size(), layout, false}; }
    std::size_t rows() const { return layout.shape[0]; }
    std::size_t cols() const { return layout.shape[1]; }
};

// Mixed values; with `every`, zeros, infinities and NaN about one element in `every`.
template <class T>
Matrix<T> operand(std::size_t rows, std::size_t cols, Order order, std::uint32_t seed, unsigned every) {
    Matrix<T> m(rows, cols, order);
    std::vector<T> values(rows * cols);
    fill<T>(values, seed, every);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) m.at(i, j) = values[i * cols + j];
    return m;
}

// ---- the three orders the router may promise --------------------------------------------------

enum class Family {
    Dot,    // out[i, j] = dot_slice(row i of a, column j of b), added to out when accumulating
    Skip,   // from out (or +0.0): fma per p ascending, exact zeros of a skipped
    Fused,  // from out (or +0.0): fma per p ascending, nothing skipped
};

template <class T>
std::vector<T> expected(Matrix<T>& a, Matrix<T>& b, Matrix<T>& out, bool accumulate, Family family) {
    const std::size_t m = a.rows(), k = a.cols(), n = b.cols();
    std::vector<T> want(m * n);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const T start = accumulate ? out.at(i, j) : T(0);
            if (family == Family::Dot) {
                std::vector<T> row(k), column(k);
                for (std::size_t p = 0; p < k; ++p) row[p] = a.at(i, p), column[p] = b.at(p, j);
                const T d = Scalar<T>::dot_slice(row, column);
                want[i * n + j] = accumulate ? start + d : d;
                continue;
            }
            T acc = start;
            for (std::size_t p = 0; p < k; ++p) {
                const T x = a.at(i, p);
                if (family == Family::Skip && x == T(0)) continue;
                acc = std::fma(x, b.at(p, j), acc);
            }
            want[i * n + j] = acc;
        }
    return want;
}

template <class T>
::testing::AssertionResult matches(Matrix<T>& out, const std::vector<T>& want) {
    const std::size_t n = out.cols();
    for (std::size_t i = 0; i < out.rows(); ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (!same(out.at(i, j), want[i * n + j]))
                return ::testing::AssertionFailure() << "element (" << i << ", " << j << "): got " << std::hexfloat
                                                     << out.at(i, j) << ", want " << want[i * n + j];
    return ::testing::AssertionSuccess();
}

// ---- routing ---------------------------------------------------------------------------------

struct RouteCase {
    const char* name;
    std::size_t m, k, n;
    Order a, b, out;
    Family family;
};

const RouteCase ROUTES[] = {
    // Case 1: dot products; small (serial) and large (blocks of 4 rows on the executor).
    {"dot small", 9, 21, 7, Order::RowMajor, Order::ColumnMajor, Order::RowMajor, Family::Dot},
    {"dot large", 90, 70, 50, Order::RowMajor, Order::ColumnMajor, Order::RowMajor, Family::Dot},
    // Case 2: outer products skipping zeros; a 1×K row-major a is also column-major.
    {"outer small", 9, 21, 7, Order::ColumnMajor, Order::RowMajor, Order::RowMajor, Family::Skip},
    {"outer large", 90, 70, 50, Order::ColumnMajor, Order::RowMajor, Order::RowMajor, Family::Skip},
    {"1xK row-major a", 1, 33, 40, Order::RowMajor, Order::RowMajor, Order::RowMajor, Family::Skip},
    // Case 3: both column-major; the smaller is copied (b when K·N < M·K, else a; a on a tie).
    {"copy b then outer", 20, 10, 5, Order::ColumnMajor, Order::ColumnMajor, Order::RowMajor, Family::Skip},
    {"copy a then dot", 5, 10, 20, Order::ColumnMajor, Order::ColumnMajor, Order::RowMajor, Family::Dot},
    {"tie copies a", 10, 10, 10, Order::ColumnMajor, Order::ColumnMajor, Order::RowMajor, Family::Dot},
    {"copy b large", 200, 40, 30, Order::ColumnMajor, Order::ColumnMajor, Order::RowMajor, Family::Skip},
    // Case 4, generic kernel: gemm in 32-row blocks (small), the packed path (large, one thread
    // and both cores), copies of strided operands.
    {"general small", 40, 33, 17, Order::RowMajor, Order::RowMajor, Order::RowMajor, Family::Fused},
    {"general large", 130, 100, 90, Order::RowMajor, Order::RowMajor, Order::RowMajor, Family::Fused},
    {"general parallel", 300, 150, 200, Order::RowMajor, Order::RowMajor, Order::RowMajor, Family::Fused},
    {"strided a and b copied", 40, 50, 33, Order::PaddedRows, Order::ColumnStride2, Order::RowMajor, Family::Fused},
    {"column-major a, strided b", 70, 64, 80, Order::ColumnMajor, Order::PaddedRows, Order::RowMajor, Family::Fused},
    // Strided outputs: rank-1 strategy (M < 128), panel strategy (M >= 128), packed path (large).
    {"strided out rank-1", 40, 9, 30, Order::RowMajor, Order::RowMajor, Order::PaddedRows, Family::Fused},
    {"strided out panel", 130, 10, 20, Order::RowMajor, Order::RowMajor, Order::PaddedRows, Family::Fused},
    {"strided out large", 150, 60, 70, Order::PaddedRows, Order::PaddedRows, Order::PaddedRows, Family::Fused},
    // Case 4, zero-skipping row loop: M = 1 among small problems, an output column stride other
    // than 1, an output whose rows run backwards.
    {"M = 1 general", 1, 30, 20, Order::RowMajor, Order::PaddedRows, Order::PaddedRows, Family::Skip},
    {"out column stride small", 20, 30, 25, Order::RowMajor, Order::RowMajor, Order::ColumnStride2, Family::Skip},
    {"out column stride large", 80, 60, 70, Order::RowMajor, Order::RowMajor, Order::ColumnStride2, Family::Skip},
    {"reversed out small", 20, 30, 25, Order::RowMajor, Order::RowMajor, Order::ReversedRows, Family::Skip},
    {"reversed out large", 80, 60, 70, Order::RowMajor, Order::RowMajor, Order::ReversedRows, Family::Skip},
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class Route : public ::testing::TestWithParam<RouteCase> {};

template <class T>
void check_route(const RouteCase& c) {
    std::uint32_t seed = 17;
    for (const bool accumulate : {false, true}) {
        SCOPED_TRACE(accumulate ? "accumulate" : "overwrite");
        Matrix<T> a = operand<T>(c.m, c.k, c.a, seed++, 23);
        Matrix<T> b = operand<T>(c.k, c.n, c.b, seed++, 23);
        Matrix<T> out = operand<T>(c.m, c.n, c.out, seed++, 5);
        const std::vector<T> want = expected(a, b, out, accumulate, c.family);
        ASSERT_TRUE(route_matmul<T>(a.view(), b.view(), out.view_mut(), accumulate));
        ASSERT_TRUE(matches(out, want));
    }
}

TEST_P(Route, Float32TakesItsCase) { check_route<float>(GetParam()); }
TEST_P(Route, Float64TakesItsCase) { check_route<double>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, Route, ::testing::ValuesIn(ROUTES),
                         [](const ::testing::TestParamInfo<RouteCase>& param_info) {
                             std::string name = param_info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The factorizations' use: blocks of one row-major float64 matrix, out += a·b in place.
TEST(RouteMatmul, Float64SubViewsOfOneMatrixAccumulateInPlace) {
    for (const std::size_t n : {40, 300}) {
        const std::size_t split = n / 4;
        std::vector<double> storage(n * n);
        fill<double>(storage, 5);
        const std::vector<double> before = storage;
        auto block = [&](std::size_t r0, std::size_t c0, std::size_t rows, std::size_t cols) {
            return Layout<2>{{rows, cols}, {static_cast<std::ptrdiff_t>(n), 1}, r0 * n + c0};
        };
        const ArrayView<double, 2> l21{storage.data(), storage.size(), block(split, 0, n - split, split)};
        const ArrayView<double, 2> u12{storage.data(), storage.size(), block(0, split, split, n - split)};
        const ArrayViewMut<double, 2> a22{storage.data(), storage.size(), block(split, split, n - split, n - split)};
        ASSERT_TRUE(route_matmul<double>(l21, u12, a22, true));
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                double want = before[i * n + j];
                if (i >= split && j >= split)
                    for (std::size_t p = 0; p < split; ++p) want = std::fma(before[i * n + p], before[p * n + j], want);
                ASSERT_TRUE(same(storage[i * n + j], want)) << "n " << n << " (" << i << ", " << j << ")";
            }
    }
}

// Products from several threads at once, each large enough to use the executor and shared panels:
// every result is the single-threaded one.
TEST(RouteMatmul, ConcurrentProductsGiveTheSerialBits) {
    const std::size_t m = 300, k = 150, n = 200;
    Matrix<float> a = operand<float>(m, k, Order::RowMajor, 1, 0), b = operand<float>(k, n, Order::RowMajor, 2, 0);
    Matrix<float> zero(m, n, Order::RowMajor);
    const std::vector<float> want = expected(a, b, zero, false, Family::Fused);
    std::vector<Matrix<float>> outs(3, Matrix<float>(m, n, Order::RowMajor));
    std::vector<std::thread> threads;
    for (Matrix<float>& out : outs)
        threads.emplace_back([&] {
            for (int r = 0; r < 3; ++r) EXPECT_TRUE(route_matmul<float>(a.view(), b.view(), out.view_mut(), false));
        });
    for (std::thread& t : threads) t.join();
    for (Matrix<float>& out : outs) EXPECT_TRUE(matches(out, want));
}

// A parallel product whose packed b is too large to keep whole in the caches (over 8 MiB) packs
// and multiplies it one depth chunk at a time, the next chunk packed while the current one is
// multiplied: every element still takes its fused multiply-adds in ascending depth order across
// the chunks (the depth is not a multiple of a chunk, the columns not a multiple of a panel),
// starting from out when accumulating and from +0.0 when not. With 130 rows there are fewer row
// ranges than panel groups to pack, with 520 more; every third row of those is checked.
template <class T>
void check_depth_chunks(std::size_t m, std::size_t row_step) {
    const std::size_t k = 2000, n = 1100;
    Matrix<T> a = operand<T>(m, k, Order::RowMajor, 41, 0), b = operand<T>(k, n, Order::RowMajor, 42, 0);
    for (const bool accumulate : {false, true}) {
        SCOPED_TRACE(accumulate ? "accumulate" : "overwrite");
        Matrix<T> out = operand<T>(m, n, Order::RowMajor, 43, 5);
        Matrix<T> before = out;
        ASSERT_TRUE(route_matmul<T>(a.view(), b.view(), out.view_mut(), accumulate));
        for (std::size_t i = 0; i < m; i += row_step)
            for (std::size_t j = 0; j < n; ++j) {
                T acc = accumulate ? before.at(i, j) : T(0);
                for (std::size_t p = 0; p < k; ++p) acc = std::fma(a.at(i, p), b.at(p, j), acc);
                ASSERT_TRUE(same(out.at(i, j), acc)) << "m " << m << " (" << i << ", " << j << ")";
            }
    }
}

TEST(RouteMatmul, Float32LargePackedOperandInDepthChunks) {
    check_depth_chunks<float>(130, 1);
    check_depth_chunks<float>(520, 3);
}
TEST(RouteMatmul, Float64LargePackedOperandInDepthChunks) {
    check_depth_chunks<double>(130, 1);
    check_depth_chunks<double>(520, 3);
}

// The grid of a parallel product (column parts of whole panels × row parts of whole tiles, each
// packing its own panels of b): the thread count only decides the grid, and for every grid each
// element is the plain fused order from out (or +0.0), across depth chunks that do not divide the
// depth, with columns not a multiple of a panel. Grids with uneven parts, column splits that leave
// a remainder of panels (cut into row parts of its own) and more parts than panels or tiles (empty
// parts); the padding between rows is never written.
template <class T>
void check_grids() {
    const std::size_t m = 150, k = 1100, n = 230;
    const Matrix<T> a = operand<T>(m, k, Order::PaddedRows, 51, 7), b = operand<T>(k, n, Order::PaddedRows, 52, 0);
    for (const bool accumulate : {false, true}) {
        SCOPED_TRACE(accumulate ? "accumulate" : "overwrite");
        Matrix<T> start = operand<T>(m, n, Order::PaddedRows, 53, 5);
        Matrix<T> x = a, y = b;
        const std::vector<T> want = expected(x, y, start, accumulate, Family::Fused);
        Matrix<T> written = start;
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < n; ++j) written.at(i, j) = want[i * n + j];
        for (const matmul::ProductGrid grid :
             {matmul::ProductGrid{1, 1}, matmul::ProductGrid{2, 1}, matmul::ProductGrid{1, 2},
              matmul::ProductGrid{3, 2}, matmul::ProductGrid{2, 3}, matmul::ProductGrid{7, 1},
              matmul::ProductGrid{1, 40}, matmul::ProductGrid{12, 1}}) {
            SCOPED_TRACE(::testing::Message() << "grid " << grid.cols << " x " << grid.rows);
            Matrix<T> out = start;
            const auto p = matmul::validate_problem(a.view(), b.view(), out.view_mut());
            ASSERT_TRUE(p);
            matmul::grid_product(*p, a.storage.data(), b.storage.data(), out.storage.data(), !accumulate, grid);
            ASSERT_TRUE(matches(out, want));
            ASSERT_EQ(out.storage.size(), written.storage.size());
            for (std::size_t e = 0; e < out.storage.size(); ++e)
                ASSERT_TRUE(same(out.storage[e], written.storage[e])) << "storage element " << e;
        }
    }
}

TEST(RouteMatmul, Float32GridPartsGiveTheFusedOrderOnAnyGrid) { check_grids<float>(); }
TEST(RouteMatmul, Float64GridPartsGiveTheFusedOrderOnAnyGrid) { check_grids<double>(); }

// K = 0: the product is all +0.0 when not accumulating; accumulating leaves out alone except in
// the dot kernel, which adds the empty dot product (+0.0) and so turns -0.0 into +0.0.
TEST(RouteMatmul, EmptyDepthClearsOrKeepsTheOutput) {
    for (const auto& [a_order, b_order, family] : {std::tuple{Order::RowMajor, Order::RowMajor, Family::Fused},
                                                   std::tuple{Order::RowMajor, Order::ColumnMajor, Family::Dot}}) {
        for (const bool accumulate : {false, true}) {
            Matrix<float> a(3, 0, a_order), b(0, 4, b_order);
            Matrix<float> out(3, 4, Order::RowMajor);
            for (float& x : out.storage) x = -0.0f;
            const std::vector<float> want = expected(a, b, out, accumulate, family);
            ASSERT_TRUE(route_matmul<float>(a.view(), b.view(), out.view_mut(), accumulate));
            ASSERT_TRUE(matches(out, want));
        }
    }
    // M = 0 and N = 0: empty results.
    Matrix<float> a(0, 5, Order::RowMajor), b(5, 0, Order::RowMajor), out0(0, 0, Order::RowMajor);
    EXPECT_TRUE(route_matmul<float>(a.view(), b.view(), out0.view_mut(), false));
}

TEST(RouteMatmul, RefusalsCarryTheirTexts) {
    auto text = [](const Status& s) { return s ? std::string("ok") : s.error().display(); };
    Matrix<float> a(2, 3, Order::RowMajor), b(4, 5, Order::RowMajor), out(2, 5, Order::RowMajor);
    EXPECT_EQ(text(route_matmul<float>(a.view(), b.view(), out.view_mut(), false)),
              "Shape mismatch: lhs [2, 3], rhs [4, 5]");
    // A wrong output shape still names a and b.
    Matrix<float> b3(3, 5, Order::RowMajor), out24(2, 4, Order::RowMajor);
    EXPECT_EQ(text(route_matmul<float>(a.view(), b3.view(), out24.view_mut(), false)),
              "Shape mismatch: lhs [2, 3], rhs [3, 5]");
    // a's layout outside its storage.
    ArrayView<float, 2> short_a = a.view();
    short_a.len = 5;
    EXPECT_EQ(text(route_matmul<float>(short_a, b3.view(), out.view_mut(), false)),
              "Storage error: storage length 5 does not cover layout physical offsets 0..=5");
    // Output views that may not be written.
    ArrayViewMut<float, 2> shared = out.view_mut();
    shared.shared_window = true;
    EXPECT_EQ(text(route_matmul<float>(a.view(), b3.view(), shared, false)),
              "Storage error: matmul output must exclusively own its storage window (interleaved iterator-yielded "
              "sub-views are rejected)");
    ArrayViewMut<float, 2> aliasing = out.view_mut();
    aliasing.layout.strides = {0, 1};
    EXPECT_EQ(text(route_matmul<float>(a.view(), b3.view(), aliasing, false)),
              "Storage error: matmul output layout must be injective (no aliasing)");
    EXPECT_EQ(text(matmul_into(a.view(), b3.view(), aliasing)),
              "Storage error: matmul output layout must be injective (no aliasing)");
}

// The entry points of the matrix kernels report nothing: a call whose sizes are refused (here a
// slice one element short) leaves the output as it was; a valid one adds the product.
TEST(ScalarMatrixEntries, RefusedCallsHaveNoEffect) {
    std::vector<double> a(6, 2.0), b(6, 3.0), out(4, 1.0);
    Scalar<double>::gemm(std::span<const double>(a).first(5), b, out, 2, 2, 3);
    Scalar<double>::gemm_panel_update(a, b, std::span<double>(out).first(3), 2, 2, 3, 2);
    Scalar<double>::gemm_rank1_update(std::span<const double>(a).first(1), b, out, 2, 2, 2);
    EXPECT_EQ(out, std::vector<double>(4, 1.0));
    Scalar<double>::gemm(a, b, out, 2, 2, 3);
    EXPECT_EQ(out, std::vector<double>(4, 19.0));
    Scalar<double>::gemm_rank1_update(a, b, out, 2, 2, 2);
    EXPECT_EQ(out, std::vector<double>(4, 25.0));
}

TEST(GenericKernel, BlocksArePowersOfTwoUpTo32) {
    Matrix<float> a(8, 8, Order::RowMajor), b(8, 8, Order::RowMajor), out(8, 8, Order::RowMajor);
    const auto p = matmul::validate_problem(a.view(), b.view(), out.view_mut());
    ASSERT_TRUE(p);
    for (const std::size_t block : {0, 3, 64}) {
        try {
            matmul::matmul_generic_kernel(a.storage.data(), b.storage.data(), out.storage.data(), 0, 8, *p, block);
            ADD_FAILURE() << "block " << block << " accepted";
        } catch (const InternalStop& stop) {
            EXPECT_STREQ(stop.what(),
                         "internal error: entered unreachable code: matmul tile policy must return a power-of-two "
                         "block <= 32");
        }
    }
}

// ---- matmul_into ------------------------------------------------------------------------------

// Small integers keep every order exact, so each output layout must give the row-major values.
TEST(MatmulInto, EveryOutputLayoutGivesTheRowMajorValues) {
    const std::size_t m = 7, k = 9, n = 11;
    Matrix<float> a(m, k, Order::RowMajor), b(k, n, Order::RowMajor);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t p = 0; p < k; ++p) a.at(i, p) = float((i * 3 + p) % 7) - 3.0f;
    for (std::size_t p = 0; p < k; ++p)
        for (std::size_t j = 0; j < n; ++j) b.at(p, j) = float((p * 5 + j) % 9) - 4.0f;
    Matrix<float> reference(m, n, Order::RowMajor);
    ASSERT_TRUE(matmul_into(a.view(), b.view(), reference.view_mut()));
    for (const Order order : {Order::ColumnMajor, Order::PaddedRows, Order::ColumnStride2, Order::ReversedRows}) {
        Matrix<float> out = operand<float>(m, n, order, 3, 0);
        ASSERT_TRUE(matmul_into(a.view(), b.view(), out.view_mut()));
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < n; ++j) ASSERT_EQ(out.at(i, j), reference.at(i, j));
    }
    // The padding between a strided output's rows is left alone.
    Matrix<float> padded(m, n, Order::PaddedRows);
    for (float& x : padded.storage) x = 99.0f;
    ASSERT_TRUE(matmul_into(a.view(), b.view(), padded.view_mut()));
    EXPECT_EQ(padded.storage[0], 99.0f);
    EXPECT_EQ(padded.storage[2 + n], 99.0f);
}

// ---- batched ----------------------------------------------------------------------------------

struct Stack {
    std::vector<float> storage;
    ArrayView<float, 3> view;
    Stack(std::size_t batch, std::size_t rows, std::size_t cols, std::uint32_t seed) : storage(batch * rows * cols) {
        fill<float>(storage, seed, 31);
        view = {storage.data(), storage.size(), *row_major<3>({batch, rows, cols})};
    }
    Matrix<float> matrix(std::size_t i) const {
        const std::size_t rows = view.dim(1), cols = view.dim(2);
        Matrix<float> m(rows, cols, Order::RowMajor);
        std::copy_n(storage.begin() + static_cast<std::ptrdiff_t>(i * rows * cols), rows * cols, m.storage.begin());
        return m;
    }
};

TEST(BatchedMatmul, BroadcastsABatchExtentOfOne) {
    struct Case {
        std::size_t ba, bb;
    };
    // 1100 indices run on the executor; the others in order on the calling thread.
    for (const Case c : {Case{1, 5}, Case{3, 3}, Case{4, 1}, Case{1100, 1}, Case{1, 1}}) {
        const std::size_t m = 5, k = 6, n = 7;
        const Stack a(c.ba, m, k, 1), b(c.bb, k, n, 2);
        auto r = batched_matmul(a.view, b.view);
        ASSERT_TRUE(r);
        const std::size_t batch = std::max(c.ba, c.bb);
        ASSERT_EQ(r->shape(), (std::array<std::size_t, 3>{batch, m, n}));
        for (std::size_t i = 0; i < batch; ++i) {
            Matrix<float> ai = a.matrix(c.ba == 1 ? 0 : i), bi = b.matrix(c.bb == 1 ? 0 : i);
            Matrix<float> oi(m, n, Order::RowMajor);
            const std::vector<float> want = expected(ai, bi, oi, false, Family::Fused);
            for (std::size_t e = 0; e < m * n; ++e)
                ASSERT_TRUE(same(r->storage[i * m * n + e], want[e])) << "index " << i << " element " << e;
        }
    }
}

// Each index takes the route its own product would: with m = 1 the rows of a are also
// column-major, so every index runs the outer-product kernel, which skips the zeros of a.
TEST(BatchedMatmul, EachIndexTakesTheRouteOfItsProduct) {
    for (const std::size_t batch : {3, 1100}) {
        Stack a(batch, 1, 4, 1), b(1, 4, 5, 2);
        for (std::size_t i = 0; i < batch; ++i) a.storage[i * 4 + 1] = 0.0f;
        for (std::size_t j = 0; j < 5; ++j) b.storage[1 * 5 + j] = std::numeric_limits<float>::infinity();
        auto r = batched_matmul(a.view, b.view);
        ASSERT_TRUE(r);
        for (std::size_t i = 0; i < batch; ++i) {
            Matrix<float> ai = a.matrix(i), bi = b.matrix(0), oi(1, 5, Order::RowMajor);
            const std::vector<float> want = expected(ai, bi, oi, false, Family::Skip);
            for (std::size_t e = 0; e < 5; ++e) ASSERT_TRUE(same(r->storage[i * 5 + e], want[e])) << i << " " << e;
        }
    }
}

TEST(BatchedMatmul, RefusalsCarryTheirTexts) {
    auto text = [](const Result<Array<float, 3>>& r) { return r ? std::string("ok") : r.error().display(); };
    EXPECT_EQ(text(batched_matmul(Stack(2, 4, 3, 1).view, Stack(3, 3, 5, 2).view)),
              "Shape mismatch: lhs [2, 4, 3], rhs [3, 3, 5]");
    // A batch of 0 against 1: the result's batch is 1, which 0 does not broadcast to.
    EXPECT_EQ(text(batched_matmul(Stack(0, 4, 3, 1).view, Stack(1, 3, 5, 2).view)),
              "Shape mismatch: lhs [0, 4, 3], rhs [1, 3, 5]");
    auto empty = batched_matmul(Stack(0, 4, 3, 1).view, Stack(0, 3, 5, 2).view);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->shape(), (std::array<std::size_t, 3>{0, 4, 5}));
    // Inner extents that disagree fail in the first product, serial or parallel.
    for (const std::size_t batch : {3, 1100})
        EXPECT_EQ(text(batched_matmul(Stack(batch, 4, 3, 1).view, Stack(1, 2, 5, 2).view)),
                  "Shape mismatch: lhs [4, 3], rhs [2, 5]");
    // A result too large to count.
    const ArrayView<float, 3> huge_a{nullptr, 0,
                                     Layout<3>{{std::size_t{1} << 40, std::size_t{1} << 20, 0}, {0, 0, 1}, 0}};
    const ArrayView<float, 3> huge_b{nullptr, 0, Layout<3>{{1, 0, std::size_t{1} << 20}, {0, 0, 1}, 0}};
    EXPECT_EQ(text(batched_matmul(huge_a, huge_b)), "Arithmetic overflow in layout calculations: layout shape product");
}

}  // namespace
}  // namespace ruva

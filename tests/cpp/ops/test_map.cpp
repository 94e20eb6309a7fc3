// binary_map over every path (contiguous, rows, tiles; sequential and split over the executor) on
// views NumPy admission never produces, against a plain per-element loop.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ruva/ops/map.hpp"

namespace ruva {
namespace {

// Gives the expected value for one element. Operands and result are float, so the test can demand
// exact equality with what binary_map_tuned wrote. The return after the switch is reached only by
// a value outside the four named operations.
float reference(BinaryOp op, float x, float y) {
    switch (op) {
        case BinaryOp::Add: return x + y;
        case BinaryOp::Sub: return x - y;
        case BinaryOp::Mul: return x * y;
        case BinaryOp::Div: return x / y;
    }
    return 0;
}

// The fixed seed repeats the same data on every run. The range 0.5 to 2 keeps divisors away from
// zero and bounds the results: sums, products and quotients lie between 0.25 and 4, differences
// between -1.5 and 1.5. The -7 fill used below relies on that.
std::vector<float> random_floats(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(0.5f, 2.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(gen);
    return v;
}

// One row of the path table. Each layout reads as shape, strides, offset, counted in elements;
// `l3` and `line` go straight to binary_map_tuned to steer the choice of path, and `what` only
// labels failures.
struct MapCase {
    const char* what;
    Layout<2> out, a, b;
    std::size_t l3, line;
};

TEST(BinaryMapTest, EveryPathMatchesPerElementLoop) {
    // Different seeds keep the operands distinct, so swapped operands show up in Sub and Div.
    // 40000 elements cover the furthest offset in the table: the 300x70 row-major output ends at
    // 299·70 + 69 = 20999.
    const std::vector<float> sa = random_floats(40000, 1), sb = random_floats(40000, 2);
    // Negative strides need an offset that keeps the lowest position at zero. In "reversed
    // operands", `a` starts at 1199, and its last element (29, 39) lands on 1199 - 29·40 - 39 = 0.
    // A new case must keep its offsets inside the 40000 elements and give `a` the shape of `out`,
    // because the check below broadcasts only `b`.
    const MapCase cases[] = {
        {"contiguous, sequential", {{60, 70}, {70, 1}, 0}, {{60, 70}, {70, 1}, 0}, {{60, 70}, {70, 1}, 0}, 1 << 30, 64},
        {"contiguous, split in chunks",
         {{60, 170}, {170, 1}, 0},
         {{60, 170}, {170, 1}, 0},
         {{60, 170}, {170, 1}, 0},
         1000,
         64},
        {"contiguous with offsets, sequential",
         {{60, 70}, {70, 1}, 5},
         {{60, 70}, {70, 1}, 900},
         {{60, 70}, {70, 1}, 7},
         1 << 30,
         64},
        {"contiguous with offsets, split",
         {{60, 170}, {170, 1}, 3},
         {{60, 170}, {170, 1}, 11},
         {{60, 170}, {170, 1}, 0},
         1000,
         64},
        {"one row with a wide row stride",
         {{1, 500}, {9999, 1}, 0},
         {{1, 500}, {0, 1}, 2},
         {{1, 500}, {500, 1}, 1},
         1000,
         64},
        {"column-major whole windows",
         {{60, 70}, {1, 60}, 0},
         {{60, 70}, {1, 60}, 0},
         {{60, 70}, {1, 60}, 0},
         1000,
         64},
        {"row broadcast, rows, sequential",
         {{60, 70}, {70, 1}, 0},
         {{60, 70}, {70, 1}, 0},
         {{1, 70}, {70, 1}, 0},
         1 << 30,
         64},
        {"row broadcast, rows, split",
         {{300, 70}, {70, 1}, 0},
         {{300, 70}, {70, 1}, 0},
         {{1, 70}, {70, 1}, 0},
         1000,
         64},
        {"column broadcast, split", {{300, 70}, {70, 1}, 0}, {{300, 70}, {70, 1}, 0}, {{300, 1}, {1, 1}, 0}, 1000, 64},
        {"transposed a, tiles, sequential",
         {{70, 60}, {60, 1}, 0},
         {{70, 60}, {1, 70}, 0},
         {{1, 60}, {60, 1}, 0},
         1 << 30,
         64},
        {"transposed a, tiles, split",
         {{150, 90}, {90, 1}, 0},
         {{150, 90}, {1, 150}, 0},
         {{150, 90}, {90, 1}, 0},
         1000,
         64},
        {"transposed output, tiles", {{50, 40}, {1, 50}, 0}, {{50, 40}, {40, 1}, 0}, {{50, 1}, {1, 1}, 7}, 1 << 30, 64},
        {"reversed operands",
         {{30, 40}, {40, 1}, 0},
         {{30, 40}, {-40, -1}, 1199},
         {{1, 40}, {40, -1}, 39},
         1 << 30,
         64},
        {"stepped a, line 0 (rows only)",
         {{30, 40}, {40, 1}, 0},
         {{30, 40}, {200, 5}, 0},
         {{30, 40}, {40, 1}, 0},
         100,
         0},
        {"line of 2 bytes: tile edge 1",
         {{20, 30}, {30, 1}, 0},
         {{20, 30}, {1, 20}, 0},
         {{20, 30}, {30, 1}, 0},
         1 << 30,
         2},
        {"single element broadcast", {{33, 17}, {17, 1}, 0}, {{33, 17}, {17, 1}, 0}, {{1, 1}, {1, 1}, 5}, 100, 64},
    };
    for (BinaryOp op : {BinaryOp::Add, BinaryOp::Sub, BinaryOp::Mul, BinaryOp::Div}) {
        for (const auto& c : cases) {
            // A fresh buffer for each case and operation, filled with a value that no result can
            // equal, so an untouched cell is recognizable.
            std::vector<float> out(40000, -7.0f);
            ArrayViewMut<float, 2> vo{out.data(), out.size(), c.out};
            ArrayView<float, 2> va{sa.data(), sa.size(), c.a};
            ArrayView<float, 2> vb{sb.data(), sb.size(), c.b};
            ASSERT_TRUE(binary_map_tuned(op, vo, va, vb, c.l3, c.line)) << c.what;
            const auto rows = c.out.shape[0], cols = c.out.shape[1];
            std::vector<bool> written(out.size(), false);
            for (std::size_t i = 0; i < rows; ++i)
                for (std::size_t j = 0; j < cols; ++j) {
                    // An extent of 1 in `b` pins that index to 0, which is broadcasting spelled
                    // out by hand. In "single element broadcast" all 33·17 outputs read b(0, 0),
                    // at offset 5.
                    const std::size_t bi = c.b.shape[0] == 1 ? 0 : i, bj = c.b.shape[1] == 1 ? 0 : j;
                    const float want = reference(op, va.at(i, j), vb.at(bi, bj));
                    // The position is worked out from the layout in signed arithmetic, as strides
                    // are signed. For "transposed output, tiles", element (2, 3) sits at 0 + 2·1 +
                    // 3·50 = 152.
                    const auto po = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(c.out.offset) +
                                                             static_cast<std::ptrdiff_t>(i) * c.out.strides[0] +
                                                             static_cast<std::ptrdiff_t>(j) * c.out.strides[1]);
                    written[po] = true;
                    ASSERT_EQ(out[po], want) << c.what << " at " << i << "," << j;
                }
            // Cells outside the output layout must still hold the fill. With offset 5 and 60·70
            // elements the output occupies 5..4204, so both 0..4 and everything from 4205 on are
            // checked.
            for (std::size_t p = 0; p < out.size(); ++p) {
                if (!written[p]) {
                    ASSERT_EQ(out[p], -7.0f) << c.what << ": wrote outside the output at " << p;
                }
            }
        }
    }
}

TEST(BinaryMapTest, Refusals) {
    std::vector<float> s(100, 1.0f);
    ArrayView<float, 2> a{s.data(), 100, {{2, 3}, {3, 1}, 0}};
    // Three rows fit neither the output's 2 nor the broadcast extent 1.
    ArrayView<float, 2> b33{s.data(), 100, {{3, 3}, {3, 1}, 0}};
    std::vector<float> o(6);
    ArrayViewMut<float, 2> out{o.data(), 6, {{2, 3}, {3, 1}, 0}};
    EXPECT_EQ(binary_map(BinaryOp::Add, out, a, b33).error().display(),
              "Incompatible broadcast: from [3, 3] to [2, 3]");

    ArrayView<float, 2> row{s.data(), 100, {{1, 3}, {3, 1}, 0}};
    // A row stride of 0 puts (0, j) and (1, j) on the same cell.
    ArrayViewMut<float, 2> aliased{o.data(), 6, {{2, 3}, {0, 1}, 0}};
    ArrayView<float, 2> a_like{s.data(), 100, {{2, 3}, {3, 1}, 0}};
    EXPECT_EQ(binary_map(BinaryOp::Add, aliased, a_like, row).error().display(),
              "Storage error: binary map output layout must be injective (no aliasing)");
    // The layout is the injective one of `out`; only the trailing flag differs, so the refusal
    // comes from the flag.
    ArrayViewMut<float, 2> shared{o.data(), 6, {{2, 3}, {3, 1}, 0}, true};
    EXPECT_EQ(binary_map(BinaryOp::Add, shared, a_like, row).error().display(),
              "Storage error: binary map output must exclusively own its storage window (interleaved "
              "iterator-yielded sub-views are rejected)");
    // The last element lies at 1·3 + 2 = 5, past a declared length of 4, although the vector
    // behind it is longer.
    ArrayView<float, 2> outside{s.data(), 4, {{2, 3}, {3, 1}, 0}};
    EXPECT_EQ(binary_map(BinaryOp::Add, out, outside, row).error().display(),
              "Storage error: storage length 4 does not cover layout physical offsets 0..=5");
    // Equal row-major shapes take a shortcut that must not skip the storage checks.
    ArrayView<float, 2> same{s.data(), 100, {{2, 3}, {3, 1}, 0}};
    // Misses by one: 95 + 1·3 + 2 = 100, while the last valid index is 99.
    ArrayView<float, 2> short_window{s.data(), 100, {{2, 3}, {3, 1}, 95}};
    EXPECT_EQ(binary_map(BinaryOp::Add, out, same, short_window).error().display(),
              "Storage error: storage length 100 does not cover layout physical offsets 95..=100");
    // Both inputs are in range here, so the refusal must come from checking the output's storage.
    ArrayViewMut<float, 2> short_out{o.data(), 5, {{2, 3}, {3, 1}, 0}};
    EXPECT_EQ(binary_map(BinaryOp::Add, short_out, same, same).error().display(),
              "Storage error: storage length 5 does not cover layout physical offsets 0..=5");
}

// A zero extent means no element, whatever the other extent: every path returns at once instead
// of walking the 2^40 empty rows of such a view (NumPy gives empty arrays zero strides).
TEST(BinaryMapTest, ZeroExtentReturnsAtOnceWhateverTheOtherExtent) {
    constexpr std::size_t huge = std::size_t{1} << 40;
    // Gives the views a real address, but they declare length 0, so no element may be read or
    // written.
    float cell = 0.0f;
    const struct {
        const char* what;
        Layout<2> out, a, b;
    } cases[] = {
        {"zero strides", {{huge, 0}, {0, 1}, 0}, {{huge, 0}, {0, 0}, 0}, {{huge, 0}, {0, 0}, 0}},
        {"broadcast row", {{huge, 0}, {0, 1}, 0}, {{huge, 0}, {0, 0}, 0}, {{1, 0}, {0, 0}, 0}},
        {"tiles (a column stride of a cache line)",
         {{huge, 0}, {0, 1}, 0},
         {{huge, 0}, {0, 64}, 0},
         {{1, 0}, {0, 0}, 0}},
        {"no rows, huge columns", {{0, huge}, {0, 1}, 0}, {{0, huge}, {0, 0}, 0}, {{0, huge}, {0, 0}, 0}},
    };
    // Each layout runs with a threshold at both extremes, 0 and 2^30, so the early return cannot
    // depend on that value.
    for (const auto& c : cases)
        for (const std::size_t threshold : {std::size_t{0}, std::size_t{1} << 30}) {
            // A row stride of 0 is accepted here, unlike in the aliasing refusal above: without
            // elements no two can share a cell.
            const ArrayViewMut<float, 2> out{&cell, 0, c.out, false};
            EXPECT_TRUE(binary_map_tuned(BinaryOp::Mul, out, {&cell, 0, c.a}, {&cell, 0, c.b}, threshold, 64))
                << c.what;
        }
}

// The single row of `y` serves both rows of `x`: 1 - 10 = -9 in the first, 4 - 10 = -6 in the
// second. Sub also fixes the operand order.
TEST(BinaryMapTest, ElementwiseBuildsOutputOfAsShape) {
    std::vector<float> x{1, 2, 3, 4, 5, 6}, y{10, 20, 30};
    auto r = elementwise(BinaryOp::Sub, ArrayView<float, 2>{x.data(), 6, {{2, 3}, {3, 1}, 0}},
                         ArrayView<float, 2>{y.data(), 3, {{1, 3}, {3, 1}, 0}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->shape(), (std::array<std::size_t, 2>{2, 3}));
    // Reads the storage directly, so the result must lie row-major and without gaps from its first
    // element.
    EXPECT_EQ(std::vector<float>(r->storage.data(), r->storage.data() + 6),
              (std::vector<float>{-9, -18, -27, -6, -15, -24}));
}

}  // namespace
}  // namespace ruva

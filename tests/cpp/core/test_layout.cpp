/*
 * Checks the arithmetic that turns shapes, strides and a base offset into storage positions:
 * building row-major strides, bounding a layout against its storage, locating an index,
 * broadcasting, and classifying layouts as injective or contiguous. Layouts are built unchecked by
 * dyn(), so invalid ones can reach the function under test. Failures are compared by their full
 * text, which shows not only that an overflow was caught but at which step. Several inputs are
 * therefore sized so that the earlier steps still fit and just the named one fails.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ruva/core/layout.hpp"

namespace ruva {
namespace {

constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max();
constexpr std::ptrdiff_t kMaxSigned = std::numeric_limits<std::ptrdiff_t>::max();

DynLayout dyn(std::vector<std::size_t> shape, std::vector<std::ptrdiff_t> strides, std::size_t offset = 0) {
    return DynLayout{std::move(shape), std::move(strides), offset};
}

// Folds success and failure into one string, so a table row can state either outcome; "ok" stands
// for success and the value itself is dropped.
std::string error_text(const Status& s) { return s ? "ok" : s.error().display(); }
template <class T>
std::string error_text(const Result<T>& r) {
    return r ? "ok" : r.error().display();
}

TEST(LayoutTest, RowMajorStrides) {
    struct Case {
        std::vector<std::size_t> shape;
        std::vector<std::ptrdiff_t> strides;
    };
    // Each stride is the product of the extents after it, and a zero extent is multiplied in like
    // any other: {2, 0, 3} gives 1, then 3, then 0 * 3 = 0.
    const Case cases[] = {
        {{3, 0}, {0, 1}}, {{0, 3}, {3, 1}}, {{}, {}}, {{2, 3, 4}, {12, 4, 1}}, {{2, 0, 3}, {0, 3, 1}},
    };
    for (const auto& c : cases) {
        auto l = row_major_dyn(c.shape);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->strides, c.strides);
        EXPECT_EQ(l->offset, 0u);
    }
    // The empty product is 1: a rank-0 layout holds one element.
    EXPECT_EQ(*shape_product(std::vector<std::size_t>{}), 1u);
    EXPECT_EQ(error_text(row_major_dyn(std::vector<std::size_t>{kMaxSize / 2 + 2})),
              "Arithmetic overflow in layout calculations: C-contiguous dimension conversion");
    // The strides themselves would fit: 1, 4 and 2^33. The running product also takes in the first
    // extent, and 2^33 * 2^31 = 2^64 overflows.
    EXPECT_EQ(error_text(row_major_dyn(std::vector<std::size_t>{1u << 31, 1u << 31, 4})),
              "Arithmetic overflow in layout calculations: C-contiguous stride multiplication");
    EXPECT_EQ(error_text(shape_product(std::vector<std::size_t>{1ull << 40, 1ull << 40})),
              "Arithmetic overflow in layout calculations: layout shape product");
}

TEST(LayoutTest, ValidateAgainstStorage) {
    struct Case {
        DynLayout layout;
        std::size_t len;
        const char* text;
    };
    // For {2, 3} with strides {3, 1} the highest position is 1*3 + 2*1 = 5, so length 6 passes and
    // 5 fails. In the maximum accumulation row, with 64-bit sizes, each axis adds 2^62, which
    // fits, but the sum 2^63 is one too large. The minimum row uses +2 rather than +1 because two
    // times -2^62 is exactly the lowest signed value and would still fit. The last row touches one
    // position, yet its element count of 2^80 is rejected.
    const Case cases[] = {
        {dyn({0, 3}, {3, 1}), 0, "ok"},
        {dyn({2, 3}, {3, 1}), 6, "ok"},
        {dyn({2, 3}, {3, 1}), 5, "Storage error: storage length 5 does not cover layout physical offsets 0..=5"},
        {dyn({4}, {-1}), 4, "Storage error: layout accesses negative physical offset -3"},
        {dyn({4}, {-1}, 3), 4, "ok"},
        {dyn({3}, {1}, static_cast<std::size_t>(kMaxSigned) + 1), 10,
         "Arithmetic overflow in layout calculations: layout base offset conversion"},
        {dyn({3}, {kMaxSigned}), 10,
         "Arithmetic overflow in layout calculations: layout dimension bound multiplication"},
        {dyn({2, 2}, {kMaxSigned / 2 + 1, kMaxSigned / 2 + 1}), 10,
         "Arithmetic overflow in layout calculations: layout maximum offset accumulation"},
        {dyn({2, 2}, {-(kMaxSigned / 2 + 2), -(kMaxSigned / 2 + 2)}), 10,
         "Arithmetic overflow in layout calculations: layout minimum offset accumulation"},
        {dyn({1ull << 40, 1ull << 40}, {0, 0}), 10, "Arithmetic overflow in layout calculations: layout shape product"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(validate_against_storage(c.layout.ref(), c.len)), c.text);
}

TEST(LayoutTest, IndexToOffset) {
    const DynLayout l = dyn({2, 2}, {2, 1});
    EXPECT_EQ(*index_to_offset(l.ref(), std::vector<std::size_t>{1, 1}), 3u);
    EXPECT_EQ(error_text(index_to_offset(l.ref(), std::vector<std::size_t>{2, 0})),
              "Index out of bounds: index [2, 0], shape [2, 2]");
    // An index of the wrong rank is reported as out of bounds too, not as a separate error.
    EXPECT_EQ(error_text(index_to_offset(l.ref(), std::vector<std::size_t>{1})),
              "Index out of bounds: index [1], shape [2, 2]");
    // 1 + 2 * -1 = -1: the index is within the shape, but the position lies before the storage.
    const DynLayout rev = dyn({3}, {-1}, 1);
    EXPECT_EQ(error_text(index_to_offset(rev.ref(), std::vector<std::size_t>{2})),
              "Storage error: layout index accesses negative physical offset -1");
    const DynLayout big = dyn({3}, {kMaxSigned});
    EXPECT_EQ(error_text(index_to_offset(big.ref(), std::vector<std::size_t>{2})),
              "Arithmetic overflow in layout calculations: layout offset multiplication");
    // The product 1 * kMaxSigned fits; adding it to the base offset 1 is what overflows.
    const DynLayout acc = dyn({2, 2}, {kMaxSigned, 1}, 1);
    EXPECT_EQ(error_text(index_to_offset(acc.ref(), std::vector<std::size_t>{1, 0})),
              "Arithmetic overflow in layout calculations: layout offset accumulation");
    EXPECT_EQ(error_text(check_position(7, 7)), "Storage error: physical offset 7 exceeds backing slice length 7");
}

TEST(LayoutTest, BroadcastStrides) {
    // The caller sizes the output to the target rank; the next calls overwrite it.
    std::vector<std::ptrdiff_t> out(2);
    // Shapes align at their last axes, so the added leading axis gets stride 0 and the 3-element
    // axis keeps its 5.
    ASSERT_TRUE(broadcast_strides(std::vector<std::size_t>{3}, std::vector<std::ptrdiff_t>{5},
                                  std::vector<std::size_t>{2, 3}, out));
    EXPECT_EQ(out, (std::vector<std::ptrdiff_t>{0, 5}));
    // Stretching an extent of 1 to 4 replaces its stride 7 with 0, so all four rows read the same
    // elements.
    ASSERT_TRUE(broadcast_strides(std::vector<std::size_t>{1, 3}, std::vector<std::ptrdiff_t>{7, 1},
                                  std::vector<std::size_t>{4, 3}, out));
    EXPECT_EQ(out, (std::vector<std::ptrdiff_t>{0, 1}));
    EXPECT_EQ(error_text(broadcast_strides(std::vector<std::size_t>{2, 3}, std::vector<std::ptrdiff_t>{3, 1},
                                           std::vector<std::size_t>{1, 3}, out)),
              "Incompatible broadcast: from [2, 3] to [1, 3]");
    // Dropping an axis is refused even though the trailing extents agree.
    std::vector<std::ptrdiff_t> one(1);
    EXPECT_EQ(error_text(broadcast_strides(std::vector<std::size_t>{2, 3}, std::vector<std::ptrdiff_t>{3, 1},
                                           std::vector<std::size_t>{3}, one)),
              "Incompatible broadcast: from [2, 3] to [3]");
}

TEST(LayoutTest, Injectivity) {
    struct Case {
        DynLayout layout;
        bool injective;
    };
    // Injective means no two indices share a position. Strides {1, 1} fail because (0, 1) and (1,
    // 0) both land on 1. A layout without elements passes whatever its strides, as there is no
    // pair to collide.
    const Case cases[] = {
        {dyn({2, 3}, {3, 1}), true},
        {dyn({3, 2}, {1, 3}), true},
        {dyn({4}, {-1}, 3), true},
        {dyn({2, 2}, {1, 1}), false},
        {dyn({3}, {0}), false},
        {dyn({2, 3}, {2, 1}), false},  // (0, 2) and (1, 0) share position 2: found by the search
        {dyn({2, 3}, {3, -1}, 2), true},
        {dyn({2, 2}, {3, 2}), true},  // equal-magnitude free but overlapping spans: 0,2,3,5
        {dyn({1, 5}, {0, 1}), true},  // extent-1 axis with stride 0 is harmless
        {dyn({0, 5}, {0, 0}), true},
        {dyn({2, 2, 2}, {4, 2, 1}), true},
        {dyn({2, 2, 2}, {2, 2, 1}), false},
    };
    for (const auto& c : cases) {
        auto r = is_injective(c.layout.ref());
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.injective) << format_shape(c.layout.shape);
    }
}

// The fast test and the search must agree with brute force on every small layout.
TEST(LayoutTest, InjectivityMatchesBruteForce) {
    for (std::size_t e0 = 1; e0 <= 3; ++e0)
        for (std::size_t e1 = 1; e1 <= 4; ++e1)
            for (std::ptrdiff_t s0 = -5; s0 <= 5; ++s0)
                for (std::ptrdiff_t s1 = -5; s1 <= 5; ++s1) {
                    // The offset shifts all positions alike and cannot create or remove a
                    // collision, so the brute-force sum below leaves it out.
                    const DynLayout l = dyn({e0, e1}, {s0, s1}, 20);
                    std::vector<std::ptrdiff_t> seen;
                    bool brute = true;
                    for (std::size_t i = 0; i < e0; ++i)
                        for (std::size_t j = 0; j < e1; ++j) {
                            const std::ptrdiff_t p =
                                static_cast<std::ptrdiff_t>(i) * s0 + static_cast<std::ptrdiff_t>(j) * s1;
                            // Compares with every earlier position; one match makes the result
                            // false for good.
                            for (auto q : seen) brute = brute && q != p;
                            seen.push_back(p);
                        }
                    auto r = is_injective(l.ref());
                    ASSERT_TRUE(r);
                    EXPECT_EQ(*r, brute) << e0 << "x" << e1 << " strides " << s0 << "," << s1;
                }
}

TEST(LayoutTest, Contiguity) {
    EXPECT_TRUE(is_f_contiguous(dyn({2, 2}, {1, 2}).ref()));
    EXPECT_FALSE(is_c_contiguous(dyn({2, 2}, {1, 2}).ref()));
    // An axis of extent 1 is never stepped along, so its stride 7 is ignored and the layout counts
    // as contiguous in both orders.
    EXPECT_TRUE(is_c_contiguous(dyn({1, 5}, {7, 1}).ref()));
    EXPECT_TRUE(is_f_contiguous(dyn({1, 5}, {7, 1}).ref()));
    // Rows of 3 placed 4 apart leave a gap. The reversed axis on the next line has no gap, but its
    // negative stride still rules it out.
    EXPECT_FALSE(is_c_contiguous(dyn({2, 3}, {4, 1}).ref()));
    EXPECT_FALSE(is_c_contiguous(dyn({3}, {-1}, 2).ref()));
}

TEST(LayoutTest, FixedRankConversion) {
    auto ok = to_fixed<2>(dyn({2, 3}, {3, 1}, 4));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->offset, 4u);
    // A rank that differs from the requested one is an error; the layout is not padded with an
    // extra axis.
    EXPECT_EQ(error_text(to_fixed<3>(dyn({2, 3}, {3, 1}))),
              "Storage error: rank-checked strides failed fixed-length conversion");
}

}  // namespace
}  // namespace ruva

// sum_all and dot over every traversal: whole windows, unit-stride lanes of either sign, and
// irregular lanes folded element by element, each against a reference fold written in the
// prescribed order.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ruva/ops/reduction.hpp"
#include "ruva/ops/scalar.hpp"

namespace ruva {
namespace {

// Normal values mix signs and sizes, so folding in another order tends to show in the last bits.
std::vector<float> random_floats(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> dist;
    std::vector<float> v(n);
    for (float& x : v) x = dist(gen);
    return v;
}

// Stricter than ==: it tells +0.0 from -0.0, and it accepts a NaN with the same bits.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Reference fold of a 2-D view: a lane with stride +1 or -1 is one sum_slice over its storage
// range and the total becomes S + total; any other lane adds x0 + total, then total + x(k).
float reference_sum(const ArrayView<float, 2>& v) {
    float total = 0.0f;
    // Marks that nothing has been folded yet. The initial 0.0f must not be added, because 0.0 +
    // -0.0 is +0.0 and would lose the sign of a leading -0.0.
    bool first = true;
    const auto rows = v.dim(0), cols = v.dim(1);
    const std::ptrdiff_t s1 = v.layout.strides[1];
    for (std::size_t i = 0; i < rows; ++i) {
        const std::ptrdiff_t start =
            static_cast<std::ptrdiff_t>(v.layout.offset) + static_cast<std::ptrdiff_t>(i) * v.layout.strides[0];
        if (s1 == 1 || s1 == -1) {
            // sum_slice reads upward in memory, so a reversed lane is summed from its lowest
            // address. With start 39 and 40 columns, lo is at 39 - 39 = 0.
            const float* lo = v.data + (s1 == 1 ? start : start - static_cast<std::ptrdiff_t>(cols - 1));
            const float s = Scalar<float>::sum_slice({lo, cols});
            total = first ? s : s + total;
            first = false;
            continue;
        }
        for (std::size_t k = 0; k < cols; ++k) {
            const float x = v.data[start + static_cast<std::ptrdiff_t>(k) * s1];
            // An irregular lane has no subtotal of its own: its elements join the running total
            // one by one, unlike the branch above, which finishes the lane before adding it.
            total = k == 0 ? (first ? x : x + total) : total + x;
            first = false;
        }
    }
    return total;
}

TEST(SumAllTest, TraversalsMatchReferenceFold) {
    const std::vector<float> storage = random_floats(4096, 7);
    struct Case {
        const char* what;
        Layout<2> layout;
    };
    // The last two cases visit the same 30 elements, but lane stride 1 takes the sum_slice branch
    // of the reference and stride 3 the element branch. The reversed rows start at 15*40 = 600,
    // the first element of the last stored row.
    const Case cases[] = {
        {"row-major", {{16, 40}, {40, 1}, 0}},
        {"column-major (one storage-order slice)", {{16, 40}, {1, 16}, 0}},
        {"padded rows", {{16, 40}, {45, 1}, 3}},
        {"reversed lanes", {{16, 40}, {45, -1}, 39}},
        {"reversed rows", {{16, 40}, {-40, 1}, 600}},
        {"stepped lanes", {{16, 40}, {90, 2}, 0}},
        {"column walk of a row-major buffer", {{40, 16}, {1, 40}, 0}},
        {"single column", {{30, 1}, {7, 1}, 0}},
        {"single stepped element lanes", {{30, 1}, {7, 3}, 0}},
    };
    for (const auto& c : cases) {
        ArrayView<float, 2> v{storage.data(), storage.size(), c.layout};
        auto got = sum_all<2>(v);
        ASSERT_TRUE(got) << c.what;
        // A view that fills its window without gaps is summed as one slice in storage order, even
        // when that differs from its logical order. The column-major case would therefore not fit
        // the lane by lane reference.
        const bool whole = is_c_contiguous(v.ref()) || is_f_contiguous(v.ref());
        const float want =
            whole ? Scalar<float>::sum_slice({storage.data() + c.layout.offset, c.layout.shape[0] * c.layout.shape[1]})
                  : reference_sum(v);
        EXPECT_TRUE(same_bits(*got, want)) << c.what << ": " << *got << " vs " << want;
    }
}

TEST(SumAllTest, EdgeCases) {
    std::vector<float> ones(17, 1.0f);
    EXPECT_EQ(*sum_all<1>(ArrayView<float, 1>{ones.data(), 17, {{17}, {1}, 0}}), 17.0f);
    // No rows means no elements, so even a storage length of 0 is accepted and the sum is 0.
    EXPECT_EQ(*sum_all<2>(ArrayView<float, 2>{ones.data(), 0, {{0, 5}, {5, 1}, 0}}), 0.0f);
    std::vector<float> negzero(8, -0.0f);
    const float z = *sum_all<2>(ArrayView<float, 2>{negzero.data(), 8, {{2, 4}, {4, 1}, 0}});
    // A contiguous window of negative zeros sums to +0.0, although -0.0 + -0.0 alone would stay
    // negative. The next check shows the opposite sign for an irregular lane.
    EXPECT_FALSE(std::signbit(z));
    // an irregular lane starts from its very first element alone, not from +0.0
    const float z1 = *sum_all<2>(ArrayView<float, 2>{negzero.data(), 8, {{1, 2}, {4, 3}, 0}});
    EXPECT_TRUE(std::signbit(z1));
    // Two rows of three need offsets up to 5, so a length of 5 is one short.
    auto bad = sum_all<2>(ArrayView<float, 2>{ones.data(), 5, {{2, 3}, {3, 1}, 0}});
    EXPECT_EQ(bad.error().display(), "Storage error: storage length 5 does not cover layout physical offsets 0..=5");
}

TEST(SumAllTest, HigherRanksMatchRank2OfSameData) {
    const std::vector<float> data = random_floats(2 * 3 * 4 * 5, 3);
    // The three layouts cover the same 120 elements without gaps, in the same order. Splitting 6
    // into 2 by 3, 20 into 4 by 5, or adding extents of 1 must not change a bit.
    const float r2 = *sum_all<2>(ArrayView<float, 2>{data.data(), data.size(), {{6, 20}, {20, 1}, 0}});
    const float r4 = *sum_all<4>(ArrayView<float, 4>{data.data(), data.size(), {{2, 3, 4, 5}, {60, 20, 5, 1}, 0}});
    const float r6 =
        *sum_all<6>(ArrayView<float, 6>{data.data(), data.size(), {{1, 2, 1, 3, 4, 5}, {120, 60, 60, 20, 5, 1}, 0}});
    EXPECT_TRUE(same_bits(r2, r4));
    EXPECT_TRUE(same_bits(r2, r6));
}

TEST(DotTest, ContiguousStridedAndMismatch) {
    const std::vector<float> a = random_floats(300, 1), b = random_floats(300, 2);
    ArrayView<float, 1> va{a.data(), 300, {{100}, {1}, 0}};
    // Offset 100 makes sure that dot honours the offset of its second operand.
    ArrayView<float, 1> vb{b.data(), 300, {{100}, {1}, 100}};
    EXPECT_TRUE(same_bits(*dot(va, vb), Scalar<float>::dot_slice({a.data(), 100}, {b.data() + 100, 100})));

    ArrayView<float, 1> stepped{a.data(), 300, {{100}, {3}, 0}};
    float s = 0.0f;
    // The stepped operand must match a plain left-to-right fold from 0.0f: a[0]*b[100], then
    // a[3]*b[101], up to a[297]*b[199].
    for (std::size_t i = 0; i < 100; ++i) {
        const float p = a[3 * i] * b[100 + i];
        s = s + p;
    }
    EXPECT_TRUE(same_bits(*dot(stepped, vb), s));

    ArrayView<float, 1> short_b{b.data(), 300, {{4}, {1}, 0}};
    ArrayView<float, 1> three{a.data(), 300, {{3}, {1}, 0}};
    EXPECT_EQ(dot(three, short_b).error().display(), "Shape mismatch: lhs [3], rhs [4]");
    // Both lengths are 4 here, so the shapes agree and the storage check decides: 3*5 = 15 lies
    // beyond 10 elements.
    ArrayView<float, 1> outside{a.data(), 10, {{4}, {5}, 0}};
    EXPECT_EQ(dot(outside, short_b).error().display(),
              "Storage error: storage length 10 does not cover layout physical offsets 0..=15");
}

}  // namespace
}  // namespace ruva

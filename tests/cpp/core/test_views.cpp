/*
 * Checks strided array views through hand-computed storage offsets: how iterators walk them, how
 * axes are swapped, how copies are laid out and which output views are refused. A Layout holds a
 * shape, strides and a start offset, so element (i, j) lives at offset + i * stride0 + j *
 * stride1. The copy tests compare element values or buffer addresses, the latter to tell a moved
 * buffer from a new one. Failing calls are compared by their full error text, so rewording a
 * message breaks these tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "ruva/core/iter.hpp"
#include "ruva/core/transform.hpp"

namespace ruva {
namespace {

// Drains an iterator from one end and returns the distance of each yielded pointer from v.data.
// The loop ends at the first null, so an empty view gives an empty vector. Distances count from
// the buffer start, not from the view's first element.
template <class T, std::size_t N>
std::vector<std::ptrdiff_t> positions(const ArrayView<T, N>& v, bool reverse = false) {
    std::vector<std::ptrdiff_t> out;
    ElementIter<T, N> it(v);
    while (const T* p = reverse ? it.next_back() : it.next()) out.push_back(p - v.data);
    return out;
}

TEST(IterTest, LogicalOrderForwardAndBack) {
    std::vector<float> storage(6);
    // Element (i, j) sits at i + 2 * j, so row 0 is 0, 2, 4 and row 1 is 1, 3, 5: the walk has to
    // follow the indices, not memory.
    ArrayView<float, 2> transposed{storage.data(), 6, Layout<2>{{2, 3}, {1, 2}, 0}};
    EXPECT_EQ(positions(transposed), (std::vector<std::ptrdiff_t>{0, 2, 4, 1, 3, 5}));
    EXPECT_EQ(positions(transposed, true), (std::vector<std::ptrdiff_t>{5, 3, 1, 4, 2, 0}));

    // A negative stride needs the start offset 2: index 2 then lands on 2 - 2 = 0, still inside
    // the buffer.
    ArrayView<float, 1> reversed{storage.data(), 3, Layout<1>{{3}, {-1}, 2}};
    EXPECT_EQ(positions(reversed), (std::vector<std::ptrdiff_t>{2, 1, 0}));
    EXPECT_EQ(positions(reversed, true), (std::vector<std::ptrdiff_t>{0, 1, 2}));

    ArrayView<float, 2> dense{storage.data(), 6, Layout<2>{{2, 3}, {3, 1}, 0}};
    EXPECT_EQ(positions(dense, true), (std::vector<std::ptrdiff_t>{5, 4, 3, 2, 1, 0}));

    // A single zero extent makes the view empty even though the buffer holds six elements.
    ArrayView<float, 2> empty{storage.data(), 6, Layout<2>{{0, 3}, {3, 1}, 0}};
    EXPECT_TRUE(positions(empty).empty());
}

TEST(IterTest, FrontAndBackMeetWithoutOverlap) {
    std::vector<double> storage(24);
    // Offsets i + 8 * j + 2 * k reach 1 + 16 + 6 = 23 and hit each of the 24 slots once.
    ArrayView<double, 3> v{storage.data(), 24, Layout<3>{{2, 3, 4}, {1, 8, 2}, 0}};
    ElementIter<double, 3> it(v);
    std::vector<std::ptrdiff_t> seen;
    for (bool front = true;; front = !front) {
        const double* p = front ? it.next() : it.next_back();
        // The first null from either end stops the loop. An end that gave up early would leave
        // seen too short, and ends that crossed would leave duplicates in it; sorting keeps both
        // visible.
        if (p == nullptr) break;
        seen.push_back(p - storage.data());
    }
    std::sort(seen.begin(), seen.end());
    std::vector<std::ptrdiff_t> all;
    for (std::size_t i = 0; i < 2; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t k = 0; k < 4; ++k) all.push_back(static_cast<std::ptrdiff_t>(i + 8 * j + 2 * k));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(seen, all);
}

TEST(ViewsTest, PermuteAxes) {
    const Layout<2> l{{2, 3}, {3, 1}, 0};
    auto swapped = permute_axes(l, 1, 0);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(swapped->shape, (std::array<std::size_t, 2>{3, 2}));
    EXPECT_EQ(swapped->strides, (std::array<std::ptrdiff_t, 2>{1, 3}));
    EXPECT_EQ(permute_axes(l, 0, 0).error().display(), "Storage error: Duplicate axis 0 in transposition");
    EXPECT_EQ(permute_axes(l, 2, 0).error().display(), "Storage error: Axis 2 out of range for transposition");
    EXPECT_EQ(permute_axes(l, 0, 5).error().display(), "Storage error: Axis 5 out of range for transposition");
}

TEST(ViewsTest, FromShapeVecAndZeros) {
    auto bad = Array<float, 2>::from_shape_vec({2, 3}, Buffer<float>::zeroed(5));
    EXPECT_EQ(bad.error().display(), "Storage error: Vector length 5 does not match layout size 6");
    auto z = Array<double, 2>::zeros({2, 3});
    ASSERT_TRUE(z);
    // Negative zero also equals 0.0, so the sign bit is checked separately.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(z->storage[i] == 0.0 && !std::signbit(z->storage[i]));
    auto empty = Array<double, 2>::zeros({0, 4});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->storage.size(), 0u);
}

// Transposed copies against the definition, over shapes that hit full tiles, clipped edge tiles,
// the single-column copy and empty inputs, from both dense and strided sources.
TEST(ViewsTest, TransposedCopyMatchesDefinition) {
    const std::pair<std::size_t, std::size_t> shapes[] = {{1, 5}, {5, 1}, {33, 70}, {70, 33}, {32, 32},
                                                          {0, 4}, {4, 0}, {65, 1},  {1, 1},   {97, 64}};
    for (auto [r, c] : shapes) {
        for (bool strided : {false, true}) {
            const std::size_t ld = strided ? c + 3 : c;  // padded rows
            // At least one element is allocated, since data() of an empty vector may be null.
            std::vector<double> storage(std::max<std::size_t>(r * ld, 1));
            // Distinct values starting at 1 expose both a misplaced element and one left at zero.
            std::iota(storage.begin(), storage.end(), 1.0);
            ArrayView<double, 2> v{storage.data(), storage.size(),
                                   Layout<2>{{r, c}, {static_cast<std::ptrdiff_t>(ld), 1}, 0}};
            if (r == 0 || c == 0) v.len = 0;
            auto t = transposed_copy(v);
            ASSERT_TRUE(t);
            EXPECT_EQ(t->shape(), (std::array<std::size_t, 2>{c, r}));
            // The result is packed with rows of length r, so source element (i, j) is expected at
            // j * r + i.
            for (std::size_t i = 0; i < r; ++i)
                for (std::size_t j = 0; j < c; ++j) ASSERT_EQ(t->storage[j * r + i], storage[i * ld + j]);
        }
    }
}

TEST(ViewsTest, ToDenseAndRowMajorVec) {
    std::vector<float> storage{1, 2, 3, 4, 5, 6};
    ArrayView<float, 2> t{storage.data(), 6, Layout<2>{{3, 2}, {1, 3}, 0}};
    Buffer<float> d = to_dense(t);
    EXPECT_EQ(std::vector<float>(d.data(), d.data() + 6), (std::vector<float>{1, 4, 2, 5, 3, 6}));

    auto a = Array<float, 2>::from_shape_vec({2, 3}, Buffer<float>::copy_of(storage));
    ASSERT_TRUE(a);
    const float* original = a->storage.data();
    // Only the layout changes here; the buffer keeps its order 1 to 6, which no longer matches the
    // logical order.
    a->layout = *permute_axes(a->layout, 1, 0);
    Buffer<float> moved = into_row_major_vec(std::move(*a));
    EXPECT_NE(moved.data(), original);  // permuted: copied in logical order
    EXPECT_EQ(std::vector<float>(moved.data(), moved.data() + 6), (std::vector<float>{1, 4, 2, 5, 3, 6}));

    auto b = Array<float, 2>::from_shape_vec({2, 3}, Buffer<float>::copy_of(storage));
    const float* kept = b->storage.data();
    EXPECT_EQ(into_row_major_vec(std::move(*b)).data(), kept);  // already row-major: no copy
}

TEST(ViewsTest, EnsureExclusiveOutput) {
    std::vector<float> storage(6);
    ArrayViewMut<float, 2> ok{storage.data(), 6, Layout<2>{{2, 3}, {3, 1}, 0}};
    EXPECT_TRUE(ensure_exclusive_output("binary map", ok));
    // Stride 0 on the first axis puts both rows on offsets 0, 1 and 2.
    ArrayViewMut<float, 2> aliased{storage.data(), 6, Layout<2>{{2, 3}, {0, 1}, 0}};
    EXPECT_EQ(ensure_exclusive_output("binary map", aliased).error().display(),
              "Storage error: binary map output layout must be injective (no aliasing)");
    // The layout equals that of the accepted view, so the trailing flag alone causes the refusal.
    ArrayViewMut<float, 2> shared{storage.data(), 6, Layout<2>{{2, 3}, {3, 1}, 0}, true};
    EXPECT_EQ(ensure_exclusive_output("matmul", shared).error().display(),
              "Storage error: matmul output must exclusively own its storage window (interleaved "
              "iterator-yielded sub-views are rejected)");
    // The last element is at 1 * 3 + 2 * 1 = 5, which needs six elements, but the view has five.
    ArrayViewMut<float, 2> outside{storage.data(), 5, Layout<2>{{2, 3}, {3, 1}, 0}};
    EXPECT_EQ(ensure_exclusive_output("binary map", outside).error().display(),
              "Storage error: storage length 5 does not cover layout physical offsets 0..=5");
    // Here the shared view raises an exception instead of returning an error value.
    EXPECT_THROW(as_slice(shared), InternalStop);
}

}  // namespace
}  // namespace ruva

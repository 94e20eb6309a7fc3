// Owned storage: small buffers from the heap, large ones from mappings that are cached and reused
// after release.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/allocation_failure.hpp"
#include "platform/large_buffer.hpp"
#include "ruva/core/buffer.hpp"

namespace ruva {
namespace {

TEST(BufferTest, LargeZeroedBufferIsZeroEvenWhenItsMappingIsReused) {
    platform::drain_large_cache();
    const std::size_t n = kLargeBufferBytes / sizeof(double) + 123;
    const double* first_address;
    {
        Buffer<double> dirty = Buffer<double>::uninitialized(n);
        ASSERT_TRUE(dirty.is_large());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(dirty.data()) % platform::kLargeBufferAlignment, 0u);
        for (std::size_t i = 0; i < n; ++i) dirty[i] = -1.5;
        first_address = dirty.data();
    }
    EXPECT_EQ(platform::large_cache_entries(), 1u);
    Buffer<double> zeroed = Buffer<double>::zeroed(n);
    EXPECT_EQ(zeroed.data(), first_address);  // the cached mapping came back
    EXPECT_EQ(platform::large_cache_entries(), 0u);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(zeroed[i], 0.0) << i;
}

TEST(BufferTest, CacheIsBoundedAndSizeMatched) {
    platform::drain_large_cache();
    const std::size_t bytes = std::size_t{16} << 20;
    std::vector<void*> held;
    for (std::size_t i = 0; i < platform::kLargeCacheEntries + 3; ++i) held.push_back(platform::map_large(bytes).data);
    for (void* p : held) platform::unmap_large(p);
    EXPECT_EQ(platform::large_cache_entries(), platform::kLargeCacheEntries);
    // A request more than twice smaller than every cached mapping gets a fresh one.
    const platform::LargeMapping small = platform::map_large(bytes / 4);
    EXPECT_TRUE(small.fresh);
    platform::unmap_large(small.data);
    const platform::LargeMapping same = platform::map_large(bytes - 64);
    EXPECT_FALSE(same.fresh);
    platform::unmap_large(same.data);
    platform::drain_large_cache();
    EXPECT_EQ(platform::large_cache_entries(), 0u);
}

// Storage that cannot be had is a failure the caller reports (MemoryError from Python), naming
// the size; it used to end the process.
TEST(BufferTest, StorageThatCannotBeHadThrowsAllocationFailureWithItsSize) {
    const struct {
        std::size_t count;
        const char* text;
    } cases[] = {
        {std::size_t{1} << 59, "memory allocation of 4611686018427387904 bytes failed"},  // no such mapping
        {std::size_t{1} << 60, "memory allocation of 9223372036854775808 bytes failed"},  // beyond any object
        {std::size_t{1} << 62, "memory allocation of 4611686018427387904 elements of 8 bytes failed"},
    };
    for (const auto& c : cases)
        for (const bool zero : {true, false}) {
            try {
                const Buffer<double> b =
                    zero ? Buffer<double>::zeroed(c.count) : Buffer<double>::uninitialized(c.count);
                ADD_FAILURE() << c.count << ": allocated " << b.size();
            } catch (const platform::AllocationFailure& failure) {
                EXPECT_STREQ(failure.what(), c.text);
            }
        }
}

TEST(BufferTest, ReleaseHandsOverTheMatchingFreeFunction) {
    Buffer<float> small = Buffer<float>::zeroed(16);
    ReleasedBuffer r = small.release();
    EXPECT_EQ(small.data(), nullptr);
    EXPECT_EQ(r.bytes, 64u);
    r.free(r.data);
    Buffer<float> large = Buffer<float>::zeroed(kLargeBufferBytes / sizeof(float));
    ReleasedBuffer q = large.release();
    EXPECT_EQ(q.free, &platform::unmap_large);
    q.free(q.data);
}

}  // namespace
}  // namespace ruva

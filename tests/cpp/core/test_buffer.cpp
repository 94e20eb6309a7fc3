// Owned storage: small buffers from the heap, large ones from mappings that are cached and reused
// after release.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/allocation_failure.hpp"
#include "platform/large_buffer.hpp"
#include "ruva/core/buffer.hpp"

namespace ruva {
namespace {

// Dirties a large buffer with -1.5, lets the inner scope return its mapping to the cache, then
// asks for zeros of the same length. Draining first keeps mappings left by earlier tests from
// upsetting the entry counts or the address check.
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
    // The address check matters as much as the zeros: with a new mapping, the loop below could
    // pass on pages the system had already zeroed, and prove nothing about clearing reused memory.
    Buffer<double> zeroed = Buffer<double>::zeroed(n);
    EXPECT_EQ(zeroed.data(), first_address);  // the cached mapping came back
    EXPECT_EQ(platform::large_cache_entries(), 0u);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(zeroed[i], 0.0) << i;
}

TEST(BufferTest, CacheIsBoundedAndSizeMatched) {
    platform::drain_large_cache();
    const std::size_t bytes = std::size_t{16} << 20;
    std::vector<void*> held;
    // All mappings are held before the first is released, so no request can reuse another; the
    // releases then offer three more than the cache may keep.
    for (std::size_t i = 0; i < platform::kLargeCacheEntries + 3; ++i) held.push_back(platform::map_large(bytes).data);
    for (void* p : held) platform::unmap_large(p);
    EXPECT_EQ(platform::large_cache_entries(), platform::kLargeCacheEntries);
    // A request more than twice smaller than every cached mapping gets a fresh one.
    const platform::LargeMapping small = platform::map_large(bytes / 4);
    EXPECT_TRUE(small.fresh);
    platform::unmap_large(small.data);
    // 64 bytes less than a cached 16 MiB mapping still fits it closely, so reuse is expected.
    const platform::LargeMapping same = platform::map_large(bytes - 64);
    EXPECT_FALSE(same.fresh);
    platform::unmap_large(same.data);
    platform::drain_large_cache();
    EXPECT_EQ(platform::large_cache_entries(), 0u);
}

struct MappedRange {
    std::uintptr_t start = 0, end = 0;
    bool huge_page_advised = false;  // "hg" among the kernel's flags of the range
};

// The kernel's record of the mapping that holds `address` (/proc/self/smaps).
MappedRange mapped_range_of(const void* address) {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    MappedRange found;
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start, end;
        char dash;
        std::istringstream head(line);
        if (line.find(' ') > line.find('-') && (head >> std::hex >> start >> dash >> end) && dash == '-') {
            if (inside) break;
            inside = start <= a && a < end;
            if (inside) found = {start, end, false};
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            found.huge_page_advised = (line + " ").find(" hg ") != std::string::npos;
        }
    }
    return found;
}

// Fresh large results start on a 2 MiB boundary and are advised for huge pages: with 4 KiB pages,
// the first touch of a result of tens of megabytes faults once per 4 KiB and costs as much as the
// computation that fills it. The last, partial huge page is mapped whole only when that wastes at
// most an eighth of the data; otherwise the mapping ends at the data's last small page.
TEST(BufferTest, FreshLargeMappingsAreHugePageAlignedAdvisedAndEndWithTheirData) {
    constexpr std::size_t MiB = std::size_t{1} << 20;
    const struct {
        std::size_t bytes;
        std::size_t advised;  // bytes from the data pointer in the advised range
        std::size_t mapped;   // bytes from the data pointer to the end of the mapping
    } cases[] = {
        {16000000, 16 * MiB, 16 * MiB},             // 2000x2000 float32: the tail taken whole
        {4 * MiB + 4096, 4 * MiB, 4 * MiB + 4096},  // a whole huge page would waste nearly a third
        {4 * MiB, 4 * MiB, 4 * MiB},                // exactly two huge pages
        {15 * MiB + 1, 16 * MiB, 16 * MiB},
    };
    for (const auto& c : cases) {
        platform::drain_large_cache();
        const platform::LargeMapping m = platform::map_large(c.bytes);
        ASSERT_NE(m.data, nullptr);
        EXPECT_TRUE(m.fresh);
        const std::uintptr_t data = reinterpret_cast<std::uintptr_t>(m.data);
        EXPECT_EQ(data % (2 * MiB), 0u) << c.bytes;
        const MappedRange advised = mapped_range_of(m.data);
        EXPECT_TRUE(advised.huge_page_advised) << c.bytes;
        EXPECT_EQ(advised.start, data) << c.bytes;
        EXPECT_EQ(advised.end, data + c.advised) << c.bytes;
        // The header page below the data is not advised, and neither is a small-page tail.
        EXPECT_FALSE(mapped_range_of(static_cast<char*>(m.data) - 1).huge_page_advised) << c.bytes;
        const MappedRange last = mapped_range_of(static_cast<char*>(m.data) + c.mapped - 1);
        EXPECT_EQ(last.end, data + c.mapped) << c.bytes;
        EXPECT_EQ(last.huge_page_advised, c.advised == c.mapped) << c.bytes;
        std::memset(m.data, 0x5a, c.bytes);  // every requested byte is writable
        platform::unmap_large(m.data);
    }
    platform::drain_large_cache();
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
    // Exactly the threshold size must already count as large.
    Buffer<float> large = Buffer<float>::zeroed(kLargeBufferBytes / sizeof(float));
    ReleasedBuffer q = large.release();
    EXPECT_EQ(q.free, &platform::unmap_large);
    q.free(q.data);
}

}  // namespace
}  // namespace ruva

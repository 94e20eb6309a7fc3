// Large array buffers in sanitizer builds (meson option system_heap): plain system-heap blocks,
// no cache, so AddressSanitizer tracks every buffer (a read past the end of a mapping's last page
// or of a cached mapping would go unseen). Contents of a new block are undefined (`fresh` false).
#include <cstdlib>

#include "platform/large_buffer.hpp"

namespace platform {

LargeMapping map_large(std::size_t bytes) noexcept {
    const std::size_t rounded = (bytes + kLargeBufferAlignment - 1) & ~(kLargeBufferAlignment - 1);
    if (rounded < bytes) return {nullptr, false};
    return {std::aligned_alloc(kLargeBufferAlignment, rounded == 0 ? kLargeBufferAlignment : rounded), false};
}

void unmap_large(void* data) noexcept { std::free(data); }

void drain_large_cache() noexcept {}

std::size_t large_cache_entries() noexcept { return 0; }

}  // namespace platform

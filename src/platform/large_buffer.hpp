// Zero-filled memory for large array buffers: a private anonymous mapping whose data range starts
// on a 2 MiB boundary and is advised for transparent huge pages, so a large result costs one fault
// per 2 MiB instead of one per 4 KiB. The mapping length lives in a header just below the data,
// outside the advised range, so the data pointer alone is enough to release it.
#pragma once

#include <cstddef>

namespace platform {

inline constexpr std::size_t kLargeBufferAlignment = std::size_t{2} << 20;

// nullptr when the kernel refuses the mapping.
void* map_large_zeroed(std::size_t bytes) noexcept;
// Releases a mapping made by map_large_zeroed; null is ignored.
void unmap_large(void* data) noexcept;

}  // namespace platform

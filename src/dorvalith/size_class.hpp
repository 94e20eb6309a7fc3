// The 52 small size classes, in five geometric bands:
//   classes  0-7   16 ... 128     step 16
//   classes  8-19  160 ... 512    step 32
//   classes 20-31  640 ... 2048   step 128
//   classes 32-43  2560 ... 8192  step 512
//   classes 44-51  9216 ... 16384 step 1024
// Blocks lie at page start + i * block size in 64 KiB-aligned pages, so a block is aligned to every
// power of two that divides its block size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dorvalith {

inline constexpr std::size_t SIZE_CLASS_COUNT = 52;
inline constexpr std::size_t MAX_SMALL_SIZE = 16384;
inline constexpr std::size_t SMALL_PAGE_BYTES = 65536;

namespace detail {

constexpr std::array<std::uint32_t, SIZE_CLASS_COUNT> make_block_sizes() {
    std::array<std::uint32_t, SIZE_CLASS_COUNT> sizes{};
    struct Band {
        std::uint32_t first, count, step;
    };
    constexpr Band bands[] = {{16, 8, 16}, {160, 12, 32}, {640, 12, 128}, {2560, 12, 512}, {9216, 8, 1024}};
    std::size_t c = 0;
    for (const Band& band : bands) {
        for (std::uint32_t i = 0; i < band.count; ++i) sizes[c++] = band.first + i * band.step;
    }
    return sizes;
}

inline constexpr std::array<std::uint32_t, SIZE_CLASS_COUNT> BLOCK_SIZES = make_block_sizes();

// Indexed by (size + 15) / 16: the smallest class whose block holds `size` bytes.
constexpr std::array<std::uint8_t, MAX_SMALL_SIZE / 16 + 1> make_class_table() {
    std::array<std::uint8_t, MAX_SMALL_SIZE / 16 + 1> table{};
    std::size_t c = 0;
    for (std::size_t index = 0; index < table.size(); ++index) {
        while (BLOCK_SIZES[c] < index * 16) ++c;
        table[index] = static_cast<std::uint8_t>(c);
    }
    return table;
}

inline constexpr auto CLASS_TABLE = make_class_table();

constexpr std::array<std::uint32_t, SIZE_CLASS_COUNT> make_blocks_per_page() {
    std::array<std::uint32_t, SIZE_CLASS_COUNT> counts{};
    for (std::size_t c = 0; c < SIZE_CLASS_COUNT; ++c) counts[c] = SMALL_PAGE_BYTES / BLOCK_SIZES[c];
    return counts;
}

inline constexpr std::array<std::uint32_t, SIZE_CLASS_COUNT> BLOCKS_PER_PAGE = make_blocks_per_page();

}  // namespace detail

// Requires size <= MAX_SMALL_SIZE; size 0 maps to class 0.
constexpr std::size_t size_class_of(std::size_t size) noexcept { return detail::CLASS_TABLE[(size + 15) / 16]; }
constexpr std::uint32_t block_size_of(std::size_t size_class) noexcept { return detail::BLOCK_SIZES[size_class]; }
constexpr std::uint32_t blocks_per_page(std::size_t size_class) noexcept { return detail::BLOCKS_PER_PAGE[size_class]; }

// Routing of a request: the small class serving (size, align), or -1 for the huge path.
// Small when align <= 16 and size <= 16384, or when align > 16 and R, the smallest multiple of
// align at least max(size, align), is <= 16384 and R's class block size is a multiple of align.
// The alignment must be a power of two (checked by the caller).
constexpr int small_class_for(std::size_t size, std::size_t align) noexcept {
    if (align <= 16) return size <= MAX_SMALL_SIZE ? static_cast<int>(size_class_of(size)) : -1;
    std::size_t at_least = size > align ? size : align;
    if (at_least > MAX_SMALL_SIZE) return -1;
    std::size_t rounded = (at_least + align - 1) & ~(align - 1);
    if (rounded > MAX_SMALL_SIZE) return -1;
    std::size_t c = size_class_of(rounded);
    return block_size_of(c) % align == 0 ? static_cast<int>(c) : -1;
}

}  // namespace dorvalith

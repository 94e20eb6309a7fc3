// Householder reflectors applied to matrix rows, float64: `reflect_rows` replaces every row r of a
// row-major matrix by r·H₀·H₁·…, reflector after reflector in order:
//
//   t = dot(r[s..len), v[s..len)),   r[s..len) ← r[s..len) + (−(t·τ))·v[s..len)
//
// where the dot is summed in exactly the order of the dot kernel of the same form and the update
// is one fused multiply-add per entry (the axpy kernel's arithmetic). So the result is bit for bit
// that of calling the dot and axpy kernels once per row and reflector; the kernel only saves those
// calls, works on several rows at once, sharing the loads of v and running the rows' sums side by
// side, and makes one reflector's update where the next one's dot reads the entries.
//
// Three forms, each in its own translation unit with its own flags: 512-bit (AVX-512F), 256-bit
// (AVX2 with FMA) and portable, each following the dot order of its own form; callers reach them
// through the dispatch table (kernels.hpp, `ElementKernels<double>::reflect_rows`).
//
// Sizes are checked before anything is read or written (reflect_rows_fit): a refused call changes
// nothing. Each reflector's v must hold `len` entries (only [s, len) is read) and must not overlap
// the rows.
#pragma once

#include <cstddef>
#include <expected>
#include <span>

namespace sabrik {

struct RowReflector {
    const double* v;    // len entries; entries before `start` are not read
    double tau;         // H = I − τ·v·vᵀ
    std::size_t start;  // s ≤ len: where the dot and the update begin
};

enum class ReflectError : int { SizesRefused = 1 };
using ReflectStatus = std::expected<void, ReflectError>;

// Whether the call may touch `data`: len ≤ stride; (rows−1)·stride + len does not overflow and
// fits in data when rows > 0; every start ≤ len.
inline bool reflect_rows_fit(std::span<const RowReflector> reflectors, std::size_t data_len, std::size_t rows,
                             std::size_t stride, std::size_t len) noexcept {
    if (len > stride) return false;
    if (rows > 0) {
        std::size_t last = 0, end = 0;
        if (__builtin_mul_overflow(rows - 1, stride, &last) || __builtin_add_overflow(last, len, &end)) return false;
        if (end > data_len) return false;
    }
    for (const RowReflector& h : reflectors)
        if (h.start > len) return false;
    return true;
}

}  // namespace sabrik

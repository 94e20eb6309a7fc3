// The streamed Kronecker row, out = x ⊗ y: one output row of a Kronecker product written with
// non-temporal stores. The output is written once and not read back soon, so pulling its lines
// into the caches first (the read-for-ownership of ordinary stores) would double the traffic.
//
// Only whole 64-byte lines are streamed; the elements before the first line boundary and after
// the last whole line take ordinary stores. A line that receives both kinds of store is very slow
// to retire (per-block streaming with 16-byte stores, where blocks of odd length share lines,
// measured 10 to 100 times slower than ordinary stores), so lines are filled across block
// boundaries: a line inside one block is one vector product per pair, a line that spans blocks
// is gathered element by element into an aligned line buffer first. Either way each element is
// the single product y[l]·x[j], or +0.0 for a zero factor.
//
// One body serves every form: the 16-byte stores of the x86-64 baseline combine into whole-line
// writes as 32- or 64-byte stores do, and the kernel is bound by memory bandwidth (512-bit
// streaming measured no faster).
#include <emmintrin.h>

#include <cstdint>

#include "sabrik/forms.hpp"

namespace sabrik {

namespace portable {

namespace {

constexpr std::size_t LINE = 8;  // float64 elements per 64-byte line

// The output position being written: block j, whose factor is f, and position l inside it.
// Factors are read only for blocks that exist.
struct KronCursor {
    const double* x;
    std::ptrdiff_t x_stride;
    std::size_t count;
    const double* y;
    std::size_t n;
    std::size_t j = 0;
    std::size_t l = 0;
    double f = x[0];

    double value() const { return f == 0.0 ? 0.0 : y[l] * f; }

    void advance(std::size_t by) {
        l += by;
        if (l == n) {
            l = 0;
            if (++j < count) f = x[static_cast<std::ptrdiff_t>(j) * x_stride];
        }
    }
};

}  // namespace

void stream_kron(const double* x, std::ptrdiff_t x_stride, std::size_t count, const double* y, std::size_t n,
                 double* out) {
    const std::size_t total = count * n;
    if (total == 0) return;
    KronCursor c{x, x_stride, count, y, n};
    // Elements up to the first 64-byte boundary (out is 8-byte aligned).
    std::size_t head = static_cast<std::size_t>((std::uintptr_t{0} - reinterpret_cast<std::uintptr_t>(out)) / 8 % LINE);
    if (head > total) head = total;
    std::size_t q = 0;
    for (; q < head; ++q, c.advance(1)) out[q] = c.value();
    alignas(64) double line[LINE];
    for (; q + LINE <= total; q += LINE) {
        if (c.l + LINE <= n) {
            const double* yl = y + c.l;
            if (c.f == 0.0) {
                for (std::size_t k = 0; k < LINE; k += 2) _mm_stream_pd(out + q + k, _mm_setzero_pd());
            } else {
                const __m128d vf = _mm_set1_pd(c.f);
                for (std::size_t k = 0; k < LINE; k += 2)
                    _mm_stream_pd(out + q + k, _mm_mul_pd(_mm_loadu_pd(yl + k), vf));
            }
            c.advance(LINE);
        } else {
            for (std::size_t k = 0; k < LINE; ++k, c.advance(1)) line[k] = c.value();
            for (std::size_t k = 0; k < LINE; k += 2) _mm_stream_pd(out + q + k, _mm_load_pd(line + k));
        }
    }
    for (; q < total; ++q, c.advance(1)) out[q] = c.value();
}

}  // namespace portable

void stream_fence() noexcept { _mm_sfence(); }

}  // namespace sabrik

// The finiteness check of a block of doubles, written once on 8-lane vectors and compiled into
// every form with that form's flags (lu_steps_{avx512,avx2,portable}.cpp): an entry is an infinity
// or a NaN exactly when its exponent bits are all set, so the check is a bit test per lane, and
// every form gives the same answer. The LU road checks its working copy with it before any
// elimination, and the inverse its factors (a scan of x·0.0 sums took about as long as the
// forward substitutions at n = 16).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The 8-lane vectors are passed by reference only and never cross a call boundary (see
// chain_body.hpp), so GCC's note on their calling convention does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace sabrik::all_finite_detail {

namespace {

constexpr std::size_t LANES = 8;
typedef std::uint64_t Bits __attribute__((vector_size(LANES * sizeof(std::uint64_t))));
constexpr std::uint64_t EXPONENT = 0x7ff0000000000000ULL;

inline bool all_finite(const double* x, std::size_t len) noexcept {
    const Bits exponent = Bits{} + EXPONENT;
    Bits seen{};  // lanes that met an entry with every exponent bit set
    std::size_t k = 0;
    for (; k + 4 * LANES <= len; k += 4 * LANES) {
        Bits v[4];
        std::memcpy(v, x + k, sizeof v);
        for (std::size_t q = 0; q < 4; ++q) seen |= (Bits)((v[q] & exponent) == exponent);
    }
    for (; k + LANES <= len; k += LANES) {
        Bits v;
        std::memcpy(&v, x + k, sizeof v);
        seen |= (Bits)((v & exponent) == exponent);
    }
    std::uint64_t any = 0;
    for (std::size_t l = 0; l < LANES; ++l) any |= seen[l];
    for (; k < len; ++k) {
        std::uint64_t b;
        std::memcpy(&b, x + k, sizeof b);
        any |= (b & EXPONENT) == EXPONENT;
    }
    return any == 0;
}

}  // namespace

}  // namespace sabrik::all_finite_detail

#pragma GCC diagnostic pop

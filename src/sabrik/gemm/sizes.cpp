// The size checks of the matrix kernels: every form refuses exactly the calls refused here, before
// it reads or writes anything.
#include "sabrik/gemm/gemm.hpp"

namespace sabrik {

namespace {

std::unexpected<GemmError> refuse(GemmError e) { return std::unexpected<GemmError>(e); }

// Elements an output of `rows` rows of `n` columns, rows `stride` apart, spans: (rows-1)·stride + n.
bool strided_extent(std::size_t rows, std::size_t stride, std::size_t n, std::size_t& extent) {
    // With rows = 0, rows - 1 would wrap to the largest size_t, so an empty output is settled here
    // as spanning nothing.
    if (rows == 0) {
        extent = 0;
        return true;
    }
    std::size_t span;
    // The last row needs only its n elements, not a whole stride: 3 rows of 4 columns, 10 apart,
    // span 2·10 + 4 = 24. When this returns false, extent must not be used.
    return !__builtin_mul_overflow(rows - 1, stride, &span) && !__builtin_add_overflow(span, n, &extent);
}

}  // namespace

GemmStatus check_gemm_sizes(std::size_t a_len, std::size_t b_len, std::size_t out_len, std::size_t m, std::size_t n,
                            std::size_t k) noexcept {
    std::size_t mk, kn, mn;
    // A wrapped product could come out small and pass the length tests below, so overflow is ruled
    // out before any length is compared.
    if (__builtin_mul_overflow(m, k, &mk) || __builtin_mul_overflow(k, n, &kn) || __builtin_mul_overflow(m, n, &mn))
        return refuse(GemmError::SizeOverflow);
    if (a_len < mk || b_len < kn || out_len < mn) return refuse(GemmError::SliceTooShort);
    return {};
}

GemmStatus check_panel_update_sizes(std::size_t panel_len, std::size_t b_len, std::size_t out_len, std::size_t stride,
                                    std::size_t rows, std::size_t kc, std::size_t n) noexcept {
    std::size_t rk, kn, extent;
    if (__builtin_mul_overflow(rows, kc, &rk) || __builtin_mul_overflow(kc, n, &kn) ||
        !strided_extent(rows, stride, n, extent))
        return refuse(GemmError::SizeOverflow);
    if (panel_len < rk || b_len < kn) return refuse(GemmError::SliceTooShort);
    // Rows closer together than n would overlap in the output; the test applies even when rows =
    // 0. Short operands are reported ahead of it, a short output after it.
    if (stride < n) return refuse(GemmError::StrideTooSmall);
    if (out_len < extent) return refuse(GemmError::SliceTooShort);
    return {};
}

GemmStatus check_rank1_update_sizes(std::size_t x_len, std::size_t y_len, std::size_t out_len, std::size_t stride,
                                    std::size_t rows, std::size_t n) noexcept {
    std::size_t extent;
    // This also assigns extent, which the last length test reads, so it has to run first.
    if (!strided_extent(rows, stride, n, extent)) return refuse(GemmError::SizeOverflow);
    if (x_len < rows || y_len < n) return refuse(GemmError::SliceTooShort);
    if (stride < n) return refuse(GemmError::StrideTooSmall);
    if (out_len < extent) return refuse(GemmError::SliceTooShort);
    return {};
}

}  // namespace sabrik

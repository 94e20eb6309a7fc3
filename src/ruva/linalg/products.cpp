#include "ruva/linalg/products.hpp"

#include <emmintrin.h>

#include <cstdint>

#include "ruva/core/transform.hpp"

namespace ruva::linalg {

namespace {

// b as a dense row-major buffer: one block copy for a row-major window, else element by element.
Result<Buffer<double>> dense_copy_checked(const ArrayView<double, 2>& b) {
    const std::size_t rb = b.dim(0), cb = b.dim(1), count = rb * cb;
    if (count == 0) return Buffer<double>();
    if (is_c_contiguous(b.ref()) && range_inside(b.layout.offset, count, b.len))
        return Buffer<double>::copy_of({b.data + b.layout.offset, count});
    Buffer<double> out = Buffer<double>::uninitialized(count);
    for (std::size_t m = 0; m < rb; ++m)
        for (std::size_t l = 0; l < cb; ++l) {
            const std::size_t idx[2] = {m, l};
            RUVA_TRY_ASSIGN(const std::size_t pos, index_to_offset(b.ref(), idx));
            RUVA_TRY(check_position(pos, b.len));
            out[m * cb + l] = b.data[pos];
        }
    return out;
}

// One block row: oblock[l] = brow[l]·x for l < n, or +0.0 when x is a zero of either sign.
// Large outputs are written with non-temporal stores: every element is written exactly once and
// never read back here, so pulling the lines into the caches first would double the traffic.
// The values are the same single products either way.
inline void write_block_row(const double* brow, double x, double* oblock, std::size_t n, bool stream) {
    const bool zero = x == 0.0;
    std::size_t l = 0;
    if (stream) {
        if ((reinterpret_cast<std::uintptr_t>(oblock) & 15) != 0 && n != 0) {
            oblock[0] = zero ? 0.0 : brow[0] * x;
            l = 1;
        }
        if (zero) {
            const __m128d z = _mm_setzero_pd();
            for (; l + 2 <= n; l += 2) _mm_stream_pd(oblock + l, z);
        } else {
            const __m128d vx = _mm_set1_pd(x);
            for (; l + 2 <= n; l += 2) _mm_stream_pd(oblock + l, _mm_mul_pd(_mm_loadu_pd(brow + l), vx));
        }
    }
    if (zero)
        for (; l < n; ++l) oblock[l] = 0.0;
    else
        for (; l < n; ++l) oblock[l] = brow[l] * x;
}

}  // namespace

Result<Array<double, 2>> kron(const ArrayView<double, 2>& a, const ArrayView<double, 2>& b) {
    RUVA_TRY(validate_against_storage(a.ref(), a.len));
    RUVA_TRY(validate_against_storage(b.ref(), b.len));
    const std::size_t ra = a.dim(0), ca = a.dim(1), rb = b.dim(0), cb = b.dim(1);
    std::size_t rows, cols, count;
    if (__builtin_mul_overflow(ra, rb, &rows)) return overflow("kronecker output row count");
    if (__builtin_mul_overflow(ca, cb, &cols)) return overflow("kronecker output column count");
    if (__builtin_mul_overflow(rows, cols, &count)) return overflow("kronecker output element count");

    // The output is taken uninitialised and every block is written once: the blocks of zero
    // entries of a get +0.0 without reading b (so 0·inf and -0.0·b give +0.0). A large output
    // may be a reused mapping, so no block may be left to an earlier zero fill.
    Buffer<double> out = Buffer<double>::uninitialized(count);
    RUVA_TRY_ASSIGN(const Buffer<double> dense_b, dense_copy_checked(b));

    // Output rows are written front to back (row i·rb + m takes row m of b against row i of a),
    // which walks the output pages sequentially.
    if (count != 0) {
        const bool stream = out.is_large();
        const double* bp = dense_b.data();
        double* op = out.data();
        for (std::size_t i = 0; i < ra; ++i)
            for (std::size_t m = 0; m < rb; ++m) {
                const double* brow = bp + m * cb;
                double* orow = op + (i * rb + m) * cols;
                for (std::size_t j = 0; j < ca; ++j) write_block_row(brow, a.at(i, j), orow + j * cb, cb, stream);
            }
        if (stream) _mm_sfence();
    }
    auto result = Array<double, 2>::from_shape_vec({rows, cols}, std::move(out));
    if (!result) stop("Kronecker product shape [a_rows·b_rows, a_cols·b_cols] matches storage");
    return result;
}

}  // namespace ruva::linalg

#include "ruva/linalg/products.hpp"

#include <algorithm>

#include "ruva/core/transform.hpp"
#include "sabrik/kernels.hpp"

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

// One block row with ordinary stores: oblock[l] = brow[l]·x for l < n, or +0.0 when x is a zero
// of either sign (the streamed rows of large outputs give the same values).
inline void write_block_row(const double* brow, double x, double* oblock, std::size_t n) {
    if (x == 0.0)
        std::fill_n(oblock, n, 0.0);
    else
        for (std::size_t l = 0; l < n; ++l) oblock[l] = brow[l] * x;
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
    // which walks the output pages sequentially. Large outputs are written once and never read
    // back here, so their rows bypass the caches (the streamed Kronecker row of the kernel table).
    if (count != 0) {
        const double* bp = dense_b.data();
        double* op = out.data();
        if (out.is_large()) {
            const auto stream_kron = sabrik::kernels().f64.stream_kron;
            for (std::size_t i = 0; i < ra; ++i)
                for (std::size_t m = 0; m < rb; ++m)
                    stream_kron(&a.at(i, 0), a.layout.strides[1], ca, bp + m * cb, cb, op + (i * rb + m) * cols);
            sabrik::stream_fence();
        } else {
            for (std::size_t i = 0; i < ra; ++i)
                for (std::size_t m = 0; m < rb; ++m) {
                    const double* brow = bp + m * cb;
                    double* orow = op + (i * rb + m) * cols;
                    for (std::size_t j = 0; j < ca; ++j) write_block_row(brow, a.at(i, j), orow + j * cb, cb);
                }
        }
    }
    auto result = Array<double, 2>::from_shape_vec({rows, cols}, std::move(out));
    if (!result) stop("Kronecker product shape [a_rows·b_rows, a_cols·b_cols] matches storage");
    return result;
}

}  // namespace ruva::linalg

#include "ruva/linalg/products.hpp"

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

}  // namespace

Result<Array<double, 2>> kron(const ArrayView<double, 2>& a, const ArrayView<double, 2>& b) {
    RUVA_TRY(validate_against_storage(a.ref(), a.len));
    RUVA_TRY(validate_against_storage(b.ref(), b.len));
    const std::size_t ra = a.dim(0), ca = a.dim(1), rb = b.dim(0), cb = b.dim(1);
    std::size_t rows, cols, count;
    if (__builtin_mul_overflow(ra, rb, &rows)) return overflow("kronecker output row count");
    if (__builtin_mul_overflow(ca, cb, &cols)) return overflow("kronecker output column count");
    if (__builtin_mul_overflow(rows, cols, &count)) return overflow("kronecker output element count");

    Buffer<double> out = Buffer<double>::zeroed(count);
    RUVA_TRY_ASSIGN(const Buffer<double> dense_b, dense_copy_checked(b));

    // Every output element is one rounded product, so the order of the writes is free. Output
    // rows are written front to back (row i·rb + m takes row m of b against row i of a), which
    // walks the fresh output pages sequentially; blocks of zero entries of a are never written.
    if (count != 0) {
        const double* bp = dense_b.data();
        double* op = out.data();
        for (std::size_t i = 0; i < ra; ++i)
            for (std::size_t m = 0; m < rb; ++m) {
                const double* brow = bp + m * cb;
                double* orow = op + (i * rb + m) * cols;
                for (std::size_t j = 0; j < ca; ++j) {
                    const double x = a.at(i, j);
                    if (x == 0.0) continue;
                    double* oblock = orow + j * cb;
                    for (std::size_t l = 0; l < cb; ++l) oblock[l] = brow[l] * x;
                }
            }
    }
    auto result = Array<double, 2>::from_shape_vec({rows, cols}, std::move(out));
    if (!result) stop("Kronecker product shape [a_rows·b_rows, a_cols·b_cols] matches storage");
    return result;
}

}  // namespace ruva::linalg

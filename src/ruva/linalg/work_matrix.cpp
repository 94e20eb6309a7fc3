/*
 * Builds working matrices from views, buffers or other matrices, changes them in place and turns
 * them into result arrays. Row exchanges and the clearing of the lower triangle find rows through
 * the stride but stop at the column count, so padding stays untouched. Conversion to an array
 * comes last, because it moves the buffer out of the object.
 */
#include "ruva/linalg/work_matrix.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "ruva/core/transform.hpp"

namespace ruva::linalg {

WorkMatrix WorkMatrix::copy_of(const ArrayView<double, 2>& a) { return WorkMatrix(to_dense(a), a.dim(0), a.dim(1)); }

WorkMatrix WorkMatrix::adopt(Buffer<double> values, std::size_t rows, std::size_t cols) {
    check(values.size() == rows * cols, "invariant: a working matrix holds rows·cols entries");
    return WorkMatrix(std::move(values), rows, cols);
}

WorkMatrix WorkMatrix::padded_copy(const WorkMatrix& w, std::size_t stride) {
    check(stride >= w.cols(), "invariant: padded rows hold the matrix's rows");
    WorkMatrix out(Buffer<double>::uninitialized(w.rows() * stride), w.rows(), w.cols(), stride);
    for (std::size_t i = 0; i < w.rows(); ++i) {
        // copy_n returns the position after the last copied entry, where the padding starts: with
        // 3 columns and stride 5, entries 3 and 4 are zeroed.
        double* row = std::copy_n(w.row(i), w.cols(), out.row(i));
        std::fill(row, out.row(i) + stride, 0.0);
    }
    return out;
}

Array<double, 2> WorkMatrix::into_array(const char* what) && {
    if (stride_ != cols_) {
        Buffer<double> packed = Buffer<double>::uninitialized(rows_ * cols_);
        for (std::size_t i = 0; i < rows_; ++i) std::copy_n(row(i), cols_, packed.data() + i * cols_);
        values_ = std::move(packed);
        // Changed only after the loop, since row(i) must still step by the padded stride while
        // packing.
        stride_ = cols_;
    }
    auto out = Array<double, 2>::from_shape_vec({rows_, cols_}, std::move(values_));
    if (!out) stop(std::string(what) + ": " + out.error().debug());
    return std::move(*out);
}

void swap_rows(WorkMatrix& w, std::size_t a, std::size_t b) noexcept {
    double* ra = w.row(a);
    double* rb = w.row(b);
    for (std::size_t j = 0; j < w.cols(); ++j) std::swap(ra[j], rb[j]);
}

void swap_columns(WorkMatrix& w, std::size_t a, std::size_t b) noexcept {
    for (std::size_t i = 0; i < w.rows(); ++i) std::swap(w(i, a), w(i, b));
}

void zero_below_diagonal(WorkMatrix& w) noexcept {
    // The min keeps wide gaps out of short rows: in a 4×2 matrix, row 3 clears 2 entries, not 3.
    for (std::size_t i = 1; i < w.rows(); ++i) std::fill_n(w.row(i), std::min(i, w.cols()), 0.0);
}

void transpose_in_place(double* q, std::size_t n, std::size_t stride) noexcept {
    constexpr std::size_t TILE = 32;
    for (std::size_t i0 = 0; i0 < n; i0 += TILE) {
        const std::size_t i1 = std::min(n, i0 + TILE);
        // Starting at the diagonal tile, with j above i, exchanges each pair once; a second
        // exchange would undo the first.
        for (std::size_t j0 = i0; j0 < n; j0 += TILE) {
            const std::size_t j1 = std::min(n, j0 + TILE);
            for (std::size_t i = i0; i < i1; ++i)
                for (std::size_t j = std::max(j0, i + 1); j < j1; ++j) std::swap(q[i * stride + j], q[j * stride + i]);
        }
    }
}

void eliminate_below_pivot(WorkMatrix& w, std::size_t k, std::size_t end,
                           const sabrik::ElementKernels<double>& kernels) {
    const double* pivot_row = w.row(k);
    // Needs end > k, or the unsigned difference wraps; k = 1 and end = 4 give 2 entries, columns 2
    // and 3.
    const std::size_t tail = end - k - 1;
    for (std::size_t i = k + 1; i < w.rows(); ++i) {
        double* row = w.row(i);
        const double m = row[k] / pivot_row[k];
        row[k] = m;
        kernels.axpy(-m, {pivot_row + k + 1, tail}, {row + k + 1, tail}).value();
    }
}

}  // namespace ruva::linalg

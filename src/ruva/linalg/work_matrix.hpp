// WorkMatrix: the row-major working copy every factorization computes in, and the steps that
// several methods share (row and column exchanges, clearing the strict lower triangle, elimination
// below a pivot, plane rotations of two rows).
//
// Entry (i, j) of an r×c matrix lives at i·s + j of one owned buffer, s the row stride (c, unless the
// matrix was made with padded rows by `padded_copy`), so a row is a contiguous slice and the slice
// kernels apply to row segments directly. The working copy belongs to one call of one method; when
// the method is done its buffer becomes the result array, without a copy when its rows are not
// padded.
#pragma once

#include <cstddef>
#include <span>
#include <utility>

#include "ruva/core/array.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {

class WorkMatrix {
public:
    WorkMatrix() = default;

    static WorkMatrix zeros(std::size_t rows, std::size_t cols) {
        return WorkMatrix(Buffer<double>::zeroed(rows * cols), rows, cols);
    }
    static WorkMatrix uninitialized(std::size_t rows, std::size_t cols) {
        return WorkMatrix(Buffer<double>::uninitialized(rows * cols), rows, cols);
    }
    static WorkMatrix identity(std::size_t n) { return identity(n, n); }
    // The identity in rows `stride` entries apart (stride ≥ n; the padding is zero).
    static WorkMatrix identity(std::size_t n, std::size_t stride) {
        WorkMatrix m(Buffer<double>::zeroed(n * stride), n, n, stride);
        for (std::size_t i = 0; i < n; ++i) m(i, i) = 1.0;
        return m;
    }
    // The view's entries in row-major order (one block copy for a row-major view).
    static WorkMatrix copy_of(const ArrayView<double, 2>& a);
    // Adopts a buffer of rows·cols entries already in row-major order.
    static WorkMatrix adopt(Buffer<double> values, std::size_t rows, std::size_t cols);
    // w's entries in rows `stride` entries apart (stride ≥ w.cols(); the entries between rows are
    // zero).
    static WorkMatrix padded_copy(const WorkMatrix& w, std::size_t stride);

    std::size_t rows() const noexcept { return rows_; }
    std::size_t cols() const noexcept { return cols_; }
    std::size_t stride() const noexcept { return stride_; }
    double& operator()(std::size_t i, std::size_t j) noexcept { return values_[i * stride_ + j]; }
    double operator()(std::size_t i, std::size_t j) const noexcept { return values_[i * stride_ + j]; }
    double* row(std::size_t i) noexcept { return values_.data() + i * stride_; }
    const double* row(std::size_t i) const noexcept { return values_.data() + i * stride_; }
    double* data() noexcept { return values_.data(); }
    const double* data() const noexcept { return values_.data(); }
    // The whole buffer, the padding between rows included.
    std::span<double> span() noexcept { return values_.span(); }
    std::span<const double> span() const noexcept { return values_.span(); }

    // The matrix as an owned result array (padded rows are copied out first). Its length is
    // rows·cols by construction, so a failure is a defect, reported with `what` (for example
    // "Q shape matches storage").
    Array<double, 2> into_array(const char* what) &&;

private:
    WorkMatrix(Buffer<double> values, std::size_t rows, std::size_t cols, std::size_t stride) noexcept
        : values_(std::move(values)), rows_(rows), cols_(cols), stride_(stride) {}
    WorkMatrix(Buffer<double> values, std::size_t rows, std::size_t cols) noexcept
        : WorkMatrix(std::move(values), rows, cols, cols) {}

    Buffer<double> values_;
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    std::size_t stride_ = 0;
};

// Exchanges whole rows a and b, or whole columns a and b.
void swap_rows(WorkMatrix& w, std::size_t a, std::size_t b) noexcept;
void swap_columns(WorkMatrix& w, std::size_t a, std::size_t b) noexcept;

// Sets every entry strictly below the diagonal to +0.0 (the triangular factor of a QR).
void zero_below_diagonal(WorkMatrix& w) noexcept;

// The row stride for a square factor of order n that a method walks down column by column (strips
// of rotations, groups of reflectors). A row of a multiple of 64 entries puts the same column of
// every row into a few sets of the first-level cache, and the loads of one row then share their low
// address bits with the stores to the row before; such rows get three cache lines more (measured
// at order 256 in the SVD: its flushes about a fifth faster, its reflector queues about 5%; below
// 128 the factor stays in the cache anyway).
inline std::size_t factor_stride(std::size_t n) noexcept { return n >= 128 && n % 64 == 0 ? n + 24 : n; }

// The stride for rows (or columns) of n entries that a method walks across in groups, one after
// the other: only lines a multiple of 4 KiB apart are padded (by three cache lines), where the
// loads from one would share their low address bits with the stores to the one before and wait
// for them.
inline std::size_t page_aliasing_stride(std::size_t n) noexcept { return n >= 512 && n % 512 == 0 ? n + 24 : n; }

// Transposes the square matrix of order n with row i at q + i·stride in place (exact exchanges),
// in tiles so that both sides of each exchange stay cached.
void transpose_in_place(double* q, std::size_t n, std::size_t stride) noexcept;
inline void transpose_in_place(WorkMatrix& w) noexcept { transpose_in_place(w.data(), w.rows(), w.stride()); }

// Gaussian elimination below the pivot (k, k), updating columns k+1..end−1: for every row i > k the
// multiplier m = W[i, k] / W[k, k] is stored in W[i, k], then W[i, k+1..end) ← fma(−m, W[k, k+1..end),
// W[i, k+1..end)) with the axpy kernel (one rounding per entry).
void eliminate_below_pivot(WorkMatrix& w, std::size_t k, std::size_t end,
                           const sabrik::ElementKernels<double>& kernels);

// The plane rotation of two rows of equal length, each entry separately rounded:
// (x, y) ← (c·x − s·y, c·y + s·x).
inline void rotate_pair(double* x, double* y, std::size_t len, double c, double s) noexcept {
    for (std::size_t m = 0; m < len; ++m) {
        const double u = x[m], v = y[m];
        x[m] = c * u - s * v;
        y[m] = c * v + s * u;
    }
}

}  // namespace ruva::linalg

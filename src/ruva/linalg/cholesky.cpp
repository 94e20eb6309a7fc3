#include "ruva/linalg/cholesky.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "ruva/core/transform.hpp"
#include "ruva/linalg/checked_input.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {

namespace {

[[gnu::cold]] std::unexpected<ArrayError> non_positive_pivot(std::size_t i) {
    return storage_error("Cholesky pivot " + std::to_string(i) + " is non-positive: matrix is not positive-definite");
}

// Entry (i, j), j < i, of L: (A[i, j] − L[i, 0..j)·L[j, 0..j)) / L[j, j]. The diagonal entry is the
// square root of A[i, i] − L[i, 0..i)·L[i, 0..i).
//
// Each entry depends only on the finished prefixes of rows i and j, so the order in which entries
// are evaluated does not change a single bit as long as those prefixes are finished first. The
// factorization is the row-by-row form, entry by entry. The dot products of one column are
// independent of each other, so the `dots` kernel forms those of a chunk of COLUMN_CHUNK rows
// against one load of row j's prefix (each bit-identical to `dot`), and the entries of the chunk
// are finished right after, while the ends of the rows' prefixes are still in the first-level
// cache. Pivots are checked in ascending order, so the first non-positive pivot is the one the row
// order meets. Two schedules, with the same bits:
//
// - column by column (all entries of column j once the diagonal of row j is known), large columns
//   split by rows over the executor;
// - from CHOLESKY_BLOCKED_MIN_ORDER, in blocks of COLUMN_BLOCK columns: first the block's own rows,
//   row by row (their entries in the block's columns, then their pivot), then the rows below in
//   chunks, each chunk taking the block's columns in ascending order, so that a chunk's prefixes
//   stay in the cache across the block's columns instead of being streamed once per column; the
//   chunks below a block are split over the executor.
//
// Measured (2 processors): at n = 256 whole columns took 418 us, columns in chunks of eight rows
// about 227 us, blocks about 250-290 us; at n = 1000 columns in chunks 11.5 ms, blocks of 32 columns
// 5.7 ms.
constexpr std::size_t COLUMN_CHUNK = 8;
constexpr std::size_t COLUMN_BLOCK = 32;
constexpr std::size_t SMALL_ORDER = 64;
constexpr std::size_t CHOLESKY_BLOCKED_MIN_ORDER = 320;

Status factor_by_columns(WorkMatrix& f, const RowSplit& split) {
    const sabrik::ElementKernels<double>& kernels = sabrik::kernels().f64;
    const std::size_t n = f.rows();
    Buffer<double> products = Buffer<double>::uninitialized(n);  // L[i, 0..j)·L[j, 0..j) for the rows below j
    double* const base = f.data();
    // A small factor stays in the first-level cache whole: one call per column there.
    const std::size_t chunk = n <= SMALL_ORDER ? n : COLUMN_CHUNK;
    for (std::size_t j = 0; j < n; ++j) {
        double* row_j = f.row(j);
        const double s = row_j[j] - kernels.dot({row_j, j}, {row_j, j}).value();
        // A NaN difference is not a detected failure; it propagates into the factor.
        if (s <= 0.0) return non_positive_pivot(j);
        row_j[j] = std::sqrt(s);
        const double d = row_j[j];
        split.run(j + 1, n, j, [&](std::size_t first, std::size_t last) {
            for (std::size_t r0 = first; r0 < last; r0 += chunk) {
                const std::size_t count = std::min(chunk, last - r0);
                kernels.dots({row_j, j}, {base + r0 * n, (count - 1) * n + j}, n, {products.data() + r0, count})
                    .value();
                for (std::size_t i = r0; i < r0 + count; ++i) base[i * n + j] = (base[i * n + j] - products[i]) / d;
            }
        });
    }
    return {};
}

Status factor_by_blocks(WorkMatrix& f, const RowSplit& split) {
    const sabrik::ElementKernels<double>& kernels = sabrik::kernels().f64;
    const std::size_t n = f.rows();
    double* const base = f.data();
    for (std::size_t j0 = 0; j0 < n; j0 += COLUMN_BLOCK) {
        const std::size_t j1 = std::min(j0 + COLUMN_BLOCK, n);
        for (std::size_t i = j0; i < j1; ++i) {
            double* row_i = f.row(i);
            for (std::size_t j = j0; j < i; ++j) {
                const double* row_j = f.row(j);
                row_i[j] = (row_i[j] - kernels.dot({row_j, j}, {row_i, j}).value()) / row_j[j];
            }
            const double s = row_i[i] - kernels.dot({row_i, i}, {row_i, i}).value();
            // A NaN difference is not a detected failure; it propagates into the factor.
            if (s <= 0.0) return non_positive_pivot(i);
            row_i[i] = std::sqrt(s);
        }
        split.run(j1, n, (j1 - j0) * j1, [&](std::size_t first, std::size_t last) {
            double products[COLUMN_CHUNK];
            for (std::size_t r0 = first; r0 < last; r0 += COLUMN_CHUNK) {
                const std::size_t count = std::min(COLUMN_CHUNK, last - r0);
                double* const rows = base + r0 * n;
                for (std::size_t j = j0; j < j1; ++j) {
                    const double* row_j = base + j * n;
                    kernels.dots({row_j, j}, {rows, (count - 1) * n + j}, n, {products, count}).value();
                    const double d = row_j[j];
                    for (std::size_t c = 0; c < count; ++c) rows[c * n + j] = (rows[c * n + j] - products[c]) / d;
                }
            }
        });
    }
    return {};
}

Status factor_columns(WorkMatrix& f, const RowSplit& split) {
    const std::size_t n = f.rows();
    RUVA_TRY(n >= CHOLESKY_BLOCKED_MIN_ORDER ? factor_by_blocks(f, split) : factor_by_columns(f, split));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) f(i, j) = 0.0;
    return {};
}

// L·y = b for one right-hand side held in y.
void forward_substitute(const sabrik::ElementKernels<double>& kernels, const double* l, std::size_t n, double* y) {
    for (std::size_t i = 0; i < n; ++i) {
        const double* row = l + i * n;
        y[i] = (y[i] - kernels.dot({row, i}, {y, i}).value()) / row[i];
    }
}

}  // namespace

Result<Array<double, 2>> cholesky_decompose(const ArrayView<double, 2>& a, const RowSplit& split) {
    RUVA_TRY_ASSIGN(CheckedMatrix in, checked_square(a, "Cholesky input contains a non-finite value"));
    RUVA_TRY(factor_columns(in.w, split));
    return std::move(in.w).into_array("square factor storage");
}

void cholesky_solve_in_place(const Array<double, 2>& factor, std::span<double> x) {
    const std::size_t n = factor.shape()[0];
    check(factor.shape()[1] == n && x.size() == n && is_row_major(factor.layout) && factor.layout.offset == 0,
          "invariant: a Cholesky solve takes a row-major square factor and a vector of its order");
    const double* l = factor.storage.data();
    forward_substitute(sabrik::kernels().f64, l, n, x.data());
    // Back substitution with Lᵀ: column i of L, walked downwards from the diagonal.
    for (std::size_t i = n; i-- > 0;) {
        double f = x[i];
        for (std::size_t k = i + 1; k < n; ++k) f = f - x[k] * l[k * n + i];
        x[i] = f / l[i * n + i];
    }
}

Result<Array<double, 1>> cholesky_solve(const ArrayView<double, 2>& a, const ArrayView<double, 1>& b,
                                        const RowSplit& split) {
    RUVA_TRY_ASSIGN(auto factor, cholesky_decompose(a, split));
    const std::size_t n = factor.shape()[0];
    if (b.dim(0) != n) return fail(ShapeMismatch{{b.dim(0)}, {n}});
    Array<double, 1> x = vector_result(to_dense(b));
    cholesky_solve_in_place(factor, x.storage.span());
    return x;
}

namespace {

// The back pass on x = yᵀ (x[i, c] = entry i of column c) for the columns [first, last): bottom
// row first, row i subtracts x[k, ·]·L[k, i] for k ascending (the subtract_scaled_rows kernel, with
// the column of L below the diagonal read as a row of lt = Lᵀ) and is then divided by L[i, i].
void back_substitute_columns(const sabrik::ElementKernels<double>& kernels, const double* lt, double* xs, std::size_t n,
                             std::size_t first, std::size_t last) {
    const std::size_t width = last - first;
    for (std::size_t i = n; i-- > 0;) {
        double* row_i = xs + i * n + first;
        const std::size_t below = n - i - 1;
        if (below != 0)
            kernels
                .subtract_scaled_rows({lt + i * n + i + 1, below}, {row_i + n, (below - 1) * n + width}, n,
                                      {row_i, width})
                .value();
        const double d = lt[i * n + i];
        for (std::size_t c = 0; c < width; ++c) row_i[c] = row_i[c] / d;
    }
}

}  // namespace

namespace {

// Every form of the dot kernel sums a slice in blocks that start at multiples of its block length
// from the start of the slice (32, 16 and 8 entries in the 512-bit, 256-bit and portable forms, all
// dividing DOT_BLOCK), each lane's sum starting with its first product. Leaving out a leading
// multiple of DOT_BLOCK entries whose products are all with +0.0 (and finite) therefore changes no
// lane except for the sign of a lane that saw only zero products, and so changes at most the sign
// of a zero dot product; subtracted from the +0.0 or 1.0 an entry of a unit vector starts with, a
// zero of either sign gives the same result.
constexpr std::size_t DOT_BLOCK = 32;

// Columns of the inverse computed together, from forward substitution to back substitution: a
// multiple of DOT_BLOCK, so that all columns of a strip share the start of their nonzero entries;
// at n = 256 eight strips for the threads to share.
constexpr std::size_t INVERSE_STRIP = 32;
static_assert(INVERSE_STRIP % DOT_BLOCK == 0);

// Columns [c0, c1) of the inverse into x, with ys (INVERSE_STRIP·n entries) for their forward
// solutions y_c (L·y_c = e_c), one row of n entries per column.
void invert_strip(const sabrik::ElementKernels<double>& kernels, const double* l, const double* lt, std::size_t n,
                  bool finite, std::size_t c0, std::size_t c1, double* ys, double* xs) {
    const std::size_t width = c1 - c0;
    double products[INVERSE_STRIP];
    if (finite) {
        // Entries 0..c−1 of y_c are exact +0.0 (each is (+0 − dot of zeros) / positive), so the
        // substitution starts at row c, and its dot products leave out the entries before c0.
        for (std::size_t c = 0; c < width; ++c) {
            std::fill(ys + c * n + c0, ys + (c + 1) * n, 0.0);
            ys[c * n + c0 + c] = 1.0;
        }
        for (std::size_t i = c0; i < n; ++i) {
            const double* row = l + i * n;
            const std::size_t count = std::min(c1, i + 1) - c0;
            const std::size_t len = i - c0;
            kernels.dots({row + c0, len}, {ys + c0, (count - 1) * n + len}, n, {products, count}).value();
            const double d = row[i];
            for (std::size_t c = 0; c < count; ++c) ys[c * n + i] = (ys[c * n + i] - products[c]) / d;
        }
        for (std::size_t k = 0; k < c0; ++k) std::fill_n(xs + k * n + c0, width, 0.0);
    } else {
        // A non-finite factor (from an input at the edge of the range) takes the full substitution,
        // so that its NaNs appear where the plain solve puts them.
        for (std::size_t c = 0; c < width; ++c) {
            std::fill(ys + c * n, ys + (c + 1) * n, 0.0);
            ys[c * n + c0 + c] = 1.0;
            forward_substitute(kernels, l, n, ys + c * n);
        }
        for (std::size_t k = 0; k < c0; ++k)
            for (std::size_t c = 0; c < width; ++c) xs[k * n + c0 + c] = ys[c * n + k];
    }
    for (std::size_t k = c0; k < n; ++k)
        for (std::size_t c = 0; c < width; ++c) xs[k * n + c0 + c] = ys[c * n + k];
    back_substitute_columns(kernels, lt, xs, n, c0, c1);
}

}  // namespace

// Column c of the inverse is the solve for the unit vector e_c. The columns are taken in strips:
// the forward substitutions of a strip row by row (each column's entry is its own dot product,
// formed by `dots` against one load of the row of L), then its back substitution as whole-row
// updates across the strip. Per column the operations and their order are exactly those of
// `cholesky_solve_in_place` (up to the signs of zero dot products that cannot reach a result, see
// DOT_BLOCK), so the columns are bit-identical to n separate solves, and the strips are split
// over the executor without changing a bit.
WorkMatrix inverse_from_factor(const double* l, std::size_t n, const sabrik::ElementKernels<double>& kernels,
                               const RowSplit& split) {
    // The factor is finite exactly when its diagonal is: the first non-finite entry in evaluation
    // order lies in some row i's prefix (or is L[i, i] itself), and then i's pivot difference is
    // −inf (refused) or NaN (L[i, i] = NaN).
    bool finite = true;
    for (std::size_t i = 0; i < n; ++i) finite &= std::isfinite(l[i * n + i]);
    WorkMatrix x = WorkMatrix::uninitialized(n, n);
    if (n == 0) return x;
    Buffer<double> lt = Buffer<double>::uninitialized(n * n);  // Lᵀ: the columns of L as rows
    ruva::detail::transpose_tiles(l, lt.data(), n, n);
    double* const xs = x.data();
    const std::size_t strips = (n + INVERSE_STRIP - 1) / INVERSE_STRIP;
    split.run(0, strips, n * n * INVERSE_STRIP, [&](std::size_t first, std::size_t last) {
        Buffer<double> ys = Buffer<double>::uninitialized(std::min(n, INVERSE_STRIP) * n);
        for (std::size_t strip = first; strip < last; ++strip)
            invert_strip(kernels, l, lt.data(), n, finite, strip * INVERSE_STRIP,
                         std::min(n, (strip + 1) * INVERSE_STRIP), ys.data(), xs);
    });
    return x;
}

Result<Array<double, 2>> cholesky_inv(const ArrayView<double, 2>& a, const RowSplit& split) {
    RUVA_TRY_ASSIGN(auto factor, cholesky_decompose(a, split));
    const std::size_t n = factor.shape()[0];
    return inverse_from_factor(factor.storage.data(), n, sabrik::kernels().f64, split)
        .into_array("square factor storage");
}

}  // namespace ruva::linalg

// Portable form of the GEMV kernels (baseline instruction set, std::fma).
//
// gemv: rows four at a time, each row with an even and an odd running fused sum, so four rows
// give eight independent chains. gemv_transpose: rows four at a time per column, each y[j] still
// taking its rows in ascending order.
#include <algorithm>
#include <cmath>

#include "sabrik/forms.hpp"
#include "sabrik/gemv/gemv.hpp"

namespace sabrik::portable {

namespace {

// Adds the products of R consecutive rows with x into y[0] to y[R-1]. Each row keeps its own pair
// of sums, so R changes the speed but not the bits of a row's result. A row {1, 2, 3} with x = {1,
// 1, 1} and y = 10 gives even = 1 + 3 = 4, odd = 2, and y = 6 + 10 = 16.
template <std::size_t R>
void gemv_row_block(const double* a, std::size_t stride, const double* x, double* y, std::size_t cols) {
    double even[R], odd[R];
    for (std::size_t r = 0; r < R; ++r) even[r] = odd[r] = 0.0;
    std::size_t j = 0;
    for (; j + 2 <= cols; j += 2) {
        for (std::size_t r = 0; r < R; ++r) {
            even[r] = std::fma(a[r * stride + j], x[j], even[r]);
            odd[r] = std::fma(a[r * stride + j + 1], x[j + 1], odd[r]);
        }
    }
    // With cols = 5 the pairs cover columns 0 to 3, and column 4 is left for the even sum.
    if (j < cols)
        for (std::size_t r = 0; r < R; ++r) even[r] = std::fma(a[r * stride + j], x[j], even[r]);
    // The two sums meet before the old y is added; another grouping could round differently.
    for (std::size_t r = 0; r < R; ++r) y[r] = (even[r] + odd[r]) + y[r];
}

}  // namespace

GemvStatus gemv(std::span<const double> a, std::span<const double> x, std::span<double> y, std::size_t rows,
                std::size_t cols, std::size_t stride) {
    if (!gemv_sizes_fit(a.size(), x.size(), y.size(), rows, cols, stride, false))
        return std::unexpected(GemvError::SizesRefused);
    // Without this return each y entry would still get +0.0 added, which turns a -0.0 into +0.0,
    // and y has to stay unchanged.
    if (cols == 0) return {};
    std::size_t i = 0;
    // Six rows run as one block of four and then two single rows.
    for (; i + 4 <= rows; i += 4) gemv_row_block<4>(a.data() + i * stride, stride, x.data(), y.data() + i, cols);
    for (; i < rows; ++i) gemv_row_block<1>(a.data() + i * stride, stride, x.data(), y.data() + i, cols);
    return {};
}

GemvStatus gemv_transpose(std::span<const double> as, std::span<const double> xs, std::span<double> ys,
                          std::size_t rows, std::size_t cols, std::size_t stride) {
    if (!gemv_sizes_fit(as.size(), xs.size(), ys.size(), rows, cols, stride, true))
        return std::unexpected(GemvError::SizesRefused);
    const double* a = as.data();
    const double* x = xs.data();
    double* y = ys.data();
    std::size_t i = 0;
    for (; i + 4 <= rows; i += 4) {
        const double* a0 = a + i * stride;
        const double* a1 = a0 + stride;
        const double* a2 = a1 + stride;
        const double* a3 = a2 + stride;
        for (std::size_t j = 0; j < cols; ++j) {
            // The running value t passes through the four rows in ascending order, each fma taking
            // the result of the one before, so y[j] is loaded and stored once per four rows with
            // the same roundings as one row at a time.
            double t = std::fma(x[i], a0[j], y[j]);
            t = std::fma(x[i + 1], a1[j], t);
            t = std::fma(x[i + 2], a2[j], t);
            y[j] = std::fma(x[i + 3], a3[j], t);
        }
    }
    for (; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) y[j] = std::fma(x[i], a[i * stride + j], y[j]);
    return {};
}

GemvStatus values_left(std::span<double> as, std::size_t cols, std::size_t len, std::size_t stride,
                       std::span<const double> ws, std::span<const double> zs, std::span<const double> xs,
                       std::span<double> ys) {
    if (!values_left_fits(as.size(), cols, len, stride, ws.size(), zs.size(), xs.size(), ys.size()))
        return std::unexpected(GemvError::SizesRefused);
    // An empty span switches its half of the pass off; w and x are indexed below only under these
    // flags.
    const bool left = !ws.empty(), right = !xs.empty();
    for (std::size_t t = 0; t < cols; ++t) {
        double* col = as.data() + t * stride;
        // Entry 0 gets the left update but has no place in the product, whose y[i - 1] pairs with
        // col[i], so it is handled outside the loop.
        if (left && len > 0) col[0] = std::fma(ws[t], zs[0], col[0]);
        for (std::size_t i = 1; i < len; ++i) {
            double c = col[i];
            // c is replaced along with the stored entry, so the product below uses the updated
            // column when w is given and the stored one otherwise.
            if (left) col[i] = c = std::fma(ws[t], zs[i], c);
            if (right) ys[i - 1] = std::fma(xs[t], c, ys[i - 1]);
        }
    }
    return {};
}

GemvStatus values_right(std::span<double> as, std::size_t cols, std::size_t len, std::size_t stride,
                        std::span<const double> xs, std::span<const double> us, std::span<const double> zs,
                        std::span<double> ys) {
    if (!values_right_fits(as.size(), cols, len, stride, xs.size(), us.size(), zs.size(), ys.size()))
        return std::unexpected(GemvError::SizesRefused);
    for (std::size_t t = 0; t < cols; ++t) {
        double* col = as.data() + t * stride;
        for (std::size_t i = 0; i < len; ++i) col[i] = std::fma(xs[t], us[i], col[i]);
        // The column is contiguous, so it serves as a single row of length len, and with R = 1 the
        // stride has no effect. The len test keeps y[t] from getting a +0.0 added when the column
        // is empty.
        if (!zs.empty() && len != 0) gemv_row_block<1>(col, stride, zs.data(), ys.data() + t, len);
    }
    return {};
}

GemvStatus values_right_left(std::span<double> as, std::size_t cols, std::size_t len, std::size_t stride,
                             std::span<const double> xs, std::span<const double> us, std::span<const double> zs,
                             double scale, std::span<double> rs, GeneratorSums& sums) {
    if (!values_right_left_fits(as.size(), cols, len, stride, xs.size(), us.size(), zs.size(), rs.size()))
        return std::unexpected(GemvError::SizesRefused);
    // Reset only after the size check, so a refused call leaves sums alone, while an empty one
    // still reports zeros.
    sums = {0.0, 0.0};
    if (len == 0) return {};
    for (std::size_t t = 0; t < cols; ++t) {
        double* col = as.data() + t * stride;
        for (std::size_t i = 0; i < len; ++i) col[i] = std::fma(xs[t], us[i], col[i]);
        double product = 0.0;
        // The product needs the whole column after its right update, and wt needs the whole
        // product, so the three loops over the column cannot be merged entry by entry.
        gemv_row_block<1>(col, stride, zs.data(), &product, len);
        const double wt = scale * product;
        for (std::size_t i = 0; i < len; ++i) col[i] = std::fma(wt, zs[i], col[i]);
        rs[t] = col[0];
        // std::max keeps its first argument when the comparison with a NaN is false, so the
        // argument order matters. New row 0 values 3, -4, 1 give largest = 4 and sigma = 16 + 1 =
        // 17, the first entry being left out of sigma.
        sums.largest = std::max(sums.largest, std::fabs(col[0]));
        if (t != 0) sums.sigma = sums.sigma + col[0] * col[0];
    }
    return {};
}

GemvStatus values_product_next(std::span<double> as, std::size_t cols, std::size_t len, std::size_t stride,
                               std::span<const double> xs, double scale, std::span<double> ys, GeneratorSums& sums) {
    if (!values_product_next_fits(as.size(), cols, len, stride, xs.size(), ys.size()))
        return std::unexpected(GemvError::SizesRefused);
    sums = {0.0, 0.0};
    if (cols == 0 || len < 2) return {};
    double* a = as.data();
    double* y = ys.data();
    const std::size_t below = len - 1;
    // y is overwritten here, not accumulated into as in values_left.
    for (std::size_t i = 0; i < below; ++i) y[i] = 0.0;
    for (std::size_t t = 0; t < cols; ++t) {
        const double* col = a + t * stride + 1;
        for (std::size_t i = 0; i < below; ++i) y[i] = std::fma(xs[t], col[i], y[i]);
    }
    // Column 0 changes only now, after the loop above has read it for the product. With one column
    // {5, 1, 3}, x[0] = 2 and scale = 0.5, y goes from {2, 6} to {1, 3}, the column becomes {5, 3,
    // 9}, and the sums are largest = 9 and sigma = 81.
    for (std::size_t i = 0; i < below; ++i) {
        y[i] = scale * y[i];
        const double v = a[1 + i] = std::fma(xs[0], y[i], a[1 + i]);
        sums.largest = std::max(sums.largest, std::fabs(v));
        if (i != 0) sums.sigma = sums.sigma + v * v;
    }
    return {};
}

}  // namespace sabrik::portable

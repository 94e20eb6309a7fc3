#include "ruva/linalg/svd/finish.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "ruva/core/stop.hpp"
#include "ruva/linalg/checked_input.hpp"
#include "ruva/linalg/work_matrix.hpp"

namespace ruva::linalg::svd {

namespace {

bool any_nan(std::span<const double> d) noexcept {
    for (double v : d)
        if (std::isnan(v)) return true;
    return false;
}

// A stable order of 0..k−1 by non-increasing d (insertion sort for short lists: no allocation).
void stable_descending_order(std::span<const double> d, std::span<std::size_t> perm) {
    for (std::size_t i = 0; i < perm.size(); ++i) perm[i] = i;
    const auto larger = [&](std::size_t a, std::size_t b) { return d[a] > d[b]; };
    if (perm.size() > 64) {
        std::stable_sort(perm.begin(), perm.end(), larger);
        return;
    }
    for (std::size_t i = 1; i < perm.size(); ++i) {
        const std::size_t x = perm[i];
        std::size_t j = i;
        for (; j > 0 && larger(x, perm[j - 1]); --j) perm[j] = perm[j - 1];
        perm[j] = x;
    }
}

// out (rows × k, row-major) column j = row perm[j] of src (first `rows` entries), negated where
// `negate[perm[j]]`. Eight columns at a time, so each output row takes a whole cache line per
// block instead of one entry per pass down a column.
void columns_from_rows(const double* src, std::size_t src_width, std::span<const std::size_t> perm, const bool* negate,
                       double* out, std::size_t rows) {
    constexpr std::size_t BLOCK = 8;
    const std::size_t k = perm.size();
    for (std::size_t j0 = 0; j0 < k; j0 += BLOCK) {
        const std::size_t count = std::min(BLOCK, k - j0);
        const double* from[BLOCK];
        double sign[BLOCK];
        for (std::size_t b = 0; b < count; ++b) {
            from[b] = src + perm[j0 + b] * src_width;
            sign[b] = negate != nullptr && negate[perm[j0 + b]] ? -1.0 : 1.0;
        }
        for (std::size_t r = 0; r < rows; ++r) {
            double* dst = out + r * k + j0;
            for (std::size_t b = 0; b < count; ++b) dst[b] = sign[b] < 0.0 ? -from[b][r] : from[b][r];
        }
    }
}

// out (k × cols) row j = row perm[j] of src (first `cols` entries), negated likewise.
void rows_from_rows(const double* src, std::size_t src_width, std::span<const std::size_t> perm, const bool* negate,
                    double* out, std::size_t cols) {
    for (std::size_t j = 0; j < perm.size(); ++j) {
        const double* row = src + perm[j] * src_width;
        double* dst = out + j * cols;
        if (negate != nullptr && negate[perm[j]]) {
            for (std::size_t c = 0; c < cols; ++c) dst[c] = -row[c];
        } else {
            std::copy(row, row + cols, dst);
        }
    }
}

}  // namespace

void sort_magnitudes(std::span<double> d) {
    for (double& v : d) v = std::fabs(v);
    if (any_nan(d)) stop("singular values are finite (not NaN)");
    // Equal magnitudes are indistinguishable, so any sort gives the stable sort's result.
    std::sort(d.begin(), d.end(), std::greater<double>());
}

SortedFactors finish_full(std::span<double> d, const double* ut, std::size_t h, std::size_t ut_stride, const double* vt,
                          std::size_t k, std::size_t vt_stride, bool transposed) {
    if (any_nan(d)) stop("singular values are finite");
    // The signs and the order on the stack for small orders (no allocation), else on the heap.
    constexpr std::size_t STACK_ORDER = 64;
    bool stack_negate[STACK_ORDER];
    std::size_t stack_perm[STACK_ORDER];
    Buffer<bool> heap_negate;
    Buffer<std::size_t> heap_perm;
    bool* negate = stack_negate;
    std::size_t* perm_data = stack_perm;
    if (k > STACK_ORDER) {
        heap_negate = Buffer<bool>::uninitialized(k);
        heap_perm = Buffer<std::size_t>::uninitialized(k);
        negate = heap_negate.data();
        perm_data = heap_perm.data();
    }
    for (std::size_t i = 0; i < k; ++i) {
        negate[i] = d[i] < 0.0;
        if (negate[i]) d[i] = -d[i];
    }
    const std::span<std::size_t> perm(perm_data, k);
    stable_descending_order(d, perm);

    Buffer<double> s = Buffer<double>::uninitialized(k);
    for (std::size_t j = 0; j < k; ++j) s[j] = d[perm[j]];
    // Not transposed: U = Uo (m = h), V = Vo (n = k). Transposed: U = Vo (m = k), V = Uo (n = h).
    const std::size_t m = transposed ? k : h, n = transposed ? h : k;
    WorkMatrix u = WorkMatrix::uninitialized(m, k);
    WorkMatrix vt_out = WorkMatrix::uninitialized(k, n);
    if (!transposed) {
        columns_from_rows(ut, ut_stride, perm, negate, u.data(), m);
        rows_from_rows(vt, vt_stride, perm, nullptr, vt_out.data(), n);
    } else {
        columns_from_rows(vt, vt_stride, perm, nullptr, u.data(), m);
        rows_from_rows(ut, ut_stride, perm, negate, vt_out.data(), n);
    }
    return {std::move(u).into_array("U shape matches storage"), vector_result(std::move(s)),
            std::move(vt_out).into_array("V shape matches storage")};
}

}  // namespace ruva::linalg::svd

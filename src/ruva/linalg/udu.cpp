#include "ruva/linalg/udu.hpp"

#include <algorithm>
#include <cmath>

#include "ruva/linalg/checked_input.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {

namespace {

// Rows of a column of U finished together.
constexpr std::size_t ROW_CHUNK = 8;

[[gnu::cold]] std::unexpected<ArrayError> zero_pivot() {
    return storage_error("UDU encountered a zero pivot (needs symmetric pivoting)");
}

}  // namespace

Result<Udu> udu(const ArrayView<double, 2>& a, const RowSplit& split) {
    RUVA_TRY_ASSIGN(const CheckedMatrix in, checked_square(a, "UDU input contains a non-finite value"));
    const std::size_t n = in.w.rows();
    if (find_asymmetric_pair(in.w.data(), n, 1e-9 * in.max_magnitude))
        return storage_error("UDU requires a symmetric matrix");

    const double tol = 1e-12 * in.max_magnitude;
    WorkMatrix u = WorkMatrix::zeros(n, n);
    Buffer<double> d = Buffer<double>::zeroed(n);
    Buffer<double> scaled = Buffer<double>::uninitialized(n);    // U[j, j+1..]·d[j+1..] entrywise
    Buffer<double> products = Buffer<double>::uninitialized(n);  // U[i, j+1..]·scaled for the rows above j
    const double* ws = in.w.data();
    const sabrik::ElementKernels<double>& kernels = sabrik::kernels().f64;
    double* us = u.data();
    for (std::size_t j = n; j-- > 0;) {
        const std::size_t m = n - 1 - j;  // finished columns to the right of j
        const double* u_row_j = us + j * n + j + 1;
        for (std::size_t t = 0; t < m; ++t) scaled[t] = u_row_j[t] * d[j + 1 + t];
        // D[j, j] = A[j, j] − Σ U[j, k]²·d[k] over the finished columns k > j.
        const double p = ws[j * n + j] - kernels.dot({u_row_j, m}, {scaled.data(), m}).value();
        if (std::fabs(p) <= tol) return zero_pivot();  // a NaN p is not caught
        d[j] = p;
        us[j * n + j] = 1.0;
        // U[i, j] = (A[i, j] − Σ U[i, k]·U[j, k]·d[k]) / D[j, j] for the rows above: independent dot
        // products (`dots` forms several against one load of the scaled row, each bit-identical to
        // `dot`), split by rows over the executor when large.
        split.run(0, j, m, [&](std::size_t first, std::size_t last) {
            // A few rows at a time, each row's entry j finished right after its dot product, while the
            // row is still in the first-level cache.
            for (std::size_t r0 = first; r0 < last; r0 += ROW_CHUNK) {
                const std::size_t count = std::min(ROW_CHUNK, last - r0);
                kernels
                    .dots({scaled.data(), m}, {us + r0 * n + j + 1, (count - 1) * n + m}, n,
                          {products.data() + r0, count})
                    .value();
                for (std::size_t i = r0; i < r0 + count; ++i) us[i * n + j] = (ws[i * n + j] - products[i]) / p;
            }
        });
    }
    return Udu{std::move(u).into_array("U shape matches storage"), vector_result(std::move(d))};
}

}  // namespace ruva::linalg

// Plain-loop references of the QR family, written step by step in the documented order of the
// arithmetic: the factorizations' fast paths (row sweeps, column strips, delayed Q, blocked trailing
// updates) must reproduce them to the bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "matrix_helpers.hpp"
#include "ruva/linalg/householder.hpp"
#include "ruva/linalg/work_matrix.hpp"

namespace ruva::linalg::testing {

struct QrReference {
    Matrix q;
    Matrix r;
};

// T of the block reflector: y accumulated row by row of V skipping exact zeros of V[r, j]; each sum
// over l from +0.0 in ascending l; separately rounded throughout.
inline Matrix reference_block_factor(const Matrix& v, const std::vector<double>& taus) {
    const std::size_t b = taus.size();
    Matrix t(b, b);
    for (std::size_t j = 0; j < b; ++j) {
        t(j, j) = taus[j];
        std::vector<double> y(j, 0.0);
        for (std::size_t r = 0; r < v.rows; ++r) {
            if (v(r, j) == 0.0) continue;
            for (std::size_t l = 0; l < j; ++l) y[l] = y[l] + v(r, l) * v(r, j);
        }
        for (std::size_t k = 0; k < j; ++k) {
            double s = 0.0;
            for (std::size_t l = k; l < j; ++l) s = s + t(k, l) * y[l];
            t(k, j) = -taus[j] * s;
        }
    }
    return t;
}

// out += a·b with one fused multiply-add per term, p ascending (the matrix product's contract).
inline void reference_gemm(const Matrix& a, const Matrix& b, Matrix& out) {
    for (std::size_t i = 0; i < a.rows; ++i)
        for (std::size_t j = 0; j < b.cols; ++j) {
            double acc = out(i, j);
            for (std::size_t p = 0; p < a.cols; ++p) acc = std::fma(a(i, p), b(p, j), acc);
            out(i, j) = acc;
        }
}

// X := (I − V·Tᵀ·Vᵀ)·X as three products: W₁ = Vᵀ·X, W₂ = −(Tᵀ·W₁), X += V·W₂.
inline void reference_block_transpose(const Matrix& v, const Matrix& t, Matrix& x) {
    Matrix w1(v.cols, x.cols), w2(v.cols, x.cols);
    reference_gemm(transpose(v), x, w1);
    reference_gemm(transpose(t), w1, w2);
    for (double& e : w2.values) e = -e;
    reference_gemm(v, w2, x);
}

// The plain QR of a matrix inside the scaling window whose columns never underflow.
inline QrReference reference_qr(const Matrix& a) {
    Matrix w = a;
    const std::size_t m = a.rows, n = a.cols;
    std::vector<double> v0(n), tau(n);
    const std::size_t nb = n < 192 ? std::max<std::size_t>(n, 1) : 32;
    for (std::size_t i = 0; i < n; i += nb) {
        const std::size_t pe = std::min(i + nb, n);
        for (std::size_t k = i; k < pe; ++k) {
            double s = 0.0;
            for (std::size_t r = k; r < m; ++r) s = s + w(r, k) * w(r, k);
            const double x0 = w(k, k);
            const double beta = x0 > 0.0 ? -std::sqrt(s) : std::sqrt(s);
            v0[k] = x0 - beta;
            double norm = v0[k] * v0[k];
            for (std::size_t r = k + 1; r < m; ++r) norm = norm + w(r, k) * w(r, k);
            tau[k] = 2.0 / norm;
            for (std::size_t j = k + 1; j < pe; ++j) {
                double d = v0[k] * w(k, j);
                for (std::size_t r = k + 1; r < m; ++r) d = d + w(r, k) * w(r, j);
                const double wj = tau[k] * d;
                w(k, j) = w(k, j) - wj * v0[k];
                for (std::size_t r = k + 1; r < m; ++r) w(r, j) = w(r, j) - wj * w(r, k);
            }
            w(k, k) = beta;
        }
        if (pe == n) continue;
        const std::size_t b = pe - i, rows = m - i;
        Matrix v(rows, b), x(rows, n - pe);
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t j = 0; j < b; ++j) v(r, j) = r > j ? w(i + r, i + j) : r == j ? v0[i + j] : 0.0;
            for (std::size_t c = 0; c < n - pe; ++c) x(r, c) = w(i + r, pe + c);
        }
        reference_block_transpose(v, reference_block_factor(v, {tau.begin() + i, tau.begin() + pe}), x);
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < n - pe; ++c) w(i + r, pe + c) = x(r, c);
    }
    QrReference out{Matrix(m, m), Matrix(m, n)};
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t c = j; c < n; ++c) out.r(j, c) = w(j, c);
    Matrix& q = out.q;
    for (std::size_t i = 0; i < m; ++i) q(i, i) = 1.0;
    for (std::size_t k = n; k-- > 0;) {
        if (tau[k] == 0.0) continue;
        for (std::size_t c = 0; c < m; ++c) {
            double d = v0[k] * q(k, c);
            for (std::size_t r = k + 1; r < m; ++r) d = d + w(r, k) * q(r, c);
            const double t = d * tau[k];
            q(k, c) = q(k, c) - v0[k] * t;
            for (std::size_t r = k + 1; r < m; ++r) q(r, c) = q(r, c) - w(r, k) * t;
        }
    }
    return out;
}

struct ColPivQrReference {
    Matrix q;
    Matrix r;
    std::vector<std::uint64_t> perm;
    std::size_t rank;
};

// The column-pivoting QR of a matrix as it stands: Q := Q·H after every step over all rows, the
// left application over the whole trailing block at once, the norms column by column.
inline ColPivQrReference reference_col_piv_qr(const Matrix& a) {
    const std::size_t m = a.rows, n = a.cols, kmax = std::min(m, n);
    WorkMatrix w = WorkMatrix::copy_of(a.view());
    WorkMatrix q = WorkMatrix::identity(m);
    std::vector<std::uint64_t> perm(n);
    for (std::size_t j = 0; j < n; ++j) perm[j] = j;
    auto column_sum = [&](std::size_t j, std::size_t from) {
        double s = 0.0;
        for (std::size_t i = from; i < m; ++i) s = s + w(i, j) * w(i, j);
        return s;
    };
    std::vector<double> sq(n), ref(n);
    double largest = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        sq[j] = ref[j] = column_sum(j, 0);
        largest = std::max(largest, sq[j]);
    }
    const double tol = std::sqrt(largest) * 1e-12;
    std::size_t rank = kmax;
    std::vector<double> scratch;
    for (std::size_t k = 0; k < kmax; ++k) {
        std::size_t l = k;
        for (std::size_t j = k + 1; j < n; ++j)
            if (sq[j] > sq[l]) l = j;
        if (tol >= std::sqrt(column_sum(l, k))) {
            rank = k;
            break;
        }
        if (l != k) {
            swap_columns(w, k, l);
            std::swap(perm[k], perm[l]);
            std::swap(sq[k], sq[l]);
            std::swap(ref[k], ref[l]);
        }
        std::vector<double> x(m - k);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = w(k + i, k);
        if (const auto h = make_householder(x)) {
            apply_householder_left(*h, w, k, k, n, scratch);
            apply_householder_right(*h, q, 0, m, k);
        }
        for (std::size_t j = k + 1; j < n; ++j) {
            if (sq[j] == 0.0) continue;
            const double u = std::max(sq[j] - w(k, j) * w(k, j), 0.0);
            const bool lost = u / ref[j] <= 1.0536712127723509e-8;
            if (k + 1 < m)
                sq[j] = lost ? (ref[j] = column_sum(j, k + 1)) : u;
            else
                sq[j] = lost ? (ref[j] = 0.0) : u;
        }
    }
    zero_below_diagonal(w);
    ColPivQrReference out{Matrix(m, m), Matrix(m, n), perm, rank};
    std::copy_n(q.data(), m * m, out.q.values.data());
    std::copy_n(w.data(), m * n, out.r.values.data());
    return out;
}

}  // namespace ruva::linalg::testing

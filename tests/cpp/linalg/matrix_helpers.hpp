// Small dense matrices for the linear-algebra tests: row-major storage, views over it, and
// comparisons that distinguish every bit (NaNs compare equal to NaNs).
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <span>
#include <vector>

#include "ruva/core/array.hpp"

namespace ruva::linalg::testing {

// Entry (i, j) is values[i * cols + j] and the accessors check no bounds, so code that changes
// rows, cols or values has to keep rows * cols equal to values.size().
struct Matrix {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<double> values;

    Matrix() = default;
    Matrix(std::size_t r, std::size_t c) : rows(r), cols(c), values(r * c, 0.0) {}
    // The column count comes from the first row and the rows are appended at their own lengths, so
    // they must be equally long. {{4, 12}, {12, 37}} gives rows = 2, cols = 2 and values 4, 12,
    // 12, 37.
    Matrix(std::initializer_list<std::initializer_list<double>> init) {
        rows = init.size();
        cols = rows == 0 ? 0 : init.begin()->size();
        for (const auto& row : init) values.insert(values.end(), row.begin(), row.end());
    }

    double& operator()(std::size_t i, std::size_t j) { return values[i * cols + j]; }
    double operator()(std::size_t i, std::size_t j) const { return values[i * cols + j]; }

    // The view is built from a pointer into values, so the matrix must outlive it. Calling view()
    // on a temporary works inside one full expression, which is how the tests pass literals.
    ArrayView<double, 2> view() const {
        return {values.data(), values.size(), Layout<2>{{rows, cols}, {static_cast<std::ptrdiff_t>(cols), 1}, 0}};
    }
    // The same logical matrix through a column-major (transposed-storage) layout.
    std::vector<double> column_major() const {
        std::vector<double> out(values.size());
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t j = 0; j < cols; ++j) out[j * rows + i] = (*this)(i, j);
        return out;
    }
};

// Strides {1, rows} undo the order written by column_major(): in a 2×3 matrix, entry (1, 2) is
// read from 1 + 2·2 = 5. The dimensions must be those of the matrix that filled the storage.
inline ArrayView<double, 2> column_major_view(const std::vector<double>& storage, std::size_t rows, std::size_t cols) {
    return {storage.data(), storage.size(), Layout<2>{{rows, cols}, {1, static_cast<std::ptrdiff_t>(rows)}, 0}};
}

inline Matrix to_matrix(const Array<double, 2>& a) {
    Matrix m(a.shape()[0], a.shape()[1]);
    const auto v = a.view();
    for (std::size_t i = 0; i < m.rows; ++i)
        for (std::size_t j = 0; j < m.cols; ++j) m(i, j) = v.at(i, j);
    return m;
}

template <class T>
std::vector<T> to_vector(const Array<T, 1>& a) {
    std::vector<T> out(a.shape()[0]);
    const auto v = a.view();
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = v.at(i);
    return out;
}

inline Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix c(a.rows, b.cols);
    for (std::size_t i = 0; i < a.rows; ++i)
        for (std::size_t j = 0; j < b.cols; ++j) {
            // Accumulating in long double and rounding once per entry keeps the error of this
            // check product small beside the factorization error it measures, where long double is
            // wider than double. a.cols must equal b.rows.
            long double s = 0;
            for (std::size_t k = 0; k < a.cols; ++k) s += static_cast<long double>(a(i, k)) * b(k, j);
            c(i, j) = static_cast<double>(s);
        }
    return c;
}

inline Matrix transpose(const Matrix& a) {
    Matrix t(a.cols, a.rows);
    for (std::size_t i = 0; i < a.rows; ++i)
        for (std::size_t j = 0; j < a.cols; ++j) t(j, i) = a(i, j);
    return t;
}

inline double max_abs_difference(const Matrix& a, const Matrix& b) {
    double d = 0;
    for (std::size_t k = 0; k < a.values.size(); ++k) d = std::max(d, std::fabs(a.values[k] - b.values[k]));
    return d;
}

// Unlike ==, this tells 0.0 from -0.0, and it accepts two NaNs whatever their payloads.
inline bool same_bits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline void expect_same_bits(std::span<const double> a, std::span<const double> b) {
    // The sizes are settled first because the loop indexes both spans by k. A failed ASSERT leaves
    // this helper, not the test that called it.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k)
        ASSERT_TRUE(same_bits(a[k], b[k])) << "at " << k << ": " << a[k] << " vs " << b[k];
}

// Entries are drawn row by row from the caller's generator, so inserting a draw changes the
// matrices made after it.
inline Matrix random_matrix(std::size_t rows, std::size_t cols, std::mt19937_64& rng) {
    std::normal_distribution<double> dist;
    Matrix m(rows, cols);
    for (double& v : m.values) v = dist(rng);
    return m;
}

inline Matrix random_matrix(std::size_t n, std::mt19937_64& rng) { return random_matrix(n, n, rng); }

inline Matrix random_symmetric(std::size_t n, std::mt19937_64& rng) {
    Matrix m = random_matrix(n, rng);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j) m(i, j) = m(j, i);
    return m;
}

// X·Xᵀ + n·I: symmetric positive definite and well conditioned.
inline Matrix random_spd(std::size_t n, std::mt19937_64& rng) {
    const Matrix x = random_matrix(n, rng);
    Matrix a = multiply(x, transpose(x));
    // X·Xᵀ has no negative eigenvalues, so adding n to the diagonal lifts the smallest to about n
    // or more.
    for (std::size_t i = 0; i < n; ++i) a(i, i) += static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j) a(i, j) = a(j, i);
    return a;
}

template <class T>
std::string error_text(const Result<T>& r) {
    return r ? std::string("<no error>") : r.error().display();
}

}  // namespace ruva::linalg::testing

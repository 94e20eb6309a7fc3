// Test support for the matrix products: operands that end right before an inaccessible page (so
// a tail load or store past the end faults instead of passing silently), data whose rounding
// exposes any change of order, bitwise comparison, and the product in its prescribed order as a
// plain loop.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <span>
#include <type_traits>

namespace product_support {

template <class T>
class Guarded {
public:
    explicit Guarded(std::size_t n) : n_(n) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = n * sizeof(T);
        data_bytes_ = (bytes + page - 1) / page * page;
        map_bytes_ = data_bytes_ + page;
        void* p = mmap(nullptr, map_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        base_ = static_cast<char*>(p);
        if (mprotect(base_ + data_bytes_, page, PROT_NONE) != 0) std::abort();
        data_ = reinterpret_cast<T*>(base_ + data_bytes_ - bytes);
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    ~Guarded() { munmap(base_, map_bytes_); }

    T* data() { return data_; }
    std::size_t size() const { return n_; }
    std::span<T> span() { return {data_, n_}; }
    std::span<const T> cspan() const { return {data_, n_}; }
    T& operator[](std::size_t i) { return data_[i]; }

private:
    std::size_t n_;
    std::size_t data_bytes_ = 0;
    std::size_t map_bytes_ = 0;
    char* base_ = nullptr;
    T* data_ = nullptr;
};

// Mixed signs and magnitudes over 2^-12 .. 2^12 (a changed association changes the rounded
// result); with `specials`, about one element in `every` is a zero, an infinity or a NaN.
template <class T>
void fill(std::span<T> out, std::uint32_t seed, unsigned every = 0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(-12, 12);
    const T specials[] = {T(0), -T(0), std::numeric_limits<T>::infinity(), -std::numeric_limits<T>::infinity(),
                          std::numeric_limits<T>::quiet_NaN()};
    for (T& x : out) {
        const double m = mantissa(rng) * std::ldexp(1.0, exponent(rng));
        x = static_cast<T>((rng() & 1) ? -m : m);
        if (every != 0 && rng() % every == 0) x = specials[rng() % std::size(specials)];
    }
}

// Same value bit for bit; any NaN matches any NaN (which NaN operand propagates is not part of
// the contract).
template <class T>
bool same(T x, T y) {
    if (std::isnan(x) && std::isnan(y)) return true;
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    return std::bit_cast<Bits>(x) == std::bit_cast<Bits>(y);
}

// Every element of `got` (rows `ldg` apart) against `want` (rows `ldw` apart).
template <class T>
::testing::AssertionResult same_matrix(const T* got, std::size_t ldg, const T* want, std::size_t ldw, std::size_t rows,
                                       std::size_t cols) {
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j)
            if (!same(got[i * ldg + j], want[i * ldw + j]))
                return ::testing::AssertionFailure() << "element (" << i << ", " << j << "): got " << std::hexfloat
                                                     << got[i * ldg + j] << ", want " << want[i * ldw + j];
    return ::testing::AssertionSuccess();
}

// out[i, j] := fma(a[i, k-1], b[k-1, j], ... fma(a[i, 0], b[0, j], out[i, j])): the prescribed
// order, p ascending, one fused multiply-add per step, no zero skipping. Strides in elements.
template <class T>
void reference_product(const T* a, std::ptrdiff_t ars, std::ptrdiff_t acs, const T* b, std::ptrdiff_t brs,
                       std::ptrdiff_t bcs, T* out, std::ptrdiff_t ors, std::ptrdiff_t ocs, std::size_t m, std::size_t n,
                       std::size_t k) {
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            T acc = out[static_cast<std::ptrdiff_t>(i) * ors + static_cast<std::ptrdiff_t>(j) * ocs];
            for (std::size_t p = 0; p < k; ++p)
                acc = std::fma(a[static_cast<std::ptrdiff_t>(i) * ars + static_cast<std::ptrdiff_t>(p) * acs],
                               b[static_cast<std::ptrdiff_t>(p) * brs + static_cast<std::ptrdiff_t>(j) * bcs], acc);
            out[static_cast<std::ptrdiff_t>(i) * ors + static_cast<std::ptrdiff_t>(j) * ocs] = acc;
        }
}

// Dense row-major shorthand.
template <class T>
void reference_product(const T* a, const T* b, T* out, std::size_t m, std::size_t n, std::size_t k) {
    reference_product(a, static_cast<std::ptrdiff_t>(k), 1, b, static_cast<std::ptrdiff_t>(n), 1, out,
                      static_cast<std::ptrdiff_t>(n), 1, m, n, k);
}

}  // namespace product_support

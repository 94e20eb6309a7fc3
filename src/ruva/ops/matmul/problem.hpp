// MatmulProblem: the validated extents, strides and offsets of one product, and the tests the
// router and the kernels make on it.
//
// Built only by `validate_problem`, so every kernel may address any element of a, b and out
// through it without further checks: the layouts fit their storages and out is injective.
#pragma once

#include <cstddef>

#include "ruva/core/array.hpp"

namespace ruva::matmul {

struct MatmulProblem {
    std::size_t m, k, n;
    std::ptrdiff_t a_rs, a_cs, b_rs, b_cs, o_rs, o_cs;
    std::size_t a_off, b_off, o_off;

    // Problems below this size run on the calling thread.
    bool is_small() const noexcept {
        return m < 64 || m * k * n < 0x40000;  // wrapping product, as the threshold is defined
    }
    // Every operand dense row-major with rows of exactly K, N and N elements.
    bool fully_contiguous() const noexcept {
        return a_cs == 1 && a_rs == static_cast<std::ptrdiff_t>(k) && b_cs == 1 &&
               b_rs == static_cast<std::ptrdiff_t>(n) && o_cs == 1 && o_rs == static_cast<std::ptrdiff_t>(n);
    }
    bool out_rows_apart() const noexcept { return o_rs >= static_cast<std::ptrdiff_t>(n); }

    template <class T>
    const T* a_at(const T* a, std::size_t i, std::size_t p) const noexcept {
        return a + static_cast<std::ptrdiff_t>(a_off) + static_cast<std::ptrdiff_t>(i) * a_rs +
               static_cast<std::ptrdiff_t>(p) * a_cs;
    }
    template <class T>
    const T* b_at(const T* b, std::size_t p, std::size_t j) const noexcept {
        return b + static_cast<std::ptrdiff_t>(b_off) + static_cast<std::ptrdiff_t>(p) * b_rs +
               static_cast<std::ptrdiff_t>(j) * b_cs;
    }
    template <class T>
    T* out_at(T* out, std::size_t i, std::size_t j) const noexcept {
        return out + static_cast<std::ptrdiff_t>(o_off) + static_cast<std::ptrdiff_t>(i) * o_rs +
               static_cast<std::ptrdiff_t>(j) * o_cs;
    }
};

// Shapes first (ShapeMismatch {lhs: [M, K], rhs: [K2, N]}, also when it is out that disagrees),
// then the layouts of a and b against their storages, then the output-view check under "matmul".
template <class T>
Result<MatmulProblem> validate_problem(const ArrayView<T, 2>& a, const ArrayView<T, 2>& b,
                                       const ArrayViewMut<T, 2>& out);

// The density tests of the router (layout.hpp; axes of extent 1 are ignored).
template <class V>
bool row_major(const V& v) noexcept {
    return is_c_contiguous(v.ref());
}
template <class V>
bool column_major(const V& v) noexcept {
    return is_f_contiguous(v.ref());
}

}  // namespace ruva::matmul

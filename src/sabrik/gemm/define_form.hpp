// Defines a form's matrix kernels, declared in sabrik/forms.hpp, from its two shapes: each body is
// the framework (framework.hpp) instantiated with the form's primitives, compiled in the form's
// own translation unit with its flags. Used inside the form's namespace.
#pragma once

#include "sabrik/forms.hpp"
#include "sabrik/gemm/framework.hpp"

// Defines a form's bodies (inside its namespace) from its two shapes (framework.hpp).
#define SABRIK_GEMM_DEFINE_TYPE(T, Shape, shape_constant)                                                              \
    static_assert(::sabrik::gemm_detail::Framework<Shape>::NR == shape_constant.panel_width);                          \
    static_assert(::sabrik::gemm_detail::Framework<Shape>::MR == shape_constant.tile_rows);                            \
    GemmStatus gemm(std::span<const T> a, std::span<const T> b, std::span<T> out, std::size_t m, std::size_t n,        \
                    std::size_t k) {                                                                                   \
        return ::sabrik::gemm_detail::Framework<Shape>::gemm(a, b, out, m, n, k);                                      \
    }                                                                                                                  \
    GemmStatus gemm_panel_update(std::span<const T> panel, std::span<const T> b, std::span<T> out, std::size_t stride, \
                                 std::size_t rows, std::size_t kc, std::size_t n) {                                    \
        return ::sabrik::gemm_detail::Framework<Shape>::panel_update(panel, b, out, stride, rows, kc, n);              \
    }                                                                                                                  \
    GemmStatus gemm_rank1_update(std::span<const T> x, std::span<const T> y, std::span<T> out, std::size_t stride,     \
                                 std::size_t rows, std::size_t n) {                                                    \
        return ::sabrik::gemm_detail::Framework<Shape>::rank1_update(x, y, out, stride, rows, n);                      \
    }                                                                                                                  \
    void product(const T* a, std::size_t lda, const T* b, std::size_t ldb, T* out, std::size_t ldo, std::size_t m,     \
                 std::size_t n, std::size_t k, bool overwrite) {                                                       \
        ::sabrik::gemm_detail::Framework<Shape>::product(a, lda, b, ldb, out, ldo, m, n, k, overwrite);                \
    }                                                                                                                  \
    void pack_b_panels(const T* b, std::size_t ldb, std::size_t k, std::size_t n, std::size_t first, std::size_t end,  \
                       T* panels) {                                                                                    \
        ::sabrik::gemm_detail::Framework<Shape>::pack_b(b, ldb, k, n, first, end, panels);                             \
    }                                                                                                                  \
    void packed_rows(const T* a, std::size_t lda, const T* panels, std::size_t k, std::size_t n, T* out,               \
                     std::size_t ldo, std::size_t rows, bool overwrite) {                                              \
        ::sabrik::gemm_detail::Framework<Shape>::packed_rows(a, lda, panels, k, n, out, ldo, rows, overwrite);         \
    }

// Expands the per-type bodies twice, so the float and double kernels become overloads of the same
// names, told apart by their span and pointer types. Shape32 must therefore carry float primitives
// and Shape64 double ones. MATRIX_F32 and MATRIX_F64 are looked up where the macro is expanded and
// must be constant expressions there, since the static_asserts read them. With the AVX2 shapes,
// float has NV = 2 and W = 8, so panel_width must be 16 and tile_rows 6; double has W = 4, so 8
// and 6. Changing NV or MR alone stops the build, because panel_count(n) would no longer match the
// panels that pack_b writes.
#define SABRIK_GEMM_DEFINE_FORM(Shape32, Shape64)       \
    SABRIK_GEMM_DEFINE_TYPE(float, Shape32, MATRIX_F32) \
    SABRIK_GEMM_DEFINE_TYPE(double, Shape64, MATRIX_F64)

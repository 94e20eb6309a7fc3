// Scalar: the float32/float64 element abstraction and its contiguous slice kernels.
//
// Each kernel checks its length preconditions (internal-defect stops with fixed texts) and calls
// the kernel table of the form chosen for this processor (sabrik/kernels.hpp): the 512-bit form
// when AVX-512F is available, else the 256-bit form when AVX2 and FMA both are, else the portable
// form. The elementwise kernels and axpy give identical results in every form; sum_slice and
// dot_slice follow a fixed per-form summation order and may differ in the last bits between forms.
#pragma once

#include <cstddef>
#include <span>

namespace ruva {

template <class T>
struct Scalar;

template <>
struct Scalar<float> {
    static void add_slice(std::span<const float> a, std::span<const float> b, std::span<float> out);
    static void sub_slice(std::span<const float> a, std::span<const float> b, std::span<float> out);
    static void mul_slice(std::span<const float> a, std::span<const float> b, std::span<float> out);
    static void div_slice(std::span<const float> a, std::span<const float> b, std::span<float> out);
    static float dot_slice(std::span<const float> a, std::span<const float> b);
    static void axpy_slice(float alpha, std::span<const float> x, std::span<float> out);
    static float sum_slice(std::span<const float> a);
    // The matrix kernels (sabrik/gemm/gemm.hpp): out += a·b over dense row-major slices; the
    // 4-deep panel update out[i·stride + j] += Σ_c panel[c·rows + i]·b[c·n + j]; the rank-1 update
    // out[i·stride + j] += x[i]·y[j]. Every element: one fused multiply-add per term, in order, no
    // zero skipped. They report nothing: a call whose sizes the kernel refuses has no effect.
    static void gemm(std::span<const float> a, std::span<const float> b, std::span<float> out, std::size_t m,
                     std::size_t n, std::size_t k);
    static void gemm_panel_update(std::span<const float> panel, std::span<const float> b, std::span<float> out,
                                  std::size_t stride, std::size_t rows, std::size_t kc, std::size_t n);
    static void gemm_rank1_update(std::span<const float> x, std::span<const float> y, std::span<float> out,
                                  std::size_t stride, std::size_t rows, std::size_t n);
};

template <>
struct Scalar<double> {
    static double dot_slice(std::span<const double> a, std::span<const double> b);
    static void axpy_slice(double alpha, std::span<const double> x, std::span<double> out);
    static double sum_slice(std::span<const double> a);
    static double abs_sum_slice(std::span<const double> x);
    static double max_abs_slice(std::span<const double> x);
    // The matrix kernels (sabrik/gemm/gemm.hpp): out += a·b over dense row-major slices; the
    // 4-deep panel update out[i·stride + j] += Σ_c panel[c·rows + i]·b[c·n + j]; the rank-1 update
    // out[i·stride + j] += x[i]·y[j]. Every element: one fused multiply-add per term, in order, no
    // zero skipped. They report nothing: a call whose sizes the kernel refuses has no effect.
    static void gemm(std::span<const double> a, std::span<const double> b, std::span<double> out, std::size_t m,
                     std::size_t n, std::size_t k);
    static void gemm_panel_update(std::span<const double> panel, std::span<const double> b, std::span<double> out,
                                  std::size_t stride, std::size_t rows, std::size_t kc, std::size_t n);
    static void gemm_rank1_update(std::span<const double> x, std::span<const double> y, std::span<double> out,
                                  std::size_t stride, std::size_t rows, std::size_t n);
};

}  // namespace ruva

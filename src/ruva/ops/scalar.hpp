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
};

template <>
struct Scalar<double> {
    static double dot_slice(std::span<const double> a, std::span<const double> b);
    static void axpy_slice(double alpha, std::span<const double> x, std::span<double> out);
    static double sum_slice(std::span<const double> a);
    static double abs_sum_slice(std::span<const double> x);
    static double max_abs_slice(std::span<const double> x);
};

}  // namespace ruva

// Scalar: the float32/float64 element abstraction and its contiguous slice kernels.
//
// Every call dispatches on the process-wide processor-feature record: the 512-bit form when
// AVX-512F is available, else the 256-bit form when AVX2 and FMA both are, else the portable loop.
// The elementwise kernels and axpy give identical results in every form; sum_slice and dot_slice
// follow a fixed per-form summation order and may differ in the last bits between forms.
// Length preconditions are internal-defect stops.
#pragma once

#include <cstddef>
#include <span>

#include "platform/cpu_features.hpp"

namespace ruva {

// Detected once per process (thread-safe first use), read without locks afterwards.
const platform::CpuFeatures& cpu_features() noexcept;

enum class KernelForm { Avx512, Avx2, Portable };
KernelForm kernel_form() noexcept;

// The portable loops, callable directly (tests compare every form against plain reference loops).
namespace portable {
void add_slice(std::span<const float> a, std::span<const float> b, std::span<float> out);
void sub_slice(std::span<const float> a, std::span<const float> b, std::span<float> out);
void mul_slice(std::span<const float> a, std::span<const float> b, std::span<float> out);
void div_slice(std::span<const float> a, std::span<const float> b, std::span<float> out);
float sum_slice(std::span<const float> a);
double sum_slice(std::span<const double> a);
float dot_slice(std::span<const float> a, std::span<const float> b);
double dot_slice(std::span<const double> a, std::span<const double> b);
void axpy_slice(float alpha, std::span<const float> x, std::span<float> out);
void axpy_slice(double alpha, std::span<const double> x, std::span<double> out);
double abs_sum_slice(std::span<const double> x);
double max_abs_slice(std::span<const double> x);
}  // namespace portable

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

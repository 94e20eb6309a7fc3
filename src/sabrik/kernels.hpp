// The kernel dispatch table: one table of function pointers per instruction-set form, all three
// laid out side by side in kernels.cpp, and the one choice among them made from the processor
// features (kernel_form.hpp). Callers take the table once and call through it; nothing outside
// sabrik chooses a form or includes a form's code.
//
// Forms: 512-bit (AVX-512F, 16 float32 / 8 float64 lanes), 256-bit (AVX2 with FMA, 8 / 4 lanes),
// and portable (baseline instruction set). Each form's bodies live in their own translation units
// compiled with that form's flags (vector_ops_avx512.cpp, vector_ops_avx2.cpp,
// vector_ops_portable.cpp); calling a form the processor lacks is undefined, so `form_kernels`
// hands out only supported ones. Where a kernel promises exact per-element results (elementwise,
// axpy, the streamed Kronecker row) every form gives the same bits; the reductions follow a fixed
// order per form and may differ in the last bits between forms (see each form file's header).
//
// How to add a kernel (say `gemv`, float64):
//   1. add its pointer to ElementKernels<double> below (a function type alias plus the member;
//      kernels that can refuse their sizes return a status, like VectorOpStatus, so their caller
//      can fall back as it must);
//   2. declare it once for every form in forms.hpp (one line in SABRIK_DECLARE_FORM);
//   3. implement it in each form's file (or in a file of its own compiled with that form's flags,
//      e.g. sabrik/gemm/gemm_avx512.cpp, added to the form's library in meson.build);
//   4. name it in each of the three tables in kernels.cpp. A table that leaves an entry out does
//      not compile (missing-initializer warnings are errors), a form without the body does not link;
//   5. prove every form bit for bit against a reference loop in its order in tests/cpp/sabrik,
//      looping over form_kernels(form) for each form the processor supports.
// The matrix kernels (`gemm`, `gemm_panel_update`, `gemm_rank1_update` and the shared-panel
// product) sit in both element tables as one `matrix` entry, declared by SABRIK_DECLARE_FORM and
// defined per form in sabrik/gemm; `gemv`, `gemv_transpose`, `rotate_rows` and `reflect_rows` sit
// in ElementKernels<double>.
//
// How to add a form: a new KernelForm value and its feature test (kernel_form.cpp), its flags in
// the root meson.build and a static library in sabrik/meson.build, SABRIK_DECLARE_FORM(name) in
// forms.hpp, its bodies, and its table in kernels.cpp (a form may reuse another form's body where
// it has nothing better, as the vector forms do for the float64 sum).
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <type_traits>

#include "sabrik/gemv/gemv.hpp"
#include "sabrik/gemm/gemm.hpp"
#include "sabrik/kernel_form.hpp"
#include "sabrik/reflection/reflect_rows.hpp"
#include "sabrik/rotation/rotate_rows.hpp"
#include "sabrik/vector_ops.hpp"

namespace sabrik {

template <class T>
struct ElementKernels;

template <>
struct ElementKernels<float> {
    using Binary = VectorOpStatus(std::span<const float> a, std::span<const float> b, std::span<float> out);
    using Dot = std::expected<float, VectorOpError>(std::span<const float> a, std::span<const float> b);
    using Axpy = VectorOpStatus(float alpha, std::span<const float> x, std::span<float> out);
    using Sum = float(std::span<const float> x);

    Binary* add;  // out[i] = a[i] op b[i]; out may be longer than a (only out[0..n) is written)
    Binary* sub;
    Binary* mul;
    Binary* div;
    Dot* dot;                     // Σ a[i]·b[i] in the form's order
    Axpy* axpy;                   // out[i] = fma(alpha, x[i], out[i])
    Sum* sum;                     // Σ x[i] in the form's order
    MatrixKernels<float> matrix;  // gemm and its companions (sabrik/gemm/gemm.hpp)
};

template <>
struct ElementKernels<double> {
    using Dot = std::expected<double, VectorOpError>(std::span<const double> a, std::span<const double> b);
    using Axpy = VectorOpStatus(double alpha, std::span<const double> x, std::span<double> out);
    using Reduction = double(std::span<const double> x);
    // out[j·n + l] = x[j·x_stride]·y[l] for j < count, l < n (the Kronecker product of two vectors),
    // +0.0 throughout a block whose factor is a zero of either sign (y is then not read for it).
    // Assumptions: out is 8-byte aligned and holds count·n elements; x_stride may be negative.
    // Written with non-temporal stores: call stream_fence() after the last call before the output
    // is read or handed to another thread.
    using StreamKron = void(const double* x, std::ptrdiff_t x_stride, std::size_t count, const double* y, std::size_t n,
                            double* out);
    // y += A·x (`gemv`) or y += Aᵀ·x (`gemv_transpose`) over a row-major rows×cols matrix with a row
    // stride (sabrik/gemv/gemv.hpp).
    using Gemv = GemvStatus(std::span<const double> a, std::span<const double> x, std::span<double> y, std::size_t rows,
                            std::size_t cols, std::size_t stride);
    // A sequence of plane rotations applied, in order, to rows of a row-major matrix
    // (sabrik/rotation/rotate_rows.hpp).
    using RotateRows = RotateStatus(std::span<const RowRotation> seq, std::span<double> data, std::size_t rows,
                                    std::size_t stride, std::size_t width);
    // Householder reflectors applied, in order, to every row of a row-major matrix with the form's
    // dot and axpy arithmetic (sabrik/reflection/reflect_rows.hpp).
    using ReflectRows = ReflectStatus(std::span<const RowReflector> reflectors, std::span<double> data,
                                      std::size_t rows, std::size_t stride, std::size_t len);
    // out[k] = dot(a, b[k·ldb, k·ldb + a.len)) for k < out.len, each bit-identical to `dot` of the
    // same form (the vector forms share the loads of a between several products). Refused
    // (LengthMismatch, nothing written) when a slice would end past b (dots_fit, vector_ops.hpp).
    using Dots = VectorOpStatus(std::span<const double> a, std::span<const double> b, std::size_t ldb,
                                std::span<double> out);
    // Rows k = 1..w−1 of u (ldu apart, n columns): u[k, j] −= Σ_{l<k} c[k·ldc + l]·u[l, j], the sum
    // formed from +0.0 in ascending l with a rounding per product and per addition, then
    // subtracted once; rows are finished in ascending order. The same bits in every form. Refused
    // (LengthMismatch, nothing written) when the block does not fit (forward_sums_fit).
    using ForwardSums = VectorOpStatus(std::span<const double> c, std::size_t ldc, std::span<double> u, std::size_t ldu,
                                       std::size_t w, std::size_t n);

    Dot* dot;
    Axpy* axpy;
    Reduction* sum;      // the portable order in every form (there is no vector form of it)
    Reduction* abs_sum;  // Σ |x[i]| in the form's order
    Reduction* max_abs;  // max |x[i]|, +0.0 when empty; exact for NaN-free input
    StreamKron* stream_kron;
    Gemv* gemv;                 // lane order per form
    Gemv* gemv_transpose;       // the same bits in every form
    RotateRows* rotate_rows;    // the same bits in every form
    ReflectRows* reflect_rows;  // the dot order of the form
    MatrixKernels<double> matrix;  // gemm and its companions (sabrik/gemm/gemm.hpp)
    Dots* dots;
    ForwardSums* forward_sums;
};

struct Kernels {
    KernelForm form;
    ElementKernels<float> f32;
    ElementKernels<double> f64;

    template <class T>
    const ElementKernels<T>& of() const noexcept {
        if constexpr (std::is_same_v<T, float>)
            return f32;
        else
            return f64;
    }
};

// The table of the form chosen for this processor, decided once (thread-safe first use). Callers
// in loops take the reference once and call through it.
const Kernels& kernels() noexcept;

// The table of `form`, or nullptr when this processor cannot run it (tests run every form the
// processor supports).
const Kernels* form_kernels(KernelForm form) noexcept;

// Makes this thread's earlier non-temporal stores globally visible (a store fence).
void stream_fence() noexcept;

}  // namespace sabrik

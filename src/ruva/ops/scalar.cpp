// Scalar slice kernels: length preconditions, then dispatch 512-bit -> 256-bit -> portable.
//
// The length checks here are internal-defect stops (callers guarantee equal lengths), so the
// vector forms' own length errors cannot occur; should one ever be reported, the portable loop
// processes the slices instead of failing.
#include "ruva/ops/scalar.hpp"

#include "ruva/core/stop.hpp"
#include "sabrik/vector_ops.hpp"

namespace ruva {

const platform::CpuFeatures& cpu_features() noexcept {
    // Function-local static: initialised exactly once even when first used from several threads.
    static const platform::CpuFeatures features = platform::detect_cpu_features();
    return features;
}

KernelForm kernel_form() noexcept {
    static const KernelForm form = [] {
        const platform::CpuFeatures& f = cpu_features();
        // The 512-bit form is compiled with AVX2 and FMA enabled as well, so it is taken only
        // when those are present too (every processor with AVX-512F has them).
        if (f.avx512f && f.avx2 && f.fma) return KernelForm::Avx512;
        if (f.avx2 && f.fma) return KernelForm::Avx2;
        return KernelForm::Portable;
    }();
    return form;
}

namespace {

using FloatSpan = std::span<const float>;
using OutSpan = std::span<float>;
using VectorBinary = sabrik::VectorOpStatus (*)(FloatSpan, FloatSpan, OutSpan);
using PortableBinary = void (*)(FloatSpan, FloatSpan, OutSpan);

struct BinaryKernel {
    const char* inputs_text;  // a and b differ
    const char* output_text;  // a and out differ
    VectorBinary avx512;
    VectorBinary avx2;
    PortableBinary portable;
};

constexpr BinaryKernel ADD{"add_slice: a.len() != b.len()", "add_slice: output length mismatch", &sabrik::avx512::add,
                           &sabrik::avx2::add, &portable::add_slice};
constexpr BinaryKernel SUB{"sub_slice: a.len() != b.len()", "sub_slice: output length mismatch", &sabrik::avx512::sub,
                           &sabrik::avx2::sub, &portable::sub_slice};
constexpr BinaryKernel MUL{"mul_slice: a.len() != b.len()", "mul_slice: output length mismatch", &sabrik::avx512::mul,
                           &sabrik::avx2::mul, &portable::mul_slice};
constexpr BinaryKernel DIV{"div_slice: a.len() != b.len()", "div_slice: output length mismatch", &sabrik::avx512::div,
                           &sabrik::avx2::div, &portable::div_slice};

void run_binary(const BinaryKernel& k, FloatSpan a, FloatSpan b, OutSpan out) {
    if (a.size() != b.size()) [[unlikely]]
        stop_length_mismatch(k.inputs_text, a.size(), b.size());
    if (a.size() != out.size()) [[unlikely]]
        stop_length_mismatch(k.output_text, a.size(), out.size());
    switch (kernel_form()) {
        case KernelForm::Avx512:
            if (k.avx512(a, b, out)) return;
            break;
        case KernelForm::Avx2:
            if (k.avx2(a, b, out)) return;
            break;
        case KernelForm::Portable: break;
    }
    k.portable(a, b, out);
}

template <class T>
T run_dot(std::span<const T> a, std::span<const T> b) {
    if (a.size() != b.size()) [[unlikely]]
        stop_length_mismatch("dot_slice: a.len() != b.len()", a.size(), b.size());
    switch (kernel_form()) {
        case KernelForm::Avx512:
            if (auto r = sabrik::avx512::dot(a, b)) return *r;
            break;
        case KernelForm::Avx2:
            if (auto r = sabrik::avx2::dot(a, b)) return *r;
            break;
        case KernelForm::Portable: break;
    }
    return portable::dot_slice(a, b);
}

template <class T>
void run_axpy(T alpha, std::span<const T> x, std::span<T> out) {
    if (x.size() != out.size()) [[unlikely]]
        stop_length_mismatch("axpy_slice: x.len() != out.len()", x.size(), out.size());
    switch (kernel_form()) {
        case KernelForm::Avx512:
            if (sabrik::avx512::axpy(alpha, x, out)) return;
            break;
        case KernelForm::Avx2:
            if (sabrik::avx2::axpy(alpha, x, out)) return;
            break;
        case KernelForm::Portable: break;
    }
    portable::axpy_slice(alpha, x, out);
}

}  // namespace

void Scalar<float>::add_slice(FloatSpan a, FloatSpan b, OutSpan out) { run_binary(ADD, a, b, out); }
void Scalar<float>::sub_slice(FloatSpan a, FloatSpan b, OutSpan out) { run_binary(SUB, a, b, out); }
void Scalar<float>::mul_slice(FloatSpan a, FloatSpan b, OutSpan out) { run_binary(MUL, a, b, out); }
void Scalar<float>::div_slice(FloatSpan a, FloatSpan b, OutSpan out) { run_binary(DIV, a, b, out); }

float Scalar<float>::dot_slice(FloatSpan a, FloatSpan b) { return run_dot(a, b); }

void Scalar<float>::axpy_slice(float alpha, FloatSpan x, OutSpan out) { run_axpy(alpha, x, out); }

float Scalar<float>::sum_slice(FloatSpan a) {
    switch (kernel_form()) {
        case KernelForm::Avx512: return sabrik::avx512::sum(a);
        case KernelForm::Avx2: return sabrik::avx2::sum(a);
        case KernelForm::Portable: break;
    }
    return portable::sum_slice(a);
}

double Scalar<double>::dot_slice(std::span<const double> a, std::span<const double> b) { return run_dot(a, b); }

void Scalar<double>::axpy_slice(double alpha, std::span<const double> x, std::span<double> out) {
    run_axpy(alpha, x, out);
}

// There is no vector form of the float64 sum: every processor takes the portable order.
double Scalar<double>::sum_slice(std::span<const double> a) { return portable::sum_slice(a); }

double Scalar<double>::abs_sum_slice(std::span<const double> x) {
    switch (kernel_form()) {
        case KernelForm::Avx512: return sabrik::avx512::abs_sum(x);
        case KernelForm::Avx2: return sabrik::avx2::abs_sum(x);
        case KernelForm::Portable: break;
    }
    return portable::abs_sum_slice(x);
}

double Scalar<double>::max_abs_slice(std::span<const double> x) {
    switch (kernel_form()) {
        case KernelForm::Avx512: return sabrik::avx512::max_abs(x);
        case KernelForm::Avx2: return sabrik::avx2::max_abs(x);
        case KernelForm::Portable: break;
    }
    return portable::max_abs_slice(x);
}

}  // namespace ruva

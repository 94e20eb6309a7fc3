// Scalar slice kernels: length preconditions, then one call through the kernel table.
//
// The length checks here are internal-defect stops (callers guarantee equal lengths), and the
// table's kernels refuse only the very lengths checked here, so a refusal cannot occur; should one
// ever be reported, it is an internal-defect stop as well rather than a silently skipped slice.
#include "ruva/ops/scalar.hpp"

#include "ruva/core/stop.hpp"
#include "sabrik/kernels.hpp"

namespace ruva {

namespace {

using FloatSpan = std::span<const float>;
using OutSpan = std::span<float>;
using BinaryEntry = sabrik::ElementKernels<float>::Binary* sabrik::ElementKernels<float>::*;

// What distinguishes one elementwise operation from another, so that run_binary can serve all
// four. The entry is a pointer to a table member, not to a function: it is a compile-time
// constant, while the table it is applied to is obtained at run time.
struct BinaryKernel {
    const char* inputs_text;  // a and b differ
    const char* output_text;  // a and out differ
    BinaryEntry entry;
};

// The four entries share one type, so the compiler cannot notice a text paired with the wrong
// operation.
constexpr BinaryKernel ADD{"add_slice: a.len() != b.len()", "add_slice: output length mismatch",
                           &sabrik::ElementKernels<float>::add};
constexpr BinaryKernel SUB{"sub_slice: a.len() != b.len()", "sub_slice: output length mismatch",
                           &sabrik::ElementKernels<float>::sub};
constexpr BinaryKernel MUL{"mul_slice: a.len() != b.len()", "mul_slice: output length mismatch",
                           &sabrik::ElementKernels<float>::mul};
constexpr BinaryKernel DIV{"div_slice: a.len() != b.len()", "div_slice: output length mismatch",
                           &sabrik::ElementKernels<float>::div};

// Never returns, which lets callers use a kernel's result right after the check.
[[noreturn, gnu::cold]] void kernel_refused(const char* kernel) {
    stop(std::string("invariant: ") + kernel + " kernel refused lengths that passed its precondition");
}

// Comparing a with b and then a with out makes all three lengths equal. Lengths 4, 4, 3 stop with
// the output text; 4, 3, 3 stop with the input text.
void run_binary(const BinaryKernel& k, FloatSpan a, FloatSpan b, OutSpan out) {
    if (a.size() != b.size()) [[unlikely]]
        stop_length_mismatch(k.inputs_text, a.size(), b.size());
    if (a.size() != out.size()) [[unlikely]]
        stop_length_mismatch(k.output_text, a.size(), out.size());
    // The outer parentheses are required, since a call binds tighter than the member-pointer
    // operator.
    if (!(sabrik::kernels().f32.*k.entry)(a, b, out)) [[unlikely]]
        kernel_refused("elementwise");
}

// T is deduced from the spans, which must already be span<const T>, as deduction applies no
// conversions.
template <class T>
T run_dot(std::span<const T> a, std::span<const T> b) {
    if (a.size() != b.size()) [[unlikely]]
        stop_length_mismatch("dot_slice: a.len() != b.len()", a.size(), b.size());
    // The result is tested before it is dereferenced, so a refusal stays distinct from a product
    // of 0.
    const auto r = sabrik::kernels().of<T>().dot(a, b);
    if (!r) [[unlikely]]
        kernel_refused("dot");
    return *r;
}

// The kernel receives out as its destination, and alpha is passed on unexamined, zero included.
template <class T>
void run_axpy(T alpha, std::span<const T> x, std::span<T> out) {
    if (x.size() != out.size()) [[unlikely]]
        stop_length_mismatch("axpy_slice: x.len() != out.len()", x.size(), out.size());
    if (!sabrik::kernels().of<T>().axpy(alpha, x, out)) [[unlikely]]
        kernel_refused("axpy");
}

}  // namespace

void Scalar<float>::add_slice(FloatSpan a, FloatSpan b, OutSpan out) { run_binary(ADD, a, b, out); }
void Scalar<float>::sub_slice(FloatSpan a, FloatSpan b, OutSpan out) { run_binary(SUB, a, b, out); }
void Scalar<float>::mul_slice(FloatSpan a, FloatSpan b, OutSpan out) { run_binary(MUL, a, b, out); }
void Scalar<float>::div_slice(FloatSpan a, FloatSpan b, OutSpan out) { run_binary(DIV, a, b, out); }

float Scalar<float>::dot_slice(FloatSpan a, FloatSpan b) { return run_dot(a, b); }

void Scalar<float>::axpy_slice(float alpha, FloatSpan x, OutSpan out) { run_axpy(alpha, x, out); }

// With one span there are no lengths to compare, so the kernel's result is returned directly, and
// an empty span is forwarded as it is.
float Scalar<float>::sum_slice(FloatSpan a) { return sabrik::kernels().f32.sum(a); }

double Scalar<double>::dot_slice(std::span<const double> a, std::span<const double> b) { return run_dot(a, b); }

void Scalar<double>::axpy_slice(double alpha, std::span<const double> x, std::span<double> out) {
    run_axpy(alpha, x, out);
}

double Scalar<double>::sum_slice(std::span<const double> a) { return sabrik::kernels().f64.sum(a); }

double Scalar<double>::abs_sum_slice(std::span<const double> x) { return sabrik::kernels().f64.abs_sum(x); }

double Scalar<double>::max_abs_slice(std::span<const double> x) { return sabrik::kernels().f64.max_abs(x); }

// The matrix kernels check their own sizes, and a call they refuse has no effect: the
// index-guarded loop that would run instead does nothing under the same size conditions. So the
// entry points report nothing.
#define RUVA_MATRIX_ENTRIES(T)                                                                                       \
    void Scalar<T>::gemm(std::span<const T> a, std::span<const T> b, std::span<T> out, std::size_t m, std::size_t n, \
                         std::size_t k) {                                                                            \
        (void)sabrik::kernels().of<T>().matrix.gemm(a, b, out, m, n, k);                                             \
    }                                                                                                                \
    void Scalar<T>::gemm_panel_update(std::span<const T> panel, std::span<const T> b, std::span<T> out,              \
                                      std::size_t stride, std::size_t rows, std::size_t kc, std::size_t n) {         \
        (void)sabrik::kernels().of<T>().matrix.gemm_panel_update(panel, b, out, stride, rows, kc, n);                \
    }                                                                                                                \
    void Scalar<T>::gemm_rank1_update(std::span<const T> x, std::span<const T> y, std::span<T> out,                  \
                                      std::size_t stride, std::size_t rows, std::size_t n) {                         \
        (void)sabrik::kernels().of<T>().matrix.gemm_rank1_update(x, y, out, stride, rows, n);                        \
    }

RUVA_MATRIX_ENTRIES(float)
RUVA_MATRIX_ENTRIES(double)

#undef RUVA_MATRIX_ENTRIES

}  // namespace ruva

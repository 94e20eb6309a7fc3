/*
 * Binds the double dot and axpy loops to one instruction-set form and hands them out as a pair of
 * plain function pointers. The vector forms report errors through their results, so thin wrappers
 * turn a failure into a run of the portable loop.
 */
#include "ruva/linalg/slice_kernels.hpp"

#include "ruva/ops/scalar.hpp"
#include "sabrik/vector_ops.hpp"

namespace ruva::linalg {

namespace {

// The vector forms report a length error only for slices of different lengths, which these
// callers never pass; the portable loop would then be the dispatcher's fallback as well.
template <auto Dot>
double vector_dot(const double* a, const double* b, std::size_t n) {
    if (auto r = Dot({a, n}, {b, n})) return *r;
    return portable::dot_slice({a, n}, {b, n});
}

template <auto Axpy>
void vector_axpy(double alpha, const double* x, double* out, std::size_t n) {
    // Axpy accumulates into out, so this second run is right only if the failed call has written
    // nothing.
    if (!Axpy(alpha, {x, n}, {out, n})) portable::axpy_slice(alpha, {x, n}, {out, n});
}

double portable_dot(const double* a, const double* b, std::size_t n) { return portable::dot_slice({a, n}, {b, n}); }
void portable_axpy(double alpha, const double* x, double* out, std::size_t n) {
    portable::axpy_slice(alpha, {x, n}, {out, n});
}

using DotFn = std::expected<double, sabrik::VectorOpError> (*)(std::span<const double>, std::span<const double>);
using AxpyFn = sabrik::VectorOpStatus (*)(double, std::span<const double>, std::span<double>);

SliceKernels resolve() noexcept {
    switch (kernel_form()) {
        case KernelForm::Avx512:
            // The kernel is a template argument, so each wrapper is an ordinary function that fits
            // the SliceKernels pointers.
            return {vector_dot<static_cast<DotFn>(&sabrik::avx512::dot)>,
                    vector_axpy<static_cast<AxpyFn>(&sabrik::avx512::axpy)>};
        case KernelForm::Avx2:
            return {vector_dot<static_cast<DotFn>(&sabrik::avx2::dot)>,
                    vector_axpy<static_cast<AxpyFn>(&sabrik::avx2::axpy)>};
        case KernelForm::Portable: break;
    }
    return {portable_dot, portable_axpy};
}

}  // namespace

const SliceKernels& slice_kernels() noexcept {
    // Initialised by the first call, once even when threads race; later calls return the same
    // table without asking kernel_form() again.
    static const SliceKernels kernels = resolve();
    return kernels;
}

}  // namespace ruva::linalg

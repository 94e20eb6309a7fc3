// The float64 dot and axpy slice kernels of the detected instruction-set form, resolved once.
//
// `Scalar<double>::dot_slice` / `axpy_slice` pick their form on every call. The factorizations call
// them once per matrix entry on short slices, where that per-call dispatch is a visible part of the
// cost, so they resolve the form once per call of the factorization and call the chosen kernel
// directly. These are the very kernels the dispatch would pick (same form, same summation order),
// so the results are bit-identical to `dot_slice` / `axpy_slice`.
#pragma once

#include <cstddef>

namespace ruva::linalg {

struct SliceKernels {
    double (*dot)(const double* a, const double* b, std::size_t n);
    void (*axpy)(double alpha, const double* x, double* out, std::size_t n);
};

const SliceKernels& slice_kernels() noexcept;

}  // namespace ruva::linalg

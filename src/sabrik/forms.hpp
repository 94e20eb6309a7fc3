// The bodies of every instruction-set form, declared once for all forms with the signatures of the
// dispatch table (kernels.hpp). Only the files that define the bodies and kernels.cpp, which puts
// them into the tables, include this header; everyone else calls through kernels() or
// form_kernels(), which never hand out a form the processor lacks.
#pragma once

#include "sabrik/kernels.hpp"

// One line per kernel; each form defines all of them in its namespace.
#define SABRIK_DECLARE_FORM(form)                                    \
    namespace form {                                                 \
    ElementKernels<float>::Binary add, sub, mul, div;                \
    ElementKernels<float>::Dot dot;                                  \
    ElementKernels<double>::Dot dot;                                 \
    ElementKernels<float>::Axpy axpy;                                \
    ElementKernels<double>::Axpy axpy;                               \
    ElementKernels<float>::Sum sum;                                  \
    ElementKernels<double>::Reduction abs_sum, max_abs;              \
    ElementKernels<double>::ReflectRounded reflect_rounded;          \
    ElementKernels<double>::ReflectRoundedPair reflect_rounded_pair; \
    ElementKernels<double>::ReflectFusedPair reflect_fused_pair;     \
    ElementKernels<double>::ReflectRightPair reflect_right_pair;     \
    }

namespace sabrik {

SABRIK_DECLARE_FORM(avx512)
SABRIK_DECLARE_FORM(avx2)
SABRIK_DECLARE_FORM(portable)

// Bodies that only the portable form has; the vector forms' tables name them too.
namespace portable {
ElementKernels<double>::Reduction sum;
ElementKernels<double>::StreamKron stream_kron;
}  // namespace portable

}  // namespace sabrik

#undef SABRIK_DECLARE_FORM

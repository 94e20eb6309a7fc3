// Explicitly vectorised bodies of the contiguous slice kernels, one namespace per instruction-set
// form. Each form is compiled in its own translation unit with that form's flags; the caller
// (ruva::Scalar) picks the form from the detected processor features and must not call a form
// the processor lacks.
//
// Lane width W: 16 float32 / 8 float64 in the 512-bit form, 8 float32 / 4 float64 in the 256-bit
// form. Lengths are checked before anything is read or written; on an error nothing is written.
#pragma once

#include <cstddef>
#include <expected>
#include <span>

namespace sabrik {

enum class VectorOpError : int {
    LengthMismatch = 0,  // the two inputs (for axpy: x and out) differ in length
    OutputTooShort = 3,  // the output is shorter than the inputs
};

using VectorOpStatus = std::expected<void, VectorOpError>;

// Elementwise outputs of at least this many elements are written with non-temporal stores.
inline constexpr std::size_t STREAM_THRESHOLD = 2097152;

#define SABRIK_DECLARE_VECTOR_FORM(form)                                                            \
    namespace form {                                                                                \
    VectorOpStatus add(std::span<const float> a, std::span<const float> b, std::span<float> out);   \
    VectorOpStatus sub(std::span<const float> a, std::span<const float> b, std::span<float> out);   \
    VectorOpStatus mul(std::span<const float> a, std::span<const float> b, std::span<float> out);   \
    VectorOpStatus div(std::span<const float> a, std::span<const float> b, std::span<float> out);   \
    std::expected<float, VectorOpError> dot(std::span<const float> a, std::span<const float> b);    \
    std::expected<double, VectorOpError> dot(std::span<const double> a, std::span<const double> b); \
    VectorOpStatus axpy(float alpha, std::span<const float> x, std::span<float> out);               \
    VectorOpStatus axpy(double alpha, std::span<const double> x, std::span<double> out);            \
    float sum(std::span<const float> x);                                                            \
    double abs_sum(std::span<const double> x);                                                      \
    double max_abs(std::span<const double> x);                                                      \
    }

SABRIK_DECLARE_VECTOR_FORM(avx512)
SABRIK_DECLARE_VECTOR_FORM(avx2)

#undef SABRIK_DECLARE_VECTOR_FORM

}  // namespace sabrik

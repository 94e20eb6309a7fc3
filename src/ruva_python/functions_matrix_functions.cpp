// matexp on float64 matrices.
#include "ruva/linalg/matrix_function.hpp"
#include "ruva_python/calls.hpp"

namespace ruva_python {

namespace {

// Supplies the two steps specific to this function: the computation on the matrix and the
// conversion of its result. as_numpy can be passed as it stands because one array comes back,
// where qr_body needs a lambda to build a tuple.
PyObject* matexp_body(const Call& call) {
    return one_matrix_call(
        call, [](const auto& a) { return ruva::linalg::matrix_exponential(a); }, as_numpy);
}

}  // namespace

// extern gives this const object external linkage, which a namespace-scope const lacks by default,
// so the registration table in module.cpp can refer to it. The example traced: ‖A‖∞ is 1, so s = 1
// and A/2 is exponentiated; A² = 0 leaves I + A/2, and squaring that once gives I + A.
extern const PythonFunction py_matexp{
    .name = "matexp",
    .parameters = {array_parameter("a", Intake::F64Matrix, "The square matrix A, shape (n, n).")},
    .body = matexp_body,
    .editor =
        {
            .summary = "Matrix exponential e^A by scaling and squaring: A is scaled by 2^-s, s the smallest "
                       "integer with ‖A‖∞·2^-s ≤ 1/2, the [6/6] Padé approximant is evaluated there and squared s "
                       "times. Overflow while squaring is not detected: entries may become inf.",
            .returns = "npt.NDArray[np.float64]",
            .result = "float64 array of shape (n, n): e^A.",
            .raises = {RAISES_NOT_SQUARE,
                       "ValueError: an entry is NaN or infinite (\"Storage error: matrix exponential requires "
                       "finite entries\").",
                       "ValueError: s would reach 1024 (\"Storage error: matrix exponential scaling exponent "
                       "overflow\").",
                       "ValueError: the Padé denominator is singular (the LU inverse's \"Storage error: LU "
                       "pivot column ... is exactly zero: matrix is singular\")."},
            .example = ">>> a = np.array([[0.0, 1.0], [0.0, 0.0]])\n"
                       ">>> rv.matexp(a)\n"
                       "array([[1., 1.],\n"
                       "       [0., 1.]])",
        },
};

}  // namespace ruva_python

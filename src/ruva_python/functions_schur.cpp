// hessenberg, schur and eigenvalues of general (non-symmetric) float64 matrices.
#include "ruva/linalg/hessenberg.hpp"
#include "ruva/linalg/schur.hpp"
#include "ruva_python/calls.hpp"

namespace ruva_python {

namespace {

// Exposes three views of a general square matrix: its Hessenberg form, its real Schur form and its
// eigenvalues alone. The bodies share one path, in which one_matrix_call admits the array, runs a
// ruva::linalg routine on it and passes a successful result to a converter. Factorizations become
// a tuple of two arrays with Q first; eigenvalues become one complex array. The parameter and the
// error texts are shared constants, so a change to one of them shows in the documentation of each
// function that lists it.
constexpr const char* TWO_MATRICES = "tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]";

constexpr Parameter kGeneral = array_parameter("a", Intake::F64Matrix, "The square matrix A, shape (n, n).");

constexpr const char* kNonFinite =
    "ValueError: an entry is NaN or infinite (\"Storage error: Hessenberg input contains a non-finite value\").";
// The step limit grows with the order: 300 for n up to 10, 1500 for n = 50. This is documentation
// text; changing it does not move the limit.
constexpr const char* kNotConverged =
    "ValueError: a block did not deflate within 30·max(10, n) double-shift steps (\"Solver did not converge "
    "after ... iterations (residual ..., tolerance 0.0000000000000002220446049250313)\").";

PyObject* hessenberg_body(const Call& call) {
    return one_matrix_call(
        call, [](const auto& a) { return ruva::linalg::hessenberg_reduce(a); },
        [](ruva::linalg::HessenbergFactors&& f) {
            // The factors are moved out of `f`, so each may be used once. The tuple order is what
            // callers unpack and must agree with the "(Q, H)" in the declaration.
            return result_tuple({to_numpy(std::move(f.q)), to_numpy(std::move(f.h))});
        });
}

PyObject* schur_body(const Call& call) {
    return one_matrix_call(
        call, [](const auto& a) { return ruva::linalg::real_schur(a); },
        [](ruva::linalg::SchurFactors&& f) {
            return result_tuple({to_numpy(std::move(f.q)), to_numpy(std::move(f.t))});
        });
}

// The result is a single array, so the stock as_numpy converter replaces the tuple-building lambda
// of the other two bodies.
PyObject* eigenvalues_body(const Call& call) {
    return one_matrix_call(
        call, [](const auto& a) { return ruva::linalg::eigenvalues_general(a); }, as_numpy);
}

}  // namespace

// With n = 2 the column range 0..n-3 is empty, so Q is the identity and H equals A, as in the
// example. With n = 3 there is one reflector: entries 3 and 4 below the diagonal of column 0
// become one entry of magnitude 5 and an exact zero.
extern const PythonFunction py_hessenberg{
    .name = "hessenberg",
    .parameters = {kGeneral},
    .body = hessenberg_body,
    .doc = "Hessenberg reduction `A = Q H Qᵀ`. Returns `(Q, H)`.",
    .editor =
        {
            .summary = "Householder reflectors, one per column 0..n-3, each applied from the left and from the "
                       "right (Q = H0 H1 ... H(n-3)).",
            .returns = TWO_MATRICES,
            .result = "(Q, H): Q, float64 array of shape (n, n), orthogonal; H, float64 array of shape (n, n), "
                      "upper Hessenberg with exact zeros below the first subdiagonal.",
            .raises = {RAISES_NOT_SQUARE, kNonFinite},
            .example = ">>> q, h = rv.hessenberg(np.array([[1.0, 2.0], [3.0, 4.0]]))\n"
                       ">>> h\n"
                       "array([[1., 2.],\n"
                       "       [3., 4.]])",
        },
};

// A nonzero subdiagonal entry of T marks a complex pair: the block [[1, -4], [1, 1]] has a = 1 and
// |b c| = 4, hence 1 ± 2i. Scaling A by a power of two scales T alike and leaves Q alone, so only
// T is scaled back, and that step can overflow.
extern const PythonFunction py_schur{
    .name = "schur",
    .parameters = {kGeneral},
    .body = schur_body,
    .editor =
        {
            .summary = "Real Schur form A = Q T Qᵀ: the Hessenberg reduction, then the Francis double-shift QR "
                       "iteration; every 2x2 diagonal block of T is standardised (equal diagonal entries, "
                       "off-diagonal entries of opposite sign: a complex pair a ± i·√|b c|). A matrix near the "
                       "ends of the float64 range is scaled by a power of two first and T scaled back exactly.",
            .returns = TWO_MATRICES,
            .result = "(Q, T): Q, float64 array of shape (n, n), orthogonal; T, float64 array of shape (n, n), "
                      "quasi-upper-triangular (zero below the first subdiagonal, no two consecutive nonzero "
                      "subdiagonal entries).",
            .raises = {RAISES_NOT_SQUARE, kNonFinite, kNotConverged,
                       "ValueError: an entry of T exceeds the float64 range once scaled back (\"Arithmetic "
                       "overflow in layout calculations: Schur form entry exceeds the scalar range\")."},
            .example = ">>> q, t = rv.schur(np.array([[0.0, -1.0], [1.0, 0.0]]))\n"
                       ">>> t\n"
                       "array([[ 0., -1.],\n"
                       "       [ 1.,  0.]])",
        },
};

// A Schur form with the diagonal blocks 2 and [[1, -4], [1, 1]] yields 2, 1+2i, 1-2i. Callers who
// need a sorted spectrum must sort it themselves and keep pairs together.
extern const PythonFunction py_eigenvalues{
    .name = "eigenvalues",
    .parameters = {kGeneral},
    .body = eigenvalues_body,
    .doc = "Eigenvalues of a general real matrix, returned as a complex vector.",
    .editor =
        {
            .summary = "The iteration of `schur` restricted to the active block, without Q. The eigenvalues come "
                       "in the order of the diagonal blocks from the top, unsorted; a complex pair is adjacent "
                       "with the positive imaginary part first.",
            .returns = "npt.NDArray[np.complex128]",
            .result = "complex128 array of shape (n,).",
            .raises = {RAISES_NOT_SQUARE, kNonFinite, kNotConverged,
                       "ValueError: an eigenvalue exceeds the float64 range once scaled back (\"Arithmetic "
                       "overflow in layout calculations: eigenvalue exceeds the scalar range\")."},
            .example = ">>> a = np.array([[0.0, -1.0], [1.0, 0.0]])\n"
                       ">>> rv.eigenvalues(a)\n"
                       "array([0.+1.j, 0.-1.j])",
        },
};

}  // namespace ruva_python

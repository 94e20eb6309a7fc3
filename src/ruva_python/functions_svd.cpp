// bidiagonalize, svd and singular_values on float64 matrices.
#include "ruva/linalg/bidiagonal.hpp"
#include "ruva/linalg/svd.hpp"
#include "ruva_python/calls.hpp"

namespace ruva_python {

namespace {

// Exposes the bidiagonal form, the thin singular value decomposition and the singular values alone
// of a float64 matrix. The bodies share one path: one_matrix_call admits the array, runs a
// ruva::linalg routine and hands a successful result to a converter that builds a tuple of three
// arrays or one array. svd and singular_values take the same parameter and list the same errors,
// so these are shared constants. bidiagonalize stands apart: it declares its own parameter,
// because it needs at least as many rows as columns, and has its own error texts.
constexpr Parameter kMatrix = array_parameter("a", Intake::F64Matrix, "The matrix A, shape (m, n).");

// An empty matrix is an error here, unlike in `norm` and `trace`, which return 0.0 for one. The
// second shape in the message shows the least size accepted in the missing dimension.
constexpr const char* kSvdEmpty =
    "ValueError: `a` has no rows or no columns (\"Shape mismatch: lhs [0, 3], rhs [1, 3]\").";
constexpr const char* kSvdNonFinite =
    "ValueError: an entry is NaN or infinite (\"Storage error: SVD input contains a non-finite value\").";
// Can happen although all entries are finite: the row [1.5e308, 1.5e308] has the singular value
// 2.1e308, above the float64 maximum of about 1.8e308.
constexpr const char* kSvdOutOfRange =
    "ValueError: the largest singular value exceeds the float64 range (\"Arithmetic overflow in layout "
    "calculations: singular value exceeds the scalar range\").";
constexpr const char* kSvdOrderTooLarge =
    "ValueError: no power-of-two scaling keeps the iteration in range for a matrix of this order (\"Arithmetic "
    "overflow in layout calculations: the matrix order exceeds the scalar's exponent range: ...\").";
// The sweep limit is stated as a fixed number, whatever the size of the matrix, unlike the Schur
// limit, which grows with n.
constexpr const char* kSvdNotConverged =
    "ValueError: 4000 sweeps of the QR iteration did not converge (\"Storage error: bidiagonal SVD QR failed to "
    "converge\").";

PyObject* bidiagonalize_body(const Call& call) {
    return one_matrix_call(
        call, [](const auto& a) { return ruva::linalg::reduce_to_bidiagonal(a); },
        [](ruva::linalg::BidiagonalFactors&& f) {
            // The third factor is V itself, not its transpose, so A is rebuilt as U B Vᵀ. svd_body
            // returns Vt instead; mixing up the two conventions gives wrong products without an
            // error when V is square.
            return result_tuple({to_numpy(std::move(f.u)), to_numpy(std::move(f.b)), to_numpy(std::move(f.v))});
        });
}

PyObject* svd_body(const Call& call) {
    return one_matrix_call(
        call, [](const auto& a) { return ruva::linalg::singular_value_decomposition(a); },
        [](ruva::linalg::Svd&& f) {
            // `s` is a vector, not a diagonal matrix: callers rebuild A by scaling the columns of
            // U with it before multiplying by Vt.
            return result_tuple({to_numpy(std::move(f.u)), to_numpy(std::move(f.s)), to_numpy(std::move(f.vt))});
        });
}

PyObject* singular_values_body(const Call& call) {
    return one_matrix_call(
        call, [](const auto& a) { return ruva::linalg::singular_values(a); }, as_numpy);
}

}  // namespace

// A (2, 5) matrix has k = 2 and gives U (2, 2), s (2,) and Vt (2, 5); going through the transpose
// swaps the roles of the two outer factors, not the documented shapes. In the example AᵀA is [[25,
// 20], [20, 25]] with eigenvalues 45 and 5, whose roots are the two values shown.
extern const PythonFunction py_svd{
    .name = "svd",
    .parameters = {kMatrix},
    .body = svd_body,
    .editor =
        {
            .summary = "Thin singular value decomposition, A = U diag(s) Vt, by Householder bidiagonalization and "
                       "the implicit bidiagonal QR iteration in its relative-accuracy form (zero-shift sweeps "
                       "where a shift would spoil the small values). A wide matrix is decomposed through its "
                       "transpose. Matrices whose entries are near the ends of the float64 range are scaled by a "
                       "power of two first and the values scaled back exactly.",
            .returns = "tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.float64]]",
            .result = "(U, s, Vt) with k = min(m, n): U, float64 array of shape (m, k) with orthonormal columns; "
                      "s, float64 array of shape (k,), non-negative and non-increasing (equal values keep their "
                      "order); Vt, float64 array of shape (k, n) with orthonormal rows.",
            .raises = {kSvdEmpty, kSvdNonFinite, kSvdOutOfRange, kSvdOrderTooLarge, kSvdNotConverged},
            .example = ">>> u, s, vt = rv.svd(np.array([[3.0, 0.0], [4.0, 5.0]]))\n"
                       ">>> s\n"
                       "array([6.70820393, 2.23606798])",
        },
};

// Two bands of a matrix with 1000 columns hold 1000 + 999 numbers, which is all the iteration
// needs once no vectors are wanted. The errors match those of `svd`, so a caller can swap one for
// the other without new handling.
extern const PythonFunction py_singular_values{
    .name = "singular_values",
    .parameters = {kMatrix},
    .body = singular_values_body,
    .editor =
        {
            .summary = "The singular values alone, by the road of `svd` without the vectors: a column-major "
                       "bidiagonalization that keeps only the two bands, then the same QR iteration.",
            .returns = "npt.NDArray[np.float64]",
            .result = "float64 array of shape (min(m, n),), non-negative and non-increasing.",
            .raises = {kSvdEmpty, kSvdNonFinite, kSvdOutOfRange, kSvdOrderTooLarge, kSvdNotConverged},
            .example = ">>> a = np.array([[3.0, 0.0], [4.0, 5.0]])\n"
                       ">>> rv.singular_values(a)\n"
                       "array([6.70820393, 2.23606798])",
        },
};

// A wide matrix is refused, not transposed as in `svd`. A caller can pass the transpose: from Aᵀ =
// U B Vᵀ follows A = V Bᵀ Uᵀ, with a lower bidiagonal middle factor. In the example the input is
// already upper bidiagonal, so it returns unchanged and -3 keeps its sign; the diagonal of B must
// not be read as singular values.
extern const PythonFunction py_bidiagonalize{
    .name = "bidiagonalize",
    .parameters = {array_parameter("a", Intake::F64Matrix, "The matrix A, shape (m, n) with m >= n.")},
    .body = bidiagonalize_body,
    .doc = "Bidiagonalization `A = U B Vᵀ`. Returns `(U, B, V)`.",
    .editor =
        {
            .summary = "Householder reflections from the left (below the diagonal) and from the right (right of "
                       "the superdiagonal), alternately, accumulated into U and V. Where nothing needs zeroing "
                       "no reflection is made, so B keeps the signs of such entries and may have negative ones.",
            .returns = "tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.float64]]",
            .result = "(U, B, V): U, float64 array of shape (m, m), orthogonal; B, float64 array of shape (m, n), "
                      "upper bidiagonal with exact zeros off the diagonal and superdiagonal; V, float64 array of "
                      "shape (n, n), orthogonal.",
            .raises = {"ValueError: `a` has fewer rows than columns (\"Shape mismatch: lhs [3, 5], rhs [5, 5]\").",
                       "ValueError: an entry is NaN or infinite (\"Storage error: bidiagonalization input contains "
                       "a non-finite value\").",
                       "ValueError: an entry of B exceeds the float64 range (\"Arithmetic overflow in layout "
                       "calculations: bidiagonal entry exceeds the scalar range\")."},
            .example = ">>> u, b, v = rv.bidiagonalize(np.array([[1.0, 2.0], [0.0, -3.0]]))\n"
                       ">>> b\n"
                       "array([[ 1.,  2.],\n"
                       "       [ 0., -3.]])",
        },
};

}  // namespace ruva_python

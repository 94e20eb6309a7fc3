// qr and col_piv_qr on float64 matrices.
#include "ruva/linalg/col_piv_qr.hpp"
#include "ruva/linalg/qr.hpp"
#include "ruva_python/calls.hpp"

namespace ruva_python {

namespace {

// Splits the work in two: the first lambda factorises, the second turns the finished factors into
// Python objects.
PyObject* qr_body(const Call& call) {
    return one_matrix_call(
        call, [](const auto& a) { return ruva::linalg::qr(a); },
        [](ruva::linalg::Qr&& f) {
            // f is an lvalue here although its type is an rvalue reference, so each member needs
            // its own std::move to be handed over as an rvalue. The order fixes what Python
            // unpacks: Q first, then R.
            return result_tuple({to_numpy(std::move(f.q)), to_numpy(std::move(f.r))});
        });
}

// Same shape as qr_body, with the permutation as a third result.
PyObject* col_piv_qr_body(const Call& call) {
    return one_matrix_call(
        call, [](const auto& a) { return ruva::linalg::col_piv_qr(a); },
        [](ruva::linalg::ColPivQr&& f) {
            // perm goes last, so the first two items unpack as they do for qr. It holds column
            // indices rather than a permutation matrix, which lets a caller write a[:, perm]
            // directly.
            return result_tuple({to_numpy(std::move(f.q)), to_numpy(std::move(f.r)), to_numpy(std::move(f.perm))});
        });
}

// Shared by both declarations below. Finite input can still end here, because a diagonal entry of
// R has the size of a column norm: a column (1.5e308, 1.5e308) has norm about 2.12e308, above the
// float64 maximum of about 1.80e308.
constexpr const char* kROverflow =
    "ValueError: R has an entry beyond the largest finite float64 (\"Arithmetic overflow in layout calculations: "
    "R entry exceeds the scalar range\").";

}  // namespace

// The example traced: column 0 is (3, 4) with norm 5 and a positive diagonal entry, so beta = -5.
// The same reflector takes column 1 from (1, 2) to (-2.2, 0.4). The last column gets a reflector
// too, on its single remaining entry, which turns 0.4 into -0.4.
extern const PythonFunction py_qr{
    .name = "qr",
    .parameters = {array_parameter("a", Intake::F64Matrix, "The matrix A, shape (m, n) with m >= n.")},
    .body = qr_body,
    .editor =
        {
            .summary = "Householder QR: A = Q R with Q = H_0 H_1 ... H_(n-1). Column k's reflector maps the "
                       "column onto beta·e_1 with beta = -norm for a positive diagonal entry and +norm otherwise "
                       "(a zero diagonal entry gives +norm), so the diagonal of R has the opposite sign of the "
                       "entry it replaces. Magnitudes near the ends of the float64 range are handled by exact "
                       "power-of-two scaling.",
            .returns = "tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]",
            .result = "(Q, R): Q, float64 array of shape (m, m), orthogonal; R, float64 array of shape (m, n), "
                      "upper triangular with rows n.. zero.",
            .raises = {"ValueError: `a` has fewer rows than columns (\"Shape mismatch: lhs [2, 3], rhs [3, 3]\").",
                       "ValueError: an entry is NaN or infinite (\"Storage error: QR input contains a non-finite "
                       "value\").",
                       "ValueError: a column is exactly zero from the diagonal down (\"Storage error: QR pivot "
                       "column 0 has zero norm: matrix is rank-deficient\").",
                       kROverflow},
            .example = ">>> q, r = rv.qr(np.array([[3.0, 1.0], [4.0, 2.0]]))\n"
                       ">>> r\n"
                       "array([[-5. , -2.2],\n"
                       "       [ 0. , -0.4]])",
        },
};

// The example traced: the column norms are 0 and √2, so column 1 is brought forward and perm
// becomes [1, 0]. The norm left over is 0, at most 1e-12·√2, so the factorisation stops at rank 1.
// py_qr lists the zero first column of this matrix as an error; here it merely lowers the rank.
extern const PythonFunction py_col_piv_qr{
    .name = "col_piv_qr",
    .parameters = {array_parameter("a", Intake::F64Matrix, "The matrix A, shape (m, n), any m and n.")},
    .body = col_piv_qr_body,
    .editor =
        {
            .summary = "Householder QR with column pivoting: A P = Q R. Each step brings forward the remaining "
                       "column of largest norm (the lowest index among equals) and stops at the numerical rank, "
                       "the first step whose column norm is at most 1e-12 times the largest column norm of A; the "
                       "block of R left at that point is not reduced. The matrix is first scaled by a power of "
                       "two into the range where no column's sum of squares over- or underflows, and R is scaled "
                       "back.",
            .returns = "tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.uint64]]",
            .result = "(Q, R, perm): Q, float64 array of shape (m, m), orthogonal; R, float64 array of shape "
                      "(m, n) with zeros below the diagonal; perm, uint64 array of shape (n,), column k of A P "
                      "being column perm[k] of A, so a[:, perm] = Q R up to rounding.",
            .raises = {"ValueError: an entry is NaN or infinite (\"Storage error: ColPivQR input contains a "
                       "non-finite value\").",
                       kROverflow},
            .example = ">>> q, r, perm = rv.col_piv_qr(np.array([[0.0, 1.0], [0.0, 1.0]]))\n"
                       ">>> perm\n"
                       "array([1, 0], dtype=uint64)",
        },
};

}  // namespace ruva_python

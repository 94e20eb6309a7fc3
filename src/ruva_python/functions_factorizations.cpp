// det, inv, solve, cholesky, cholesky_solve, cholesky_inv, symmetric_eigen, bunch_kaufman,
// full_piv_lu and udu on float64 matrices.
#include "ruva/linalg/bunch_kaufman.hpp"
#include "ruva/linalg/cholesky.hpp"
#include "ruva/linalg/eigen.hpp"
#include "ruva/linalg/full_piv_lu.hpp"
#include "ruva/linalg/lu.hpp"
#include "ruva/linalg/udu.hpp"
#include "ruva_python/calls.hpp"

namespace ruva_python {

namespace {

// Works only as a whole field value: a pointer constant cannot be joined to neighbouring string
// literals, so the declarations that return tuples spell their annotation out in full.
constexpr const char* F64 = "npt.NDArray[np.float64]";

// The name is part of the Python interface, since it appears in the text signature and in the
// binding of arguments. Admission covers type, dtype, axes and contiguity; whether the matrix is
// square is left to the computation, which is why RAISES_NOT_SQUARE is listed separately by each
// function.
constexpr Parameter kSquare = array_parameter("a", Intake::F64Matrix, "The square matrix A, shape (n, n).");
// Has the same intake class as kSquare and differs only in its editor text, so admission does not
// test symmetry. A function that needs that test has to make it inside its computation.
constexpr Parameter kSymmetric = array_parameter("a", Intake::F64Matrix, "The symmetric matrix A, shape (n, n).");

// Shared by the three Cholesky declarations. The quoted message is a plain copy for the editors'
// documentation, and nothing here ties it to the text the computation produces, so the two have to
// be changed together.
constexpr const char* kCholeskyNonFinite =
    "ValueError: an entry is NaN or infinite, above the diagonal too (\"Storage error: Cholesky input contains "
    "a non-finite value\").";
// For example [[1, 2], [2, 1]] has first pivot 1 and multiplier 2, which leaves 1 - 2*2 = -3 as
// the second pivot, so no real square root exists for the diagonal of L.
constexpr const char* kNotPositiveDefinite =
    "ValueError: A is not positive-definite (\"Storage error: Cholesky pivot 1 is non-positive: matrix is not "
    "positive-definite\", naming the first row whose pivot is zero or negative).";

// Listed by det, inv and solve alike, because a non-finite entry is an error for the determinant
// too, unlike a singular matrix.
constexpr const char* kLuNonFinite =
    "ValueError: an entry is NaN or infinite, reported before any elimination (\"Storage error: LU input contains "
    "a non-finite value\").";
// Listed by inv and solve but not by det, which documents 0.0 for this case. With [[1, 2], [2, 4]]
// the pivot 2 gives the multiplier 0.5, and the second column is left with 2 - 0.5*4 = 0, an exact
// zero.
constexpr const char* kLuSingular =
    "ValueError: A is singular (\"Storage error: LU pivot column 1 is exactly zero: matrix is singular\", naming "
    "the first column without a non-zero pivot).";
// The factorization behind det, inv and solve, after each one's own first sentence.
#define RUVA_LU_SUMMARY                                                                                          \
    " The factorization is LU with partial pivoting, P A = L U: each column's pivot is the first entry of "      \
    "largest magnitude on or below the diagonal. Large matrices are factorized in panels of 64 columns, small "  \
    "ones column by column; the choice depends only on the order n, so the result is the same on every machine " \
    "with the same instruction set."

// The one body here whose result is a scalar, hence as_float in place of as_numpy. A singular
// matrix takes the normal return path with the value 0.0; only an ArrayError from the computation
// becomes a ValueError.
PyObject* det_body(const Call& call) {
    return one_matrix_call(
        call, [](const auto& a) { return ruva::linalg::lu_determinant(a); }, as_float);
}

PyObject* inv_body(const Call& call) {
    // The lambda runs without the interpreter lock, so it must not touch Python objects; as_numpy
    // runs after the lock is held again and receives the array by move.
    return one_matrix_call(
        call, [](const auto& a) { return ruva::linalg::lu_inverse(a); }, as_numpy);
}

// Uses arrays_call directly because one_matrix_call passes on a single matrix. The body compares
// no lengths itself: a `b` that does not fit `a` comes back as an ArrayError from lu_solve.
PyObject* solve_body(const Call& call) {
    // Slots follow the declared parameter order, so ab[0] is `a` and ab[1] is `b`. The element
    // type and rank of each view have to agree with the intake class declared in py_solve:
    // F64Matrix with view<double, 2>, F64Vector with view<double, 1>.
    return arrays_call<2>(
        call, [](Admitted<2> ab) { return ruva::linalg::lu_solve(ab[0].view<double, 2>(), ab[1].view<double, 1>()); },
        as_numpy);
}

// Returns the factor itself as one array. cholesky_solve and cholesky_inv do not go through this
// body; each calls its own routine on the original matrix, so no factor is kept between Python
// calls.
PyObject* cholesky_body(const Call& call) {
    return one_matrix_call(
        call, [](const auto& a) { return ruva::linalg::cholesky_decompose(a); }, as_numpy);
}

PyObject* cholesky_solve_body(const Call& call) {
    // The template argument 2 has to equal the number of array parameters in py_cholesky_solve,
    // because array_slots<2> reads exactly the first two declarations and their bound arguments.
    return arrays_call<2>(
        call,
        [](Admitted<2> ab) { return ruva::linalg::cholesky_solve(ab[0].view<double, 2>(), ab[1].view<double, 1>()); },
        as_numpy);
}

// Takes the original matrix A, not a factor returned by `cholesky`; passing L here would treat L
// as the matrix to invert.
PyObject* cholesky_inv_body(const Call& call) {
    return one_matrix_call(
        call, [](const auto& a) { return ruva::linalg::cholesky_inv(a); }, as_numpy);
}

// The computation returns one struct with two arrays, so the conversion is a lambda that builds a
// Python tuple. It is called with the interpreter lock held, as creating NumPy arrays and tuples
// requires.
PyObject* symmetric_eigen_body(const Call& call) {
    return one_matrix_call(
        call, [](const auto& a) { return ruva::linalg::jacobi_eigen(a); },
        [](ruva::linalg::SymmetricEigen&& e) {
            // `e` is a named variable and therefore an lvalue, so each member needs its own
            // std::move. The braced list is evaluated from left to right and runs both conversions
            // even if the first yields nullptr; result_tuple then releases whatever was created.
            // The order (values, vectors) is what callers unpack.
            return result_tuple({to_numpy(std::move(e.values)), to_numpy(std::move(e.vectors))});
        });
}

// A singular matrix can still succeed here, with zeros on the diagonal of D, so a caller cannot
// take a returned tuple as proof that A is invertible.
PyObject* bunch_kaufman_body(const Call& call) {
    return one_matrix_call(
        call, [](const auto& a) { return ruva::linalg::bunch_kaufman(a); },
        [](ruva::linalg::BunchKaufman&& f) {
            // The order must match the "(L, D, perm)" text and the annotation in py_bunch_kaufman,
            // where the third element is the uint64 one. The compiler cannot catch a swap, since
            // each item is a plain PyObject*.
            return result_tuple({to_numpy(std::move(f.l)), to_numpy(std::move(f.d)), to_numpy(std::move(f.perm))});
        });
}

// Returns both permutations because complete pivoting moves columns as well as rows; without
// col_perm the product L U could not be mapped back to the entries of A.
PyObject* full_piv_lu_body(const Call& call) {
    return one_matrix_call(
        call, [](const auto& a) { return ruva::linalg::full_piv_lu(a); },
        [](ruva::linalg::FullPivLu&& f) {
            // result_tuple takes over all four references: on success they move into the tuple, on
            // failure they are released. Nothing may be released again here.
            return result_tuple({to_numpy(std::move(f.l)), to_numpy(std::move(f.u)), to_numpy(std::move(f.row_perm)),
                                 to_numpy(std::move(f.col_perm))});
        });
}

// No permutation is returned because the factorization does no interchanges; a pivot that is too
// small ends in an error instead.
PyObject* udu_body(const Call& call) {
    return one_matrix_call(
        call, [](const auto& a) { return ruva::linalg::udu(a); },
        [](ruva::linalg::Udu&& f) {
            // `d` is converted as a vector holding the diagonal, not as an (n, n) matrix, unlike
            // the D of bunch_kaufman. Rebuilding A therefore needs np.diag(d) or a scaling of the
            // columns of U.
            return result_tuple({to_numpy(std::move(f.u)), to_numpy(std::move(f.d))});
        });
}

}  // namespace

// A const object at namespace scope has internal linkage by default, so `extern` is what lets
// module.cpp refer to it. RUVA_LU_SUMMARY is a macro because adjacent literals are joined at
// compile time, and its text starts with the space that separates the sentences. In the example
// the row exchange gives the sign -1 and U has the diagonal 1, 1, so the product is -1.0.
extern const PythonFunction py_det{
    .name = "det",
    .parameters = {kSquare},
    .body = det_body,
    .editor =
        {
            .summary = "Determinant of a square matrix." RUVA_LU_SUMMARY,
            .returns = "float",
            .result = "float: the sign of the row exchanges times the diagonal of U, multiplied in order; 1.0 for a "
                      "0x0 matrix and 0.0 for a singular one (an exactly zero pivot column).",
            .raises = {RAISES_NOT_SQUARE, kLuNonFinite},
            .example = ">>> a = np.array([[0.0, 1.0], [1.0, 0.0]])\n"
                       ">>> rv.det(a)\n"
                       "-1.0",
        },
};

// In the example column 0 has its pivot 4 in the second row, so the rows are exchanged and the
// multiplier is 2/4 = 0.5. The second pivot is 1 - 0.5*3 = -0.5, not zero, so the inverse exists.
extern const PythonFunction py_inv{
    .name = "inv",
    .parameters = {kSquare},
    .body = inv_body,
    .editor =
        {
            .summary = "Inverse of a square matrix." RUVA_LU_SUMMARY,
            .returns = F64,
            .result = "float64 array of shape (n, n): A⁻¹, column i the solution for the i-th unit vector.",
            .raises = {RAISES_NOT_SQUARE, kLuNonFinite, kLuSingular},
            .example = ">>> a = np.array([[2.0, 1.0], [4.0, 3.0]])\n"
                       ">>> rv.inv(a)\n"
                       "array([[ 1.5, -0.5],\n"
                       "       [-2. ,  1. ]])",
        },
};

// `b` skips the contiguity gate, and its length is checked late: a singular `a` with a `b` of the
// wrong length reports the singularity. In the example the exchanged right-hand side is (7, 3);
// forward substitution gives -0.5 for the second entry, then x1 = -0.5/-0.5 = 1 and x0 = (7 - 3)/4
// = 1.
extern const PythonFunction py_solve{
    .name = "solve",
    .parameters = {kSquare, ungated_vector_parameter("b", "The right-hand side, length n.")},
    .body = solve_body,
    .editor =
        {
            .summary = "Solution of A x = b for a square matrix A and one right-hand side." RUVA_LU_SUMMARY,
            .returns = F64,
            .result = "float64 array of shape (n,): x with A x = b, by forward and back substitution.",
            .raises = {RAISES_NOT_SQUARE, kLuNonFinite, kLuSingular,
                       "ValueError: the length of `b` is not n, checked after the factorization (\"Shape "
                       "mismatch: lhs [3], rhs [2]\")."},
            .example = ">>> a = np.array([[2.0, 1.0], [4.0, 3.0]])\n"
                       ">>> rv.solve(a, np.array([3.0, 7.0]))\n"
                       "array([1., 1.])",
        },
};

// With no `.doc`, the runtime docstring after the signature line is empty and only editors see
// this text. The example follows from sqrt(4) = 2, 12/2 = 6 and sqrt(37 - 6*6) = 1.
extern const PythonFunction py_cholesky{
    .name = "cholesky",
    .parameters = {kSymmetric},
    .body = cholesky_body,
    .editor =
        {
            .summary = "Cholesky factor of a symmetric positive-definite matrix: A = L Lᵀ. Only the lower "
                       "triangle of `a` is read; what lies above the diagonal is ignored and symmetry is not "
                       "checked.",
            .returns = F64,
            .result = "float64 array of shape (n, n): L, lower triangular with exact zeros above the diagonal "
                      "and a positive diagonal.",
            .raises = {RAISES_NOT_SQUARE, kCholeskyNonFinite, kNotPositiveDefinite},
            .example = ">>> a = np.array([[4.0, 12.0], [12.0, 37.0]])\n"
                       ">>> rv.cholesky(a)\n"
                       "array([[2., 0.],\n"
                       "       [6., 1.]])",
        },
};

// `.doc` is the runtime docstring, and the summary continues it in the stub, so the summary does
// not say again what is solved. In the example forward substitution gives 28/2 = 14 and 86 - 6*14
// = 2; back substitution gives x1 = 2 and x0 = (14 - 6*2)/2 = 1.
extern const PythonFunction py_cholesky_solve{
    .name = "cholesky_solve",
    .parameters = {kSymmetric, ungated_vector_parameter("b", "The right-hand side, length n.")},
    .body = cholesky_solve_body,
    .doc = "Solve `A x = b` for symmetric positive-definite `A` via its Cholesky factor.",
    .editor =
        {
            .summary = "The factor is the one `cholesky` computes (the lower triangle of `a` is read); x follows "
                       "by forward and back substitution.",
            .returns = F64,
            .result = "float64 array of shape (n,): x.",
            .raises = {RAISES_NOT_SQUARE, kCholeskyNonFinite, kNotPositiveDefinite,
                       "ValueError: the length of `b` is not n, checked after the factorization (\"Shape "
                       "mismatch: lhs [3], rhs [2]\")."},
            .example = ">>> a = np.array([[4.0, 12.0], [12.0, 37.0]])\n"
                       ">>> rv.cholesky_solve(a, np.array([28.0, 86.0]))\n"
                       "array([1., 2.])",
        },
};

// Each column is solved separately, so rounding can make entries (i, j) and (j, i) differ in their
// last bits. The example has determinant 4*37 - 12*12 = 4, which gives 37/4 = 9.25, -12/4 = -3 and
// 4/4 = 1.
extern const PythonFunction py_cholesky_inv{
    .name = "cholesky_inv",
    .parameters = {kSymmetric},
    .body = cholesky_inv_body,
    .doc = "Inverse of a symmetric positive-definite matrix via its Cholesky factor.",
    .editor =
        {
            .summary = "The factor is the one `cholesky` computes (the lower triangle of `a` is read); column i "
                       "of the inverse is the solution for the i-th unit vector, and the result is not "
                       "symmetrised afterwards.",
            .returns = F64,
            .result = "float64 array of shape (n, n): A⁻¹.",
            .raises = {RAISES_NOT_SQUARE, kCholeskyNonFinite, kNotPositiveDefinite},
            .example = ">>> a = np.array([[4.0, 12.0], [12.0, 37.0]])\n"
                       ">>> rv.cholesky_inv(a)\n"
                       "array([[ 9.25, -3.  ],\n"
                       "       [-3.  ,  1.  ]])",
        },
};

// `raises` has room for six entries and five are used here; a seventh would not compile. For the
// 2x2 example the symmetry tolerance is 4·ε·sqrt(10), about 2.8e-15, and the limit is 32*4 = 128
// rotations. Equal diagonal entries call for a rotation by 45 degrees, which leaves 2 - 1 = 1 and
// 2 + 1 = 3.
extern const PythonFunction py_symmetric_eigen{
    .name = "symmetric_eigen",
    .parameters = {kSymmetric},
    .body = symmetric_eigen_body,
    .editor =
        {
            .summary = "Eigenvalues and eigenvectors of a real symmetric matrix, A V = V diag(w), by the classical "
                       "Jacobi method: each step annihilates the largest off-diagonal entry with one plane "
                       "rotation. The upper triangle is the one used. The matrix is scaled by a power of two so "
                       "that every intermediate stays finite, and the eigenvalues are scaled back exactly.",
            .returns = "tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]",
            .result = "(w, V): w, float64 array of shape (n,), the eigenvalues in non-decreasing order; V, "
                      "float64 array of shape (n, n), orthogonal, column j the unit eigenvector of w[j].",
            .raises = {RAISES_NOT_SQUARE,
                       "ValueError: an entry is NaN or infinite (\"Invalid input: symmetric eigensolver input has "
                       "a non-finite entry at (1, 0)\", the first one in row order).",
                       "ValueError: `a` is not symmetric within (n + 2)·ε·‖A‖_F (\"Invalid input: symmetric "
                       "eigensolver input is not symmetric at (0, 1)\").",
                       "ValueError: an eigenvalue exceeds the float64 range (\"Arithmetic overflow in layout "
                       "calculations: Jacobi eigensolver: an eigenvalue exceeds the scalar range\").",
                       "ValueError: 32·n² rotations did not converge (\"Solver did not converge after ...\")."},
            .example = ">>> w, v = rv.symmetric_eigen(np.array([[2.0, 1.0], [1.0, 2.0]]))\n"
                       ">>> w\n"
                       "array([1., 3.])",
        },
};

// alpha is about 0.64. The example has a zero diagonal, so no 1x1 pivot is possible and the whole
// matrix becomes one 2x2 block: D equals A and L is the identity. Code that uses D must therefore
// handle off-diagonal entries and not read the diagonal alone.
extern const PythonFunction py_bunch_kaufman{
    .name = "bunch_kaufman",
    .parameters = {kSymmetric},
    .body = bunch_kaufman_body,
    .editor =
        {
            .summary = "Symmetric-indefinite factorization with symmetric interchanges, P A Pᵀ = L D Lᵀ, by the "
                       "Bunch–Kaufman pivoting rule (alpha = (1 + √17)/8). A singular matrix is not an error: D "
                       "then has zeros on its diagonal.",
            .returns = "tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.uint64]]",
            .result = "(L, D, perm): L, float64 array of shape (n, n), unit lower triangular; D, float64 array "
                      "of shape (n, n), block diagonal with symmetric 1x1 and 2x2 blocks; perm, uint64 array of "
                      "shape (n,), with a[perm[i], perm[j]] = (L D Lᵀ)[i, j] up to rounding.",
            .raises = {RAISES_NOT_SQUARE,
                       "ValueError: an entry is NaN or infinite (\"Storage error: Bunch-Kaufman input contains a "
                       "non-finite value\").",
                       "ValueError: `a` is not symmetric within 1e-9·max|A| (\"Storage error: Bunch-Kaufman "
                       "requires a symmetric matrix\").",
                       "ValueError: a 2x2 pivot block is exactly singular (\"Storage error: Bunch-Kaufman "
                       "encountered a singular 2x2 pivot\")."},
            .example = ">>> l, d, perm = rv.bunch_kaufman(np.array([[0.0, 1.0], [1.0, 0.0]]))\n"
                       ">>> d\n"
                       "array([[0., 1.],\n"
                       "       [1., 0.]])",
        },
};

// In the example the largest entry, 4, sits at (1, 1), so both rows and columns are exchanged,
// giving [[4, 3], [2, 1]]. The multiplier is 0.5 and the last pivot 1 - 0.5*3 = -0.5, far above
// the stopping limit of 4e-12. After an early stop U is singular or nearly so, which the caller
// has to detect.
extern const PythonFunction py_full_piv_lu{
    .name = "full_piv_lu",
    .parameters = {kSquare},
    .body = full_piv_lu_body,
    .doc = "Full-pivoting LU: returns `(L, U, row_perm, col_perm)`.",
    .editor =
        {
            .summary = "P A Q = L U with complete pivoting: each step takes the entry of largest magnitude in the "
                       "trailing block as its pivot. The elimination stops early once that magnitude is at most "
                       "1e-12·max|A|, so a rank-deficient matrix is not an error.",
            .returns = "tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.uint64], "
                       "npt.NDArray[np.uint64]]",
            .result = "(L, U, row_perm, col_perm): L, float64 array of shape (n, n), unit lower triangular; U, "
                      "float64 array of shape (n, n), upper triangular; row_perm and col_perm, uint64 arrays of "
                      "shape (n,), with a[row_perm[i], col_perm[j]] = (L U)[i, j] up to rounding.",
            .raises = {RAISES_NOT_SQUARE,
                       "ValueError: an entry is NaN or infinite (\"Storage error: FullPivLU "
                       "input contains a non-finite value\")."},
            .example = ">>> l, u, rows, cols = rv.full_piv_lu(np.array([[1.0, 2.0], [3.0, 4.0]]))\n"
                       ">>> rows, cols\n"
                       "(array([1, 0], dtype=uint64), array([1, 0], dtype=uint64))",
        },
};

// The example works backwards: d[1] = 3, then U[0, 1] = 2/3, then d[0] = 4 - (2/3)²*3 = 2.666...
// Both pivots are far above the limit 1e-12*4. A matrix such as [[0, 1], [1, 0]] fails at its
// first pivot although it is invertible; bunch_kaufman can factor it.
extern const PythonFunction py_udu{
    .name = "udu",
    .parameters = {kSymmetric},
    .body = udu_body,
    .doc = "Pivot-free `A = U D Uᵀ`. Returns `(U, d)` with `d` the diagonal of `D`.",
    .editor =
        {
            .summary = "Columns are finished from the last to the first; only the diagonal and the entries above "
                       "it are read (the lower triangle serves the symmetry check alone). Without pivoting, a "
                       "pivot of magnitude at most 1e-12·max|A| is an error.",
            .returns = "tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]",
            .result = "(U, d): U, float64 array of shape (n, n), unit upper triangular; d, float64 array of "
                      "shape (n,), the diagonal of D.",
            .raises = {RAISES_NOT_SQUARE,
                       "ValueError: an entry is NaN or infinite (\"Storage error: UDU input contains a non-finite "
                       "value\").",
                       "ValueError: `a` is not symmetric within 1e-9·max|A| (\"Storage error: UDU requires a "
                       "symmetric matrix\").",
                       "ValueError: a pivot is (nearly) zero (\"Storage error: UDU encountered a zero pivot "
                       "(needs symmetric pivoting)\")."},
            .example = ">>> u, d = rv.udu(np.array([[4.0, 2.0], [2.0, 3.0]]))\n"
                       ">>> d\n"
                       "array([2.66666667, 3.        ])",
        },
};

}  // namespace ruva_python

# Type stubs for the ruva_python extension module (functions available in this build).
import numpy as np
import numpy.typing as npt

class InternalError(BaseException):
    """A defect inside ruva: an internal invariant that does not hold."""

# Reductions (float32 in, Python float out)
def dot(a: npt.NDArray[np.float32], b: npt.NDArray[np.float32]) -> float: ...
def sum(a: npt.NDArray[np.float32]) -> float: ...
def sum_dyn(a: npt.NDArray[np.float32]) -> float: ...

# Kronecker product, entrywise norms and trace (float64)
def norm(a: npt.NDArray[np.float64], ord: str | None = None) -> float: ...
def kron(a: npt.NDArray[np.float64], b: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]: ...
def trace(a: npt.NDArray[np.float64]) -> float: ...

# Factorizations and the symmetric eigensolver (float64)
def cholesky(a: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]: ...
def cholesky_solve(a: npt.NDArray[np.float64], b: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
    """Solve `A x = b` for symmetric positive-definite `A` via its Cholesky factor."""
def cholesky_inv(a: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
    """Inverse of a symmetric positive-definite matrix via its Cholesky factor."""
def symmetric_eigen(a: npt.NDArray[np.float64]) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...
def bunch_kaufman(
    a: npt.NDArray[np.float64],
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.uint64]]: ...
def full_piv_lu(
    a: npt.NDArray[np.float64],
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.uint64], npt.NDArray[np.uint64]]:
    """Full-pivoting LU: returns `(L, U, row_perm, col_perm)`."""
def udu(a: npt.NDArray[np.float64]) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
    """Pivot-free `A = U D Uᵀ`. Returns `(U, d)` with `d` the diagonal of `D`."""

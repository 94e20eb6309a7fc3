// Module creation: `ruva_python`, its functions in registration order, and InternalError.
#define RUVA_PYTHON_IMPORTS_NUMPY
#include "ruva_python/python.hpp"

#include <exception>

#include "ruva_python/binding.hpp"
#include "ruva_python/functions.hpp"

namespace ruva_python {

namespace {

struct FunctionEntry {
    const char* name;
    FastFunction function;  // nullptr: not built yet, not registered
    const char* doc;        // text signature block, then the documentation text
};

// Registration order. Every docstring starts with the text signature ("name(args)\n--\n\n") so that
// help() and inspect.signature see the parameter names.
const FunctionEntry kFunctions[] = {
    {"add", py_add, "add(a, b)\n--\n\n"},
    {"sub", py_sub, "sub(a, b)\n--\n\n"},
    {"mul", py_mul, "mul(a, b)\n--\n\n"},
    {"div", py_div, "div(a, b)\n--\n\n"},
    {"dot", py_dot, "dot(a, b)\n--\n\n"},
    {"sum", py_sum, "sum(a)\n--\n\n"},
    {"matmul", nullptr, "matmul(a, b)\n--\n\n"},
    {"batched_matmul", nullptr,
     "batched_matmul(a, b)\n--\n\n"
     "Batched matrix multiply over 3D arrays `[batch, m, k] @ [batch, k, n] -> [batch, m, n]`.\n"
     "A batch dimension of 1 on either operand broadcasts. Mirrors `numpy.matmul` on 3D inputs."},
    {"sum_dyn", py_sum_dyn, "sum_dyn(a)\n--\n\n"},
    {"det", nullptr, "det(a)\n--\n\n"},
    {"inv", nullptr, "inv(a)\n--\n\n"},
    {"solve", nullptr, "solve(a, b)\n--\n\n"},
    {"cholesky", py_cholesky, "cholesky(a)\n--\n\n"},
    {"cholesky_solve", py_cholesky_solve,
     "cholesky_solve(a, b)\n--\n\n"
     "Solve `A x = b` for symmetric positive-definite `A` via its Cholesky factor."},
    {"cholesky_inv", py_cholesky_inv,
     "cholesky_inv(a)\n--\n\n"
     "Inverse of a symmetric positive-definite matrix via its Cholesky factor."},
    {"qr", nullptr, "qr(a)\n--\n\n"},
    {"col_piv_qr", nullptr, "col_piv_qr(a)\n--\n\n"},
    {"svd", nullptr, "svd(a)\n--\n\n"},
    {"symmetric_eigen", py_symmetric_eigen, "symmetric_eigen(a)\n--\n\n"},
    {"singular_values", nullptr, "singular_values(a)\n--\n\n"},
    {"norm", py_norm, "norm(a, ord=None)\n--\n\n"},
    {"schur", nullptr, "schur(a)\n--\n\n"},
    {"bunch_kaufman", py_bunch_kaufman, "bunch_kaufman(a)\n--\n\n"},
    {"matexp", nullptr, "matexp(a)\n--\n\n"},
    {"kron", py_kron, "kron(a, b)\n--\n\n"},
    {"trace", py_trace, "trace(a)\n--\n\n"},
    {"hessenberg", nullptr,
     "hessenberg(a)\n--\n\n"
     "Hessenberg reduction `A = Q H Q\xe1\xb5\x80`. Returns `(Q, H)`."},
    {"eigenvalues", nullptr,
     "eigenvalues(a)\n--\n\n"
     "Eigenvalues of a general real matrix, returned as a complex vector."},
    {"full_piv_lu", py_full_piv_lu,
     "full_piv_lu(a)\n--\n\n"
     "Full-pivoting LU: returns `(L, U, row_perm, col_perm)`."},
    {"udu", py_udu,
     "udu(a)\n--\n\n"
     "Pivot-free `A = U D U\xe1\xb5\x80`. Returns `(U, d)` with `d` the diagonal of `D`."},
    {"bidiagonalize", nullptr,
     "bidiagonalize(a)\n--\n\n"
     "Bidiagonalization `A = U B V\xe1\xb5\x80`. Returns `(U, B, V)`."},
};

// Method definitions must outlive the module; one slot per table entry plus the sentinel.
PyMethodDef method_defs[std::size(kFunctions) + 1];

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "ruva_python",
    "ruva: exact, predictable and fast array kernels and dense linear algebra for NumPy arrays.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyObject* create_module() {
    if (PyArray_ImportNumPyAPI() < 0) return nullptr;
    if (!init_numpy_types()) return nullptr;
    PyObject* module = PyModule_Create(&module_def);
    if (module == nullptr) return nullptr;

    if (InternalError == nullptr) {
        InternalError = PyErr_NewExceptionWithDoc(
            "ruva_python.InternalError",
            "Raised when ruva detects a defect inside itself (an internal invariant that does not "
            "hold). Derives from BaseException so that `except Exception` does not swallow it.",
            PyExc_BaseException, nullptr);
        if (InternalError == nullptr) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    Py_INCREF(InternalError);
    if (PyModule_AddObject(module, "InternalError", InternalError) != 0) {
        Py_DECREF(InternalError);
        Py_DECREF(module);
        return nullptr;
    }

    std::size_t slot = 0;
    for (const FunctionEntry& entry : kFunctions) {
        if (entry.function == nullptr) continue;
        PyMethodDef& def = method_defs[slot++];
        def.ml_name = entry.name;
        def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry.function));
        def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
        def.ml_doc = entry.doc;
        PyObject* name = PyUnicode_FromString(entry.name);
        PyObject* function = name ? PyCFunction_NewEx(&def, nullptr, name) : nullptr;
        Py_XDECREF(name);
        if (function == nullptr || PyModule_AddObject(module, entry.name, function) != 0) {
            Py_XDECREF(function);
            Py_DECREF(module);
            return nullptr;
        }
    }
    return module;
}

}  // namespace
}  // namespace ruva_python

PyMODINIT_FUNC PyInit_ruva_python() {
    // Initialisation runs inside the same guard as a call: a stop becomes InternalError.
    try {
        return ruva_python::create_module();
    } catch (const std::exception& stop) {
        PyErr_SetString(ruva_python::InternalError ? ruva_python::InternalError : PyExc_SystemError, stop.what());
        return nullptr;
    }
}

// Module creation: `ruva_python`, its functions in registration order, and InternalError.
#define RUVA_PYTHON_IMPORTS_NUMPY
#include "ruva_python/python.hpp"

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "ruva_python/binding.hpp"
#include "ruva_python/declaration.hpp"

namespace ruva_python {

// The registration order of the module's functions. A function is registered by naming it here as
// F(name), in its place; its declaration `py_name` and its body live in functions_*.cpp. The
// functions not built yet stand in their places as comments.
#define RUVA_PYTHON_REGISTRATION_ORDER(F) \
    F(add)                                \
    F(sub)                                \
    F(mul)                                \
    F(div)                                \
    F(dot)                                \
    F(sum)                                \
    F(matmul)                             \
    F(batched_matmul)                     \
    F(sum_dyn)                            \
    F(det)                                \
    F(inv)                                \
    F(solve)                              \
    F(cholesky)                           \
    F(cholesky_solve)                     \
    F(cholesky_inv)                       \
    F(qr)                                 \
    F(col_piv_qr)                         \
    F(svd)                                \
    F(symmetric_eigen)                    \
    F(singular_values)                    \
    F(norm)                               \
    F(schur)                              \
    F(bunch_kaufman)                      \
    F(matexp)                             \
    F(kron)                               \
    F(trace)                              \
    F(hessenberg)                         \
    F(eigenvalues)                        \
    F(full_piv_lu)                        \
    F(udu)                                \
    F(bidiagonalize)

#define RUVA_PYTHON_DECLARE(name) extern const PythonFunction py_##name;
RUVA_PYTHON_REGISTRATION_ORDER(RUVA_PYTHON_DECLARE)
#undef RUVA_PYTHON_DECLARE

namespace {

using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

struct Registration {
    const PythonFunction* function;
    FastFunction entry;
    const char* listed_name;  // the name in the order list, which the declaration must carry
};

#define RUVA_PYTHON_REGISTER(name) {&py_##name, &entry_point<py_##name>, #name},
constexpr Registration kRegistrations[] = {RUVA_PYTHON_REGISTRATION_ORDER(RUVA_PYTHON_REGISTER)};
#undef RUVA_PYTHON_REGISTER

constexpr std::size_t kFunctionCount = std::size(kRegistrations);

// Method definitions and their docstrings must outlive the module; one slot per function plus the
// sentinel. The docstrings are built once per process.
PyMethodDef method_defs[kFunctionCount + 1];

const std::vector<std::string>& docstrings() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        for (const Registration& r : kRegistrations) out.push_back(docstring_of(*r.function));
        return out;
    }();
    return texts;
}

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

    // Each function's __module__ names this module, so that pickle (and with it multiprocessing
    // and dask.distributed) finds a function again by module and name.
    PyObject* module_name = PyModule_GetNameObject(module);
    if (module_name == nullptr) {
        Py_DECREF(module);
        return nullptr;
    }
    const std::vector<std::string>& docs = docstrings();
    std::array<const PythonFunction*, kFunctionCount> declared{};
    for (std::size_t i = 0; i < kFunctionCount; ++i) {
        const Registration& r = kRegistrations[i];
        check_declaration(*r.function);
        ruva::check(std::strcmp(r.function->name, r.listed_name) == 0,
                    "invariant: a registered declaration carries the name it is listed under");
        declared[i] = r.function;
        PyMethodDef& def = method_defs[i];
        def.ml_name = r.function->name;
        def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(r.entry));
        def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
        def.ml_doc = docs[i].c_str();
        PyObject* function = PyCFunction_NewEx(&def, nullptr, module_name);
        if (function == nullptr || PyModule_AddObject(module, def.ml_name, function) != 0) {
            Py_XDECREF(function);
            Py_DECREF(module_name);
            Py_DECREF(module);
            return nullptr;
        }
    }
    Py_DECREF(module_name);
    // The declarations as data, for generate_stub.py (private: not one of the module's functions).
    PyObject* declarations = describe_declarations(declared);
    if (declarations == nullptr || PyModule_AddObject(module, "_declarations", declarations) != 0) {
        Py_XDECREF(declarations);
        Py_DECREF(module);
        return nullptr;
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

// The exported functions, one declaration per entry of the registration table in module.cpp.
#pragma once

#include "ruva_python/python.hpp"

namespace ruva_python {

using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

#define RUVA_PYTHON_FUNCTION(name) PyObject* py_##name(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)

// Elementwise arithmetic (functions_elementwise.cpp)
RUVA_PYTHON_FUNCTION(add);
RUVA_PYTHON_FUNCTION(sub);
RUVA_PYTHON_FUNCTION(mul);
RUVA_PYTHON_FUNCTION(div);

// Reductions (functions_reductions.cpp)
RUVA_PYTHON_FUNCTION(dot);
RUVA_PYTHON_FUNCTION(sum);
RUVA_PYTHON_FUNCTION(sum_dyn);

// Kronecker product, norms and trace (functions_products.cpp)
RUVA_PYTHON_FUNCTION(norm);
RUVA_PYTHON_FUNCTION(kron);
RUVA_PYTHON_FUNCTION(trace);

// Factorizations and the symmetric eigensolver (functions_factorizations.cpp)
RUVA_PYTHON_FUNCTION(cholesky);
RUVA_PYTHON_FUNCTION(cholesky_solve);
RUVA_PYTHON_FUNCTION(cholesky_inv);
RUVA_PYTHON_FUNCTION(symmetric_eigen);
RUVA_PYTHON_FUNCTION(bunch_kaufman);
RUVA_PYTHON_FUNCTION(full_piv_lu);
RUVA_PYTHON_FUNCTION(udu);

// Module creation helper (binding.cpp)
bool init_numpy_types();

}  // namespace ruva_python

// cholesky, cholesky_solve, cholesky_inv, symmetric_eigen, bunch_kaufman, full_piv_lu and udu on
// float64 matrices.
#include <initializer_list>

#include "ruva/linalg/bunch_kaufman.hpp"
#include "ruva/linalg/cholesky.hpp"
#include "ruva/linalg/eigen.hpp"
#include "ruva/linalg/full_piv_lu.hpp"
#include "ruva/linalg/udu.hpp"
#include "ruva_python/binding.hpp"
#include "ruva_python/functions.hpp"

namespace ruva_python {

namespace {

constexpr Signature kCholesky{"cholesky", 1, 1, {"a"}};
constexpr Signature kCholeskySolve{"cholesky_solve", 2, 2, {"a", "b"}};
constexpr Signature kCholeskyInv{"cholesky_inv", 1, 1, {"a"}};
constexpr Signature kSymmetricEigen{"symmetric_eigen", 1, 1, {"a"}};
constexpr Signature kBunchKaufman{"bunch_kaufman", 1, 1, {"a"}};
constexpr Signature kFullPivLu{"full_piv_lu", 1, 1, {"a"}};
constexpr Signature kUdu{"udu", 1, 1, {"a"}};

// A tuple of freshly converted results; if any conversion failed (its error is set), the others
// are released and the call fails.
PyObject* result_tuple(std::initializer_list<PyObject*> items) {
    bool complete = true;
    for (PyObject* item : items) complete = complete && item != nullptr;
    PyObject* tuple = complete ? PyTuple_New(static_cast<Py_ssize_t>(items.size())) : nullptr;
    if (tuple == nullptr) {
        for (PyObject* item : items) Py_XDECREF(item);
        return nullptr;
    }
    Py_ssize_t k = 0;
    for (PyObject* item : items) PyTuple_SET_ITEM(tuple, k++, item);
    return tuple;
}

// The common shape of the one-matrix functions: admit `a`, run `compute` without the interpreter
// lock, convert its result with `convert`.
template <class Compute, class Convert>
PyObject* one_matrix_call(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                          Compute&& compute, Convert&& convert) {
    return call_frame([&]() -> PyObject* {
        PyObject* argv[1];
        if (!bind_arguments(sig, args, nargs, kwnames, argv)) return nullptr;
        Admission adm;
        ArraySlot slots[] = {{argv[0], "a", Intake::F64Matrix}};
        if (!adm.admit(slots)) return nullptr;
        auto r = without_gil([&] { return compute(slots[0].view<double, 2>()); });
        return r ? convert(std::move(*r)) : raise_array_error(r.error());
    });
}

}  // namespace

PyObject* py_cholesky(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return one_matrix_call(
        kCholesky, args, nargs, kwnames, [](const auto& a) { return ruva::linalg::cholesky_decompose(a); },
        [](auto&& l) { return to_numpy(std::move(l)); });
}

PyObject* py_cholesky_solve(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_frame([&]() -> PyObject* {
        PyObject* argv[2];
        if (!bind_arguments(kCholeskySolve, args, nargs, kwnames, argv)) return nullptr;
        Admission adm;
        ArraySlot slots[] = {{argv[0], "a", Intake::F64Matrix}, {argv[1], "b", Intake::F64Vector, false}};
        if (!adm.admit(slots)) return nullptr;
        auto r = without_gil(
            [&] { return ruva::linalg::cholesky_solve(slots[0].view<double, 2>(), slots[1].view<double, 1>()); });
        return r ? to_numpy(std::move(*r)) : raise_array_error(r.error());
    });
}

PyObject* py_cholesky_inv(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return one_matrix_call(
        kCholeskyInv, args, nargs, kwnames, [](const auto& a) { return ruva::linalg::cholesky_inv(a); },
        [](auto&& inv) { return to_numpy(std::move(inv)); });
}

// Returns (w, V): ascending eigenvalues and the eigenvectors as the matching columns.
PyObject* py_symmetric_eigen(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return one_matrix_call(
        kSymmetricEigen, args, nargs, kwnames, [](const auto& a) { return ruva::linalg::jacobi_eigen(a); },
        [](ruva::linalg::SymmetricEigen&& e) {
            return result_tuple({to_numpy(std::move(e.values)), to_numpy(std::move(e.vectors))});
        });
}

// Returns (L, D, perm) with A[perm[i], perm[j]] = (L·D·Lᵀ)[i, j].
PyObject* py_bunch_kaufman(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return one_matrix_call(
        kBunchKaufman, args, nargs, kwnames, [](const auto& a) { return ruva::linalg::bunch_kaufman(a); },
        [](ruva::linalg::BunchKaufman&& f) {
            return result_tuple({to_numpy(std::move(f.l)), to_numpy(std::move(f.d)), to_numpy(std::move(f.perm))});
        });
}

PyObject* py_full_piv_lu(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return one_matrix_call(
        kFullPivLu, args, nargs, kwnames, [](const auto& a) { return ruva::linalg::full_piv_lu(a); },
        [](ruva::linalg::FullPivLu&& f) {
            return result_tuple({to_numpy(std::move(f.l)), to_numpy(std::move(f.u)), to_numpy(std::move(f.row_perm)),
                                 to_numpy(std::move(f.col_perm))});
        });
}

PyObject* py_udu(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return one_matrix_call(
        kUdu, args, nargs, kwnames, [](const auto& a) { return ruva::linalg::udu(a); },
        [](ruva::linalg::Udu&& f) {
            return result_tuple({to_numpy(std::move(f.u)), to_numpy(std::move(f.d))});
        });
}

}  // namespace ruva_python

// kron, norm and trace on float64 matrices.
#include "ruva/linalg/norms.hpp"
#include "ruva/linalg/products.hpp"
#include "ruva_python/binding.hpp"
#include "ruva_python/functions.hpp"

namespace ruva_python {

namespace {

constexpr Signature kNorm{"norm", 2, 1, {"a", "ord"}};
constexpr Signature kKron{"kron", 2, 2, {"a", "b"}};
constexpr Signature kTrace{"trace", 1, 1, {"a"}};

}  // namespace

PyObject* py_norm(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_frame([&]() -> PyObject* {
        PyObject* argv[2];
        if (!bind_arguments(kNorm, args, nargs, kwnames, argv)) return nullptr;
        Admission adm;
        ArraySlot slots[] = {{argv[0], "a", Intake::F64Matrix}};
        if (!adm.admit_types(slots)) return nullptr;
        PyObject* ord = argv[1];
        std::string_view order_text = "fro";
        if (ord != nullptr && ord != Py_None) {
            if (!PyUnicode_Check(ord)) return raise_conversion_error("ord", ord, "PyString");
            Py_ssize_t size;
            const char* utf8 = PyUnicode_AsUTF8AndSize(ord, &size);
            if (utf8 == nullptr) return nullptr;
            order_text = std::string_view(utf8, static_cast<std::size_t>(size));
        }
        if (!adm.admit_layouts(slots)) return nullptr;
        const auto order = ruva::linalg::parse_norm_order(order_text);
        if (!order) return raise_value_error(order.error().display());
        const auto r = without_gil([&] { return ruva::linalg::norm(slots[0].view<double, 2>(), *order); });
        return r ? to_float(*r) : raise_array_error(r.error());
    });
}

PyObject* py_kron(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_frame([&]() -> PyObject* {
        PyObject* argv[2];
        if (!bind_arguments(kKron, args, nargs, kwnames, argv)) return nullptr;
        Admission adm;
        ArraySlot slots[] = {{argv[0], "a", Intake::F64Matrix}, {argv[1], "b", Intake::F64Matrix}};
        if (!adm.admit(slots)) return nullptr;
        auto r =
            without_gil([&] { return ruva::linalg::kron(slots[0].view<double, 2>(), slots[1].view<double, 2>()); });
        return r ? to_numpy(std::move(*r)) : raise_array_error(r.error());
    });
}

PyObject* py_trace(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_frame([&]() -> PyObject* {
        PyObject* argv[1];
        if (!bind_arguments(kTrace, args, nargs, kwnames, argv)) return nullptr;
        Admission adm;
        ArraySlot slots[] = {{argv[0], "a", Intake::F64Matrix}};
        if (!adm.admit(slots)) return nullptr;
        const auto r = without_gil([&] { return ruva::linalg::trace(slots[0].view<double, 2>()); });
        return r ? to_float(*r) : raise_array_error(r.error());
    });
}

}  // namespace ruva_python

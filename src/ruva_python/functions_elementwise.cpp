// add, sub, mul and div of float32 matrices, b broadcast to the shape of a.
#include "ruva/ops/map.hpp"
#include "ruva_python/binding.hpp"
#include "ruva_python/functions.hpp"

namespace ruva_python {

namespace {

PyObject* elementwise_call(const Signature& sig, ruva::BinaryOp op, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    return call_frame([&]() -> PyObject* {
        PyObject* argv[2];
        if (!bind_arguments(sig, args, nargs, kwnames, argv)) return nullptr;
        Admission adm;
        ArraySlot slots[] = {{argv[0], "a", Intake::F32Matrix}, {argv[1], "b", Intake::F32Matrix}};
        if (!adm.admit(slots)) return nullptr;
        auto r = without_gil([&] { return ruva::elementwise(op, slots[0].view<float, 2>(), slots[1].view<float, 2>()); });
        return r ? to_numpy(std::move(*r)) : raise_array_error(r.error());
    });
}

constexpr Signature kAdd{"add", 2, 2, {"a", "b"}};
constexpr Signature kSub{"sub", 2, 2, {"a", "b"}};
constexpr Signature kMul{"mul", 2, 2, {"a", "b"}};
constexpr Signature kDiv{"div", 2, 2, {"a", "b"}};

}  // namespace

PyObject* py_add(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return elementwise_call(kAdd, ruva::BinaryOp::Add, args, nargs, kwnames);
}
PyObject* py_sub(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return elementwise_call(kSub, ruva::BinaryOp::Sub, args, nargs, kwnames);
}
PyObject* py_mul(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return elementwise_call(kMul, ruva::BinaryOp::Mul, args, nargs, kwnames);
}
PyObject* py_div(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return elementwise_call(kDiv, ruva::BinaryOp::Div, args, nargs, kwnames);
}

}  // namespace ruva_python

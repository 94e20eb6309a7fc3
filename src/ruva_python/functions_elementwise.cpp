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
        const auto a = slots[0].view<float, 2>();
        const auto b = slots[1].view<float, 2>();
        if (a.len * sizeof(float) >= ruva::kLargeBufferBytes) {
            // Large outputs come from the array core's buffers (cached mappings, no fault storm).
            auto r = without_gil([&] { return ruva::elementwise(op, a, b); });
            return r ? to_numpy(std::move(*r)) : raise_array_error(r.error());
        }
        // Small outputs are written straight into a NumPy-owned array: binary_map writes every
        // element, and the hand-over of a separate buffer would cost more than the arithmetic.
        npy_intp dims[2] = {static_cast<npy_intp>(a.dim(0)), static_cast<npy_intp>(a.dim(1))};
        PyObject* result = PyArray_SimpleNew(2, dims, NPY_FLOAT32);
        if (result == nullptr) return nullptr;
        auto layout = ruva::row_major<2>(a.layout.shape);
        if (!layout) ruva::stop("C-contiguous layout must construct");
        const ruva::ArrayViewMut<float, 2> out{
            static_cast<float*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(result))), a.len, *layout, false};
        const auto status = without_gil([&] { return ruva::binary_map(op, out, a, b); });
        if (!status) {
            Py_DECREF(result);
            return raise_array_error(status.error());
        }
        return result;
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

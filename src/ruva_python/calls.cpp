// The non-template call helpers of calls.hpp.
#include "ruva_python/calls.hpp"

namespace ruva_python {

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

PyObject* elementwise_call(const Call& call, ruva::BinaryOp op) {
    std::array<ArraySlot, 2> slots = call.array_slots<2>();
    Admission admission;
    if (!admission.admit(slots)) return nullptr;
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
    const ruva::ArrayViewMut<float, 2> out{static_cast<float*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(result))),
                                           a.len, *layout, false};
    ruva::Status status;
    try {
        status = without_gil([&] { return ruva::binary_map(op, out, a, b); });
    } catch (const std::exception&) {
        Py_DECREF(result);  // a stop of the computation; the call frame reports it
        throw;
    }
    if (!status) {
        Py_DECREF(result);
        return raise_array_error(status.error());
    }
    return result;
}

}  // namespace ruva_python

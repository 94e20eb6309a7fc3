// The shapes a function body takes, shared by every functions_*.cpp: admit the declared array
// arguments, compute without the interpreter lock, convert the result.
#pragma once

#include <array>
#include <initializer_list>
#include <span>
#include <utility>

#include "ruva/ops/map.hpp"
#include "ruva_python/binding.hpp"
#include "ruva_python/declaration.hpp"

namespace ruva_python {

// The admitted array arguments as a computation sees them.
template <std::size_t N>
using Admitted = std::span<const ArraySlot, N>;

// Result conversions for the calls below.
inline constexpr auto as_numpy = [](auto&& array) { return to_numpy(std::forward<decltype(array)>(array)); };
inline constexpr auto as_float = [](double value) { return to_float(value); };

// A tuple of freshly converted results; if any conversion failed (its error is set), the others
// are released and the call fails.
PyObject* result_tuple(std::initializer_list<PyObject*> items);

// Admits the first N (array) arguments in declaration order, runs `compute(admitted)` without the
// interpreter lock and converts its Result with `convert`; an ArrayError becomes ValueError.
template <std::size_t N, class Compute, class Convert>
PyObject* arrays_call(const Call& call, Compute&& compute, Convert&& convert) {
    std::array<ArraySlot, N> slots = call.array_slots<N>();
    Admission admission;
    if (!admission.admit(slots)) return nullptr;
    auto r = without_gil([&] { return compute(Admitted<N>(slots)); });
    return r ? convert(std::move(*r)) : raise_array_error(r.error());
}

// The one-matrix functions: `compute` receives the float64 matrix `a` as a view.
template <class Compute, class Convert>
PyObject* one_matrix_call(const Call& call, Compute&& compute, Convert&& convert) {
    return arrays_call<1>(
        call, [&](Admitted<1> admitted) { return compute(admitted[0].view<double, 2>()); },
        std::forward<Convert>(convert));
}

// A float32 result of `shape` computed straight into a new NumPy-owned array: `fill(out)` gets a
// row-major view of it, runs without the interpreter lock and must write every element (or fail).
// For small results, whose hand-over as a separate buffer costs more than the arithmetic.
template <std::size_t N, class Fill>
PyObject* numpy_owned_result(const std::array<std::size_t, N>& shape, Fill&& fill) {
    npy_intp dims[N];
    std::size_t len = 1;
    for (std::size_t k = 0; k < N; ++k) {
        dims[k] = static_cast<npy_intp>(shape[k]);
        len *= shape[k];
    }
    PyObject* result = PyArray_SimpleNew(static_cast<int>(N), dims, NPY_FLOAT32);
    if (result == nullptr) return nullptr;
    auto layout = ruva::row_major<N>(shape);
    if (!layout) ruva::stop("C-contiguous layout must construct");
    const ruva::ArrayViewMut<float, N> out{static_cast<float*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(result))),
                                           len, *layout, false};
    const auto status = without_gil([&] { return fill(out); });
    if (!status) {
        Py_DECREF(result);
        return raise_array_error(status.error());
    }
    return result;
}

// add, sub, mul, div: two float32 matrices, b broadcast to the shape of a.
PyObject* elementwise_call(const Call& call, ruva::BinaryOp op);

}  // namespace ruva_python

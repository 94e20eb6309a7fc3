// sum, sum_dyn and dot: float32 reductions returned as Python floats.
#include "ruva/ops/reduction.hpp"
#include "ruva_python/binding.hpp"
#include "ruva_python/functions.hpp"

namespace ruva_python {

namespace {

constexpr Signature kDot{"dot", 2, 2, {"a", "b"}};
constexpr Signature kSum{"sum", 1, 1, {"a"}};
constexpr Signature kSumDyn{"sum_dyn", 1, 1, {"a"}};

float sum_or_stop(const ruva::Result<float>& r) {
    if (!r) ruva::stop("invariant: sum requires a view whose layout fits its storage");
    return *r;
}

// Rank dispatch of sum_dyn over a row-major layout built from the dimensions alone.
template <std::size_t N>
ruva::Result<float> sum_fixed(const float* data, std::size_t len, const ruva::DynLayout& dyn) {
    RUVA_TRY_ASSIGN(const ruva::Layout<N> layout, ruva::to_fixed<N>(dyn));
    return ruva::sum_all<N>(ruva::ArrayView<float, N>{data, len, layout});
}

}  // namespace

PyObject* py_dot(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_frame([&]() -> PyObject* {
        PyObject* argv[2];
        if (!bind_arguments(kDot, args, nargs, kwnames, argv)) return nullptr;
        Admission adm;
        ArraySlot slots[] = {{argv[0], "a", Intake::F32Vector}, {argv[1], "b", Intake::F32Vector}};
        if (!adm.admit(slots)) return nullptr;
        const auto r = without_gil([&] { return ruva::dot(slots[0].view<float, 1>(), slots[1].view<float, 1>()); });
        return r ? to_float(*r) : raise_array_error(r.error());
    });
}

PyObject* py_sum(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_frame([&]() -> PyObject* {
        PyObject* argv[1];
        if (!bind_arguments(kSum, args, nargs, kwnames, argv)) return nullptr;
        Admission adm;
        ArraySlot slots[] = {{argv[0], "a", Intake::F32Matrix}};
        if (!adm.admit(slots)) return nullptr;
        const float s = without_gil([&] { return sum_or_stop(ruva::sum_all<2>(slots[0].view<float, 2>())); });
        return to_float(s);
    });
}

PyObject* py_sum_dyn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_frame([&]() -> PyObject* {
        PyObject* argv[1];
        if (!bind_arguments(kSumDyn, args, nargs, kwnames, argv)) return nullptr;
        Admission adm;
        ArraySlot slots[] = {{argv[0], "a", Intake::F32Dyn}};
        if (!adm.admit(slots)) return nullptr;
        PyArrayObject* arr = slots[0].array;
        const int rank = PyArray_NDIM(arr);
        std::vector<std::size_t> dims(static_cast<std::size_t>(rank));
        for (int k = 0; k < rank; ++k)
            dims[static_cast<std::size_t>(k)] = static_cast<std::size_t>(PyArray_DIMS(arr)[k]);
        const auto* data = static_cast<const float*>(PyArray_DATA(arr));
        if (data == nullptr) return raise_value_error("Failed to extract contiguous slice from NumPy array");

        bool rank_supported = true;
        const auto r = without_gil([&]() -> ruva::Result<float> {
            RUVA_TRY_ASSIGN(const ruva::DynLayout layout, ruva::row_major_dyn(dims));
            RUVA_TRY_ASSIGN(const std::size_t len, ruva::shape_product(dims));
            RUVA_TRY(ruva::validate_against_storage(layout.ref(), len));
            switch (rank) {
                case 1: return sum_or_stop(sum_fixed<1>(data, len, layout));
                case 2: return sum_or_stop(sum_fixed<2>(data, len, layout));
                case 3: return sum_or_stop(sum_fixed<3>(data, len, layout));
                case 4: return sum_or_stop(sum_fixed<4>(data, len, layout));
                case 5: return sum_or_stop(sum_fixed<5>(data, len, layout));
                case 6: return sum_or_stop(sum_fixed<6>(data, len, layout));
                default: rank_supported = false; return 0.0f;
            }
        });
        if (!rank_supported)
            return raise_value_error("array rank " + std::to_string(rank) +
                                     " exceeds the supported dynamic-dispatch rank " +
                                     std::to_string(ruva::MAX_DYN_RANK));
        return r ? to_float(*r) : raise_array_error(r.error());
    });
}

}  // namespace ruva_python

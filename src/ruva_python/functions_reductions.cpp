// sum, sum_dyn and dot: float32 reductions returned as Python floats.
#include <string>
#include <vector>

#include "ruva/ops/reduction.hpp"
#include "ruva_python/calls.hpp"

namespace ruva_python {

namespace {

constexpr const char* kFloatSumResult =
    "float: the float32 sum widened to a Python float; 0.0 when there are no elements. Infinities and NaN "
    "propagate, and a sum beyond the float32 range is an infinity.";

// Turns a failed Result into a stop instead of a Python ValueError. The views summed here are
// built by this module, so a layout that does not fit its storage is an internal defect and not a
// mistake in the caller's input.
float sum_or_stop(const ruva::Result<float>& r) {
    // Text fixed by the module's contract.
    if (!r) ruva::stop("invariant: sum requires a view whose layout fits its storage");
    return *r;
}

// Rank dispatch of sum_dyn over a row-major layout built from the dimensions alone.
template <std::size_t N>
ruva::Result<float> sum_fixed(const float* data, std::size_t len, const ruva::DynLayout& dyn) {
    // A failed conversion leaves as this function's error, which sum_dyn_body passes to
    // sum_or_stop, so it stops as well.
    RUVA_TRY_ASSIGN(const ruva::Layout<N> layout, ruva::to_fixed<N>(dyn));
    return ruva::sum_all<N>(ruva::ArrayView<float, N>{data, len, layout});
}

// Passes the Result of ruva::dot on without sum_or_stop, because unequal lengths are the caller's
// error and have to surface as a ValueError.
PyObject* dot_body(const Call& call) {
    return arrays_call<2>(
        call, [](Admitted<2> v) { return ruva::dot(v[0].view<float, 1>(), v[1].view<float, 1>()); }, as_float);
}

PyObject* sum_body(const Call& call) {
    std::array<ArraySlot, 1> slots = call.array_slots<1>();
    Admission admission;
    // A null return tells CPython that an exception is already set, so admit has to have set one
    // when it fails.
    if (!admission.admit(slots)) return nullptr;
    // The sum runs with the GIL released; to_float creates a Python object and therefore stays
    // outside the lambda.
    return to_float(without_gil([&] { return sum_or_stop(ruva::sum_all<2>(slots[0].view<float, 2>())); }));
}

PyObject* sum_dyn_body(const Call& call) {
    std::array<ArraySlot, 1> slots = call.array_slots<1>();
    Admission admission;
    if (!admission.admit(slots)) return nullptr;
    PyArrayObject* arr = slots[0].array;
    // Rank and dimensions are copied into plain C++ values while the GIL is held, so the lambda
    // below touches no Python object.
    const int rank = PyArray_NDIM(arr);
    std::vector<std::size_t> dims(static_cast<std::size_t>(rank));
    for (int k = 0; k < rank; ++k) dims[static_cast<std::size_t>(k)] = static_cast<std::size_t>(PyArray_DIMS(arr)[k]);
    // The array's strides are not consulted: the layout is derived from dims alone, so this
    // pointer has to address row-major elements without gaps.
    const auto* data = static_cast<const float*>(slots[0].data);
    // Text fixed by the module's contract.
    if (data == nullptr) return raise_value_error("Failed to extract contiguous slice from NumPy array");

    // Carries the unsupported-rank case out of the lambda, which cannot raise a Python exception
    // while the GIL is released.
    bool rank_supported = true;
    const auto r = without_gil([&]() -> ruva::Result<float> {
        // Errors from these three steps end up in r and are raised at the end, unlike those inside
        // sum_fixed, which stop. For dims (2, 3, 4) the strides are 12, 4 and 1 and len is 24; the
        // last element sits at 12 + 8 + 3 = 23, just within the storage.
        RUVA_TRY_ASSIGN(const ruva::DynLayout layout, ruva::row_major_dyn(dims));
        RUVA_TRY_ASSIGN(const std::size_t len, ruva::shape_product(dims));
        RUVA_TRY(ruva::validate_against_storage(layout.ref(), len));
        // The rank is known at run time but N is a template argument, so each supported rank needs
        // its own case. Supporting another rank means adding a case here and adjusting the
        // documented limit.
        switch (rank) {
            case 1: return sum_or_stop(sum_fixed<1>(data, len, layout));
            case 2: return sum_or_stop(sum_fixed<2>(data, len, layout));
            case 3: return sum_or_stop(sum_fixed<3>(data, len, layout));
            case 4: return sum_or_stop(sum_fixed<4>(data, len, layout));
            case 5: return sum_or_stop(sum_fixed<5>(data, len, layout));
            case 6: return sum_or_stop(sum_fixed<6>(data, len, layout));
            // The 0.0f is a placeholder that the flag marks as meaningless.
            default: rank_supported = false; return 0.0f;
        }
    });
    // Has to come before r is read, or the placeholder would be returned as a genuine sum of 0.0.
    if (!rank_supported)  // text fixed by the module's contract
        return raise_value_error("array rank " + std::to_string(rank) +
                                 " exceeds the supported dynamic-dispatch rank " + std::to_string(ruva::MAX_DYN_RANK));
    return r ? to_float(*r) : raise_array_error(r.error());
}

}  // namespace

extern const PythonFunction py_dot{
    .name = "dot",
    .parameters = {array_parameter("a", Intake::F32Vector, "The first vector."),
                   array_parameter("b", Intake::F32Vector, "The second vector, of the length of `a`.")},
    .body = dot_body,
    .editor =
        {
            .summary = "Dot product of two float32 vectors, accumulated in float32 in a fixed order: the same "
                       "bits on every call on a given instruction set.",
            .returns = "float",
            .result = "float: the float32 result widened to a Python float; 0.0 for empty vectors.",
            .raises = {"ValueError: the lengths differ (\"Shape mismatch: lhs [3], rhs [4]\")."},
            .example = ">>> a = np.array([1, 2, 3], np.float32)\n"
                       ">>> rv.dot(a, a)\n"
                       "14.0",
        },
};

extern const PythonFunction py_sum{
    .name = "sum",
    .parameters = {array_parameter("a", Intake::F32Matrix, "The matrix to add up.")},
    .body = sum_body,
    .editor =
        {
            .summary = "Sum of all elements of a float32 matrix, accumulated in float32 in a fixed order: the "
                       "same bits on every call on a given instruction set.",
            .returns = "float",
            .result = kFloatSumResult,
            .example = ">>> a = np.arange(6, dtype=np.float32).reshape(2, 3)\n"
                       ">>> rv.sum(a)\n"
                       "15.0",
        },
};

// Its limit of 6 axes is written out in the texts here, while the runtime message takes it from
// ruva::MAX_DYN_RANK; the two have to agree.
extern const PythonFunction py_sum_dyn{
    .name = "sum_dyn",
    .parameters = {array_parameter("a", Intake::F32Dyn, "The array to add up, 1 to 6 axes.")},
    .body = sum_dyn_body,
    .editor =
        {
            .summary = "Sum of all elements of a float32 array of 1 to 6 axes, accumulated in float32 in a fixed "
                       "order. The same elements in the same order give the value `sum` gives.",
            .returns = "float",
            .result = kFloatSumResult,
            .raises = {"ValueError: `a` has no axes or more than 6 (\"array rank 7 exceeds the supported "
                       "dynamic-dispatch rank 6\")."},
            .example = ">>> a = np.ones((2, 3, 4), np.float32)\n"
                       ">>> rv.sum_dyn(a)\n"
                       "24.0",
        },
};

}  // namespace ruva_python

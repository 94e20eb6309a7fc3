// kron, norm and trace on float64 matrices.
#include <string_view>

#include "ruva/linalg/norms.hpp"
#include "ruva/linalg/products.hpp"
#include "ruva_python/calls.hpp"

namespace ruva_python {

namespace {

// Computes an entrywise norm, the Kronecker product and the trace of float64 matrices, and
// describes the three to Python. A body takes its arguments from a Call, hands views of the
// admitted arrays to ruva::linalg and turns the result into a Python object, or returns nullptr
// with an exception set. The kron and trace bodies leave these steps to shared helpers; norm takes
// them one by one, because the type of its text argument is checked between the two stages of
// array admission.
PyObject* norm_body(const Call& call) {
    std::array<ArraySlot, 1> slots = call.array_slots<1>();
    Admission admission;
    if (!admission.admit_types(slots)) return nullptr;
    PyObject* ord = call.arguments[1];
    std::string_view order_text = "fro";
    // An omitted `ord` arrives as nullptr and an explicit None as Py_None; both keep "fro".
    if (ord != nullptr && ord != Py_None) {
        // 'PyString' in the TypeError is fixed by the module's contract.
        if (!PyUnicode_Check(ord)) return raise_conversion_error("ord", ord, "PyString");
        Py_ssize_t size;
        // The bytes belong to the str object, which the caller holds during the call, so the view
        // needs no copy. For text with no UTF-8 form, such as a lone surrogate, Python has already
        // set the exception.
        const char* utf8 = PyUnicode_AsUTF8AndSize(ord, &size);
        if (utf8 == nullptr) return nullptr;
        order_text = std::string_view(utf8, static_cast<std::size_t>(size));
    }
    // This order decides which error is seen: `ord=3` raises its TypeError before a bad layout is
    // noticed, but a bad layout is reported before an unsupported text such as "nuc".
    if (!admission.admit_layouts(slots)) return nullptr;
    const auto order = ruva::linalg::parse_norm_order(order_text);
    if (!order) return raise_value_error(order.error().display());
    // The lambda runs without the GIL, so it must not touch Python objects; the result is
    // converted after the GIL is held again.
    const auto r = without_gil([&] { return ruva::linalg::norm(slots[0].view<double, 2>(), *order); });
    return r ? to_float(*r) : raise_array_error(r.error());
}

PyObject* kron_body(const Call& call) {
    return arrays_call<2>(
        call, [](Admitted<2> m) { return ruva::linalg::kron(m[0].view<double, 2>(), m[1].view<double, 2>()); },
        as_numpy);
}

PyObject* trace_body(const Call& call) {
    return one_matrix_call(
        call, [](const auto& a) { return ruva::linalg::trace(a); }, as_float);
}

}  // namespace

// norm_body reads `ord` as arguments[1], so the parameters must keep this order. For a single
// entry 1e200, "fro" gives inf because its square is out of range, while "max" gives 1e200.
extern const PythonFunction py_norm{
    .name = "norm",
    .parameters = {array_parameter("a", Intake::F64Matrix, "The matrix, any number of rows and columns."),
                   optional_text_parameter(
                       "ord",
                       "Which norm: \"fro\", \"2\" or \"l2\" (and None) for the Frobenius norm; \"1\" or "
                       "\"l1\" for the sum of magnitudes; \"max\" or \"inf\" for the largest magnitude. "
                       "Compared exactly, case included.")},
    .body = norm_body,
    .editor =
        {
            .summary = "Entrywise norm of a float64 matrix, its entries taken as one vector: the Frobenius norm "
                       "(square root of the sum of squares), the sum of magnitudes or the largest magnitude. No "
                       "scaling is applied: a sum of squares beyond the float64 range gives inf.",
            .returns = "float",
            .result = "float; 0.0 for an empty matrix.",
            .raises = {"ValueError: `ord` is another text (\"Unsupported norm order: nuc\")."},
            .example = ">>> a = np.array([[3.0, -4.0]])\n"
                       ">>> rv.norm(a), rv.norm(a, \"1\"), rv.norm(a, ord=\"max\")\n"
                       "(5.0, 7.0, 4.0)",
        },
};

// Shapes (2, 3) and (4, 5) give (8, 15). IEEE multiplication makes zero times infinity NaN, so the
// zero-block rule is visible to callers and part of the result.
extern const PythonFunction py_kron{
    .name = "kron",
    .parameters = {array_parameter("a", Intake::F64Matrix, "The left factor, shape (m, n)."),
                   array_parameter("b", Intake::F64Matrix, "The right factor, shape (p, q).")},
    .body = kron_body,
    .editor =
        {
            .summary = "Kronecker product: the block matrix whose block (i, j) is `a[i, j] * b`, one rounded "
                       "product per element. A zero entry of `a` gives a block of +0.0 without reading `b`, so "
                       "zero times an infinity or NaN of `b` is 0.0 here.",
            .returns = "npt.NDArray[np.float64]",
            .result = "float64 array of shape (m*p, n*q).",
            .raises = {"ValueError: the result's size exceeds the address range (\"Arithmetic overflow in layout "
                       "calculations: kronecker output row count\")."},
            .example = ">>> a = np.array([[1.0, 2.0]])\n"
                       ">>> rv.kron(a, np.eye(2))\n"
                       "array([[1., 0., 2., 0.],\n"
                       "       [0., 1., 0., 2.]])",
        },
};

// The order of addition shows in the result: a diagonal of 1e16, 1, -1e16 gives 0.0, because 1e16
// + 1 rounds back to 1e16, where cancelling the large terms first would give 1.0.
extern const PythonFunction py_trace{
    .name = "trace",
    .parameters = {array_parameter("a", Intake::F64Matrix, "The square matrix.")},
    .body = trace_body,
    .editor =
        {
            .summary = "Sum of the diagonal of a square float64 matrix, added in order from the first element to "
                       "the last.",
            .returns = "float",
            .result = "float; 0.0 for a 0x0 matrix.",
            .raises = {RAISES_NOT_SQUARE},
            .example = ">>> a = np.array([[1.0, 2.0], [3.0, 4.0]])\n"
                       ">>> rv.trace(a)\n"
                       "5.0",
        },
};

}  // namespace ruva_python

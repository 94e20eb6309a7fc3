// One declaration per Python function: its name, parameters, body, runtime docstring and the
// documentation editors show, written once beside the body in functions_*.cpp:
//
//     extern const PythonFunction py_trace{
//         .name = "trace",
//         .parameters = {array_parameter("a", Intake::F64Matrix, "The square matrix.")},
//         .body = trace_body,
//         .editor = {.summary = "...", .returns = "float", .result = "...", .raises = {"..."}, .example = "..."},
//     };
//
// Everything else follows from it: the text signature "trace(a)\n--\n\n" + doc, the Signature that
// bind_arguments uses, the argument names and intake classes the body admits (Call::array_slots),
// the fast-call entry point (entry_point<py_trace>) and, through the module's private
// `_declarations`, the type stub ruva_python.pyi (generate_stub.py). The definition is `extern`
// because module.cpp names it in the registration order.
#pragma once

#include "ruva_python/python.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "ruva_python/binding.hpp"

namespace ruva_python {

struct Parameter {
    const char* name = nullptr;  // nullptr: no parameter in this position
    // The intake class of an array parameter; empty for the only other kind, a text or None (`ord`).
    std::optional<Intake> intake;
    const char* default_text = nullptr;  // the default as the text signature shows it; nullptr: required
    bool contiguity_gate = true;         // false only for the vector b of solve / cholesky_solve
    const char* doc = "";                // what the argument is, for editors (its class is added to it)
};

constexpr Parameter array_parameter(const char* name, Intake intake, const char* doc) {
    return {name, intake, nullptr, true, doc};
}

// A vector that needs no C-contiguous flag (the bridge still refuses a strided or reversed one).
constexpr Parameter ungated_vector_parameter(const char* name, const char* doc) {
    return {name, Intake::F64Vector, nullptr, false, doc};
}

// A str or None, omitted meaning None.
constexpr Parameter optional_text_parameter(const char* name, const char* doc) {
    return {name, std::nullopt, "None", false, doc};
}

// The documentation in the type stub. The admission errors of the parameters (TypeError for a wrong
// type, dtype or number of axes; ValueError for a missing C-contiguous flag) are derived from the
// parameters and are not repeated in `raises`.
struct EditorDoc {
    const char* summary = "";             // what the function computes (after the runtime docstring, if any)
    const char* returns = "";             // the stub's return annotation, e.g. "npt.NDArray[np.float64]"
    const char* result = "";              // the result: shapes and dtypes
    std::array<const char*, 6> raises{};  // further errors, "ValueError: when ..." each; unused: nullptr
    const char* example = "";             // two ">>> " lines, each followed by its output if any
};

// An error the square-matrix functions share, for EditorDoc::raises.
inline constexpr const char* RAISES_NOT_SQUARE =
    "ValueError: `a` is not square (\"Shape mismatch: lhs [2, 3], rhs [2, 2]\").";

struct Call;

struct PythonFunction {
    const char* name = nullptr;
    std::array<Parameter, MAX_PARAMETERS> parameters{};
    PyObject* (*body)(const Call& call) = nullptr;
    // The runtime docstring after the signature line. Its text is fixed by the module's contract
    // (empty for most functions); editors get `editor` as well.
    const char* doc = "";
    EditorDoc editor{};
};

// One call's arguments, bound to the declared parameters.
struct Call {
    const PythonFunction& function;
    std::array<PyObject*, MAX_PARAMETERS> arguments{};  // parameter order; nullptr: an omitted optional

    // The array arguments 0..N-1 with their declared names and intake classes, ready for admission.
    template <std::size_t N>
    std::array<ArraySlot, N> array_slots() const {
        std::array<ArraySlot, N> slots{};
        for (std::size_t k = 0; k < N; ++k) slots[k] = slot(k);
        return slots;
    }

private:
    ArraySlot slot(std::size_t k) const;
};

// The parameter count and names for bind_arguments.
Signature signature_of(const PythonFunction& function);

// "name(a, ord=None)\n--\n\n" followed by the runtime docstring: CPython reads the parameters from
// the first part (inspect.signature), and `__doc__` is the rest.
std::string docstring_of(const PythonFunction& function);

// Stops unless the declaration is well formed: a name, a body, at least one parameter, no gap in the
// parameters, optional ones only after the required ones, an intake class unless optional.
void check_declaration(const PythonFunction& function);

// The declarations as Python data for the stub generator: a tuple with one dict per function.
PyObject* describe_declarations(std::span<const PythonFunction* const> functions);

// The fast-call entry of a declared function: the call frame, argument binding, then the body.
template <const PythonFunction& F>
PyObject* entry_point(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_frame([&]() -> PyObject* {
        Call call{F};
        if (!bind_arguments(signature_of(F), args, nargs, kwnames, call.arguments.data())) return nullptr;
        return F.body(call);
    });
}

}  // namespace ruva_python

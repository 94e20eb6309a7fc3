// What follows from a function's declaration: its signature, its docstring, its array slots, the
// checks on its form, and its description for the stub generator.
#include "ruva_python/declaration.hpp"

#include "ruva/core/stop.hpp"

namespace ruva_python {

namespace {

// The count is the length of the leading run of named parameters, so a declaration that fills
// positions 0 and 1 gives 2. A name placed after a gap is not counted here, and check_declaration
// is where such a gap stops the program.
std::size_t parameter_count(const PythonFunction& function) {
    // The bound is tested before the array is read, so a declaration that uses all MAX_PARAMETERS
    // positions ends the loop without an access past the array.
    std::size_t count = 0;
    while (count < MAX_PARAMETERS && function.parameters[count].name != nullptr) ++count;
    return count;
}

// Steals `value`; false (with the Python error set) when it is null or cannot be stored.
bool set_item(PyObject* dict, const char* key, PyObject* value) {
    // A null value means that creating it failed and left its Python error set. This lets callers
    // pass the result of a creating call straight in, without a test of their own.
    if (value == nullptr) return false;
    const int status = PyDict_SetItemString(dict, key, value);
    // The dict takes its own reference when it stores the value, so the caller's reference is
    // dropped here whether or not the store succeeded.
    Py_DECREF(value);
    return status == 0;
}

// Both branches give a new reference, None included, as set_item releases one reference to
// whatever it receives.
PyObject* text_or_none(const char* text) {
    if (text == nullptr) Py_RETURN_NONE;
    return PyUnicode_FromString(text);
}

// Returns a new dict, or nullptr with the Python error set. A required float32 matrix gives dtype
// "float32", ndim 2 and default None. An optional text parameter gives None for dtype and ndim,
// and its default is the string "None", not the None object.
PyObject* describe_parameter(const Parameter& parameter) {
    PyObject* dict = PyDict_New();
    if (dict == nullptr) return nullptr;
    const bool array = parameter.intake.has_value();
    // -1 marks a parameter without an intake class and becomes None in the dict below.
    const int ndim = array ? intake_ndim(*parameter.intake) : -1;
    // The && chain stops at the first failure, so later values are not even created and the error
    // already set is not disturbed by further Python calls.
    const bool complete =
        set_item(dict, "name", PyUnicode_FromString(parameter.name)) &&
        set_item(dict, "dtype",
                 text_or_none(array ? (intake_is_f32(*parameter.intake) ? "float32" : "float64") : nullptr)) &&
        set_item(dict, "ndim", ndim >= 0 ? PyLong_FromLong(ndim) : text_or_none(nullptr)) &&
        set_item(dict, "c_contiguous", PyBool_FromLong(parameter.contiguity_gate)) &&
        set_item(dict, "default", text_or_none(parameter.default_text)) &&
        set_item(dict, "doc", PyUnicode_FromString(parameter.doc));
    // Py_CLEAR also nulls the pointer, so the return below reports the failure.
    if (!complete) Py_CLEAR(dict);
    return dict;
}

// Takes the texts up to the first nullptr, so an unused array gives an empty tuple and a text
// after a gap would be dropped.
PyObject* text_tuple(const std::array<const char*, 6>& texts) {
    std::size_t count = 0;
    while (count < texts.size() && texts[count] != nullptr) ++count;
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(count));
    // The null test in the loop condition covers two cases: a tuple that could not be allocated,
    // and one cleared in the body after a string failed.
    for (std::size_t k = 0; tuple != nullptr && k < count; ++k) {
        PyObject* text = PyUnicode_FromString(texts[k]);
        if (text == nullptr)
            Py_CLEAR(tuple);
        else
            PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(k), text);
    }
    return tuple;
}

// Builds the parameter tuple first and then the dict that takes it over. Until that hand-over,
// every early return has to release the tuple itself.
PyObject* describe_function(const PythonFunction& function) {
    const std::size_t count = parameter_count(function);
    PyObject* parameters = PyTuple_New(static_cast<Py_ssize_t>(count));
    if (parameters == nullptr) return nullptr;
    for (std::size_t k = 0; k < count; ++k) {
        PyObject* item = describe_parameter(function.parameters[k]);
        if (item == nullptr) {
            // Releasing the tuple also releases the dicts stored in it so far; positions not yet
            // filled are null, which a tuple's deallocation accepts.
            Py_DECREF(parameters);
            return nullptr;
        }
        PyTuple_SET_ITEM(parameters, static_cast<Py_ssize_t>(k), item);
    }
    PyObject* dict = PyDict_New();
    if (dict == nullptr) {
        Py_DECREF(parameters);
        return nullptr;
    }
    const EditorDoc& editor = function.editor;
    // The parameters come first in the chain so that set_item is certain to run on them. It
    // consumes the reference even on failure, so nothing but the dict is left to release
    // afterwards.
    const bool complete = set_item(dict, "parameters", parameters) &&
                          set_item(dict, "name", PyUnicode_FromString(function.name)) &&
                          set_item(dict, "doc", PyUnicode_FromString(function.doc)) &&
                          set_item(dict, "summary", PyUnicode_FromString(editor.summary)) &&
                          set_item(dict, "returns", PyUnicode_FromString(editor.returns)) &&
                          set_item(dict, "result", PyUnicode_FromString(editor.result)) &&
                          set_item(dict, "raises", text_tuple(editor.raises)) &&
                          set_item(dict, "example", PyUnicode_FromString(editor.example));
    if (!complete) Py_CLEAR(dict);
    return dict;
}

}  // namespace

ArraySlot Call::slot(std::size_t k) const {
    const Parameter& parameter = function.parameters[k];
    // The check precedes the dereference of the intake, which would be undefined for an empty
    // optional such as a text parameter's.
    ruva::check(parameter.name != nullptr && parameter.intake.has_value(),
                "invariant: a body admits only the declared array parameters");
    return {arguments[k], parameter.name, *parameter.intake, parameter.contiguity_gate};
}

// The required count is one past the last parameter without a default: (a, b) gives count 2 and
// required 2, while (a, ord=None) gives count 2 and required 1. It equals the number of required
// parameters because check_declaration demands that the optional ones come last.
Signature signature_of(const PythonFunction& function) {
    Signature signature{function.name, parameter_count(function), 0, {}};
    for (std::size_t k = 0; k < signature.count; ++k) {
        signature.params[k] = function.parameters[k].name;
        if (function.parameters[k].default_text == nullptr) signature.required = k + 1;
    }
    return signature;
}

std::string docstring_of(const PythonFunction& function) {
    std::string text = function.name;
    text += '(';
    for (std::size_t k = 0; k < parameter_count(function); ++k) {
        const Parameter& parameter = function.parameters[k];
        if (k != 0) text += ", ";
        text += parameter.name;
        if (parameter.default_text != nullptr) {
            text += '=';
            text += parameter.default_text;
        }
    }
    // CPython looks for exactly this character sequence to split the signature from the docstring.
    // With other spacing the signature line would show up in `__doc__`.
    text += ")\n--\n\n";
    text += function.doc;
    return text;
}

void check_declaration(const PythonFunction& function) {
    ruva::check(function.name != nullptr && function.body != nullptr && function.doc != nullptr,
                "invariant: a Python function declares its name, body and docstring");
    const std::size_t count = parameter_count(function);
    ruva::check(count > 0, "invariant: a Python function declares at least one parameter");
    bool optional_seen = false;
    // The loop runs over all positions, not just the counted ones, as a name after a gap lies
    // beyond the count.
    for (std::size_t k = 0; k < MAX_PARAMETERS; ++k) {
        const Parameter& parameter = function.parameters[k];
        if (k >= count) {
            ruva::check(parameter.name == nullptr, "invariant: declared parameters leave no gap");
            continue;
        }
        const bool optional = parameter.default_text != nullptr;
        // With (a, ord=None, b), optional_seen is already true when b is reached, so the check
        // stops there.
        ruva::check(optional || !optional_seen, "invariant: optional parameters follow the required ones");
        ruva::check(optional || parameter.intake.has_value(), "invariant: a required parameter is an array");
        optional_seen = optional_seen || optional;
    }
}

// Returns a new tuple in the order of the span, or nullptr with the Python error set. One failed
// description gives up the whole result, and releasing the tuple frees the dicts already stored.
PyObject* describe_declarations(std::span<const PythonFunction* const> functions) {
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(functions.size()));
    if (tuple == nullptr) return nullptr;
    for (std::size_t i = 0; i < functions.size(); ++i) {
        PyObject* item = describe_function(*functions[i]);
        if (item == nullptr) {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), item);
    }
    return tuple;
}

}  // namespace ruva_python

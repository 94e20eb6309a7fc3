// add, sub, mul and div of float32 matrices, b broadcast to the shape of a.
#include "ruva_python/calls.hpp"

namespace ruva_python {

namespace {

// The four declarations below copy these two parameters, so a change of name or intake class here
// changes the signature and the admission of all four. The body reads both slots as float32
// matrices, so the intake class must stay in step with elementwise_call.
constexpr Parameter kLeft = array_parameter("a", Intake::F32Matrix, "The left operand; its shape is the result's.");
constexpr Parameter kRight =
    array_parameter("b", Intake::F32Matrix,
                    "The right operand: the shape of `a`, or extent 1 on an axis along which it is repeated. Only `b` "
                    "is broadcast, never `a`.");

// This text and the one after it reach the editor documentation alone; the error a caller sees at
// run time is built from the computation's status.
constexpr const char* kResult = "float32 array of the shape of `a`, one rounded float32 operation per element.";
constexpr const char* kBroadcastError =
    "ValueError: `b` cannot be broadcast to the shape of `a` (\"Incompatible broadcast: from [2, 2] to [2, 3]\").";

}  // namespace

// The body is a lambda without captures because it has to convert to the plain function pointer in
// PythonFunction. With no `.doc`, the docstring is just the signature part, "add(a, b)\n--\n\n".
// In the example b has shape (1, 2), so its row is repeated for both rows of a: 1 + 10 and 2 + 20,
// then 3 + 10 and 4 + 20.
extern const PythonFunction py_add{
    .name = "add",
    .parameters = {kLeft, kRight},
    .body = [](const Call& call) { return elementwise_call(call, ruva::BinaryOp::Add); },
    .editor =
        {
            .summary = "Elementwise sum `a + b` of float32 matrices, `b` broadcast to the shape of `a`; bit for "
                       "bit what `numpy.add` gives.",
            .returns = "npt.NDArray[np.float32]",
            .result = kResult,
            .raises = {kBroadcastError},
            .example = ">>> a = np.array([[1, 2], [3, 4]], np.float32)\n"
                       ">>> rv.add(a, np.array([[10, 20]], np.float32))\n"
                       "array([[11., 22.],\n"
                       "       [13., 24.]], dtype=float32)",
        },
};

// Operand order matters here: a is slot 0 and b is slot 1 in elementwise_call, following the order
// in `.parameters`. The example repeats b along the other axis: with shape (2, 1), row 0 loses 1
// and row 1 loses 2, giving [0, 1] and [1, 2].
extern const PythonFunction py_sub{
    .name = "sub",
    .parameters = {kLeft, kRight},
    .body = [](const Call& call) { return elementwise_call(call, ruva::BinaryOp::Sub); },
    .editor =
        {
            .summary = "Elementwise difference `a - b` of float32 matrices, `b` broadcast to the shape of `a`; "
                       "bit for bit what `numpy.subtract` gives.",
            .returns = "npt.NDArray[np.float32]",
            .result = kResult,
            .raises = {kBroadcastError},
            .example = ">>> a = np.array([[1, 2], [3, 4]], np.float32)\n"
                       ">>> rv.sub(a, np.array([[1], [2]], np.float32))\n"
                       "array([[0., 1.],\n"
                       "       [1., 2.]], dtype=float32)",
        },
};

// The example shows both axes repeated at once: b has shape (1, 1), so its single 2 multiplies
// every element of a. A scalar factor is passed this way, as the intake class asks for a matrix.
extern const PythonFunction py_mul{
    .name = "mul",
    .parameters = {kLeft, kRight},
    .body = [](const Call& call) { return elementwise_call(call, ruva::BinaryOp::Mul); },
    .editor =
        {
            .summary = "Elementwise product `a * b` of float32 matrices, `b` broadcast to the shape of `a`; bit "
                       "for bit what `numpy.multiply` gives.",
            .returns = "npt.NDArray[np.float32]",
            .result = kResult,
            .raises = {kBroadcastError},
            .example = ">>> a = np.array([[1, 2], [3, 4]], np.float32)\n"
                       ">>> rv.mul(a, np.array([[2]], np.float32))\n"
                       "array([[2., 4.],\n"
                       "       [6., 8.]], dtype=float32)",
        },
};

// The example divides column 0 by 2 and column 1 by 4: 1/2 and 2/4, then 3/2 and 4/4. Designated
// initializers must follow the member order of PythonFunction and EditorDoc, so a new field has to
// be inserted at its place in that order.
extern const PythonFunction py_div{
    .name = "div",
    .parameters = {kLeft, kRight},
    .body = [](const Call& call) { return elementwise_call(call, ruva::BinaryOp::Div); },
    .editor =
        {
            .summary = "Elementwise quotient `a / b` of float32 matrices, `b` broadcast to the shape of `a`; bit "
                       "for bit what `numpy.divide` gives (division by zero gives an infinity or NaN, no "
                       "error).",
            .returns = "npt.NDArray[np.float32]",
            .result = kResult,
            .raises = {kBroadcastError},
            .example = ">>> a = np.array([[1, 2], [3, 4]], np.float32)\n"
                       ">>> rv.div(a, np.array([[2, 4]], np.float32))\n"
                       "array([[0.5, 0.5],\n"
                       "       [1.5, 1. ]], dtype=float32)",
        },
};

}  // namespace ruva_python

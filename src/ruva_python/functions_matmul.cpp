// matmul and batched_matmul: float32 matrix products.
#include "ruva/ops/matmul.hpp"
#include "ruva_python/calls.hpp"

namespace ruva_python {

namespace {

// Results below the array core's large-buffer size are computed straight into NumPy-owned arrays
// (larger ones come from its cached mappings, with no page-fault storm on first touch).
template <std::size_t N>
bool fits_small_result(const std::array<std::size_t, N>& shape) {
    // Starts at 1, the neutral value of a product. An extent of 0 brings the count to 0, so an
    // empty result counts as small.
    std::size_t count = 1;
    // A product beyond size_t is reported as not small. A true result therefore also guarantees
    // that numpy_owned_result, which multiplies the same extents in the same order without a
    // check, cannot wrap around.
    for (const std::size_t e : shape)
        if (__builtin_mul_overflow(count, e, &count)) return false;
    // Divides the limit instead of multiplying the count: 2^62 elements times 4 bytes would wrap
    // to 0 in 64 bits and look small.
    return count < ruva::kLargeBufferBytes / sizeof(float);
}

// Does not use arrays_call, because the inner dimensions must be compared after admission, with a
// message of their own, and the output then takes one of two paths.
PyObject* matmul_body(const Call& call) {
    std::array<ArraySlot, 2> slots = call.array_slots<2>();
    Admission admission;
    // nullptr tells CPython that an exception is set, so admission must have set one. The views
    // below are taken only once it has succeeded.
    if (!admission.admit(slots)) return nullptr;
    const auto a = slots[0].view<float, 2>();
    const auto b = slots[1].view<float, 2>();
    // Text fixed by the module's contract.
    if (a.dim(1) != b.dim(0)) return raise_value_error("Dimension mismatch for matrix multiplication");
    // The inner extent drops out: (2, 3) times (3, 5) gives (2, 5), ten floats.
    const std::array<std::size_t, 2> shape{a.dim(0), b.dim(1)};
    // The new NumPy array is uninitialised, so matmul_into has to write zeros even when the inner
    // extent is 0 and there is nothing to sum.
    if (fits_small_result(shape))  // a row-major output: every element is written
        return numpy_owned_result<2>(shape, [&](const auto& out) { return ruva::matmul_into(a, b, out); });
    // Only the product runs without the interpreter lock; converting the result or raising the
    // error needs the lock back.
    auto r = without_gil([&] { return ruva::matmul_array(a, b); });
    return r ? to_numpy(std::move(*r)) : raise_array_error(r.error());
}

// Follows the same steps as matmul_body with rank-3 views, which match the F32Cube intake of both
// parameters.
PyObject* batched_matmul_body(const Call& call) {
    std::array<ArraySlot, 2> slots = call.array_slots<2>();
    Admission admission;
    if (!admission.admit(slots)) return nullptr;
    const auto a = slots[0].view<float, 3>();
    const auto b = slots[1].view<float, 3>();
    // Text fixed by the module's contract.
    if (a.dim(2) != b.dim(1)) return raise_value_error("Inner dimension mismatch for batched matmul");
    // Batch extents are not compared in this body. If they differ and neither is 1, the error
    // comes from the computation, and on the small path numpy_owned_result then releases the array
    // it had allocated. A valid case: (4, 2, 3) with (1, 3, 5) gives (4, 2, 5).
    const std::array<std::size_t, 3> shape = ruva::batched_shape(a, b);
    if (fits_small_result(shape))
        return numpy_owned_result<3>(shape, [&](const auto& out) { return ruva::batched_matmul_into(a, b, out); });
    auto r = without_gil([&] { return ruva::batched_matmul(a, b); });
    return r ? to_numpy(std::move(*r)) : raise_array_error(r.error());
}

}  // namespace

// Entry (0, 0) of the example builds up as 1*1 = 1, then 2*3 + 1 = 7. Each fused step rounds once,
// so changing the order of the terms or splitting the multiply-add could change the last bits that
// the summary promises.
extern const PythonFunction py_matmul{
    .name = "matmul",
    .parameters = {array_parameter("a", Intake::F32Matrix, "The left factor, shape (m, k)."),
                   array_parameter("b", Intake::F32Matrix, "The right factor, shape (k, n).")},
    .body = matmul_body,
    .editor =
        {
            .summary = "Matrix product `a @ b` of two float32 matrices, accumulated in float32 in a fixed order "
                       "per element (one fused multiply-add per term, inner index ascending), so the result has "
                       "the same bits on every call on a given instruction set. Large products use both cores.",
            .returns = "npt.NDArray[np.float32]",
            .result = "float32 array of shape (m, n); all zeros when k is 0.",
            .raises = {"ValueError: `a.shape[1] != b.shape[0]` (\"Dimension mismatch for matrix "
                       "multiplication\")."},
            .example = ">>> a = np.array([[1, 2], [3, 4]], np.float32)\n"
                       ">>> rv.matmul(a, a)\n"
                       "array([[ 7., 10.],\n"
                       "       [15., 22.]], dtype=float32)",
        },
};

// The inner-dimension check comes first, so a call with both mismatches reports that one and not
// the batch extents.
extern const PythonFunction py_batched_matmul{
    .name = "batched_matmul",
    .parameters = {array_parameter("a", Intake::F32Cube, "The left factors, shape (batch_a, m, k)."),
                   array_parameter("b", Intake::F32Cube, "The right factors, shape (batch_b, k, n).")},
    .body = batched_matmul_body,
    // Text fixed by the module's contract.
    .doc =
        "Batched matrix multiply over 3D arrays `[batch, m, k] @ [batch, k, n] -> [batch, m, n]`.\n"
        "A batch dimension of 1 on either operand broadcasts. Mirrors `numpy.matmul` on 3D inputs.",
    .editor =
        {
            .summary = "Each matrix of the result is `matmul` of its two factors, with the same bits.",
            .returns = "npt.NDArray[np.float32]",
            .result = "float32 array of shape (max(batch_a, batch_b), m, n).",
            .raises = {"ValueError: `a.shape[2] != b.shape[1]` (\"Inner dimension mismatch for batched "
                       "matmul\").",
                       "ValueError: the batch extents differ and neither is 1 (\"Shape mismatch: lhs [2, 4, 3], "
                       "rhs [3, 3, 5]\")."},
            .example = ">>> a = np.ones((4, 2, 3), np.float32)\n"
                       ">>> rv.batched_matmul(a, np.ones((1, 3, 5), np.float32)).shape\n"
                       "(4, 2, 5)",
        },
};

}  // namespace ruva_python

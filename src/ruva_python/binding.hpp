// The binding layer: the call frame every function runs in, argument binding, admission of NumPy
// arrays as views, the borrow tracker, interpreter-lock release and result hand-over.
//
// Functions are declared in declaration.hpp and their bodies are built from the helpers in
// calls.hpp; a body receives its arguments already bound (see functions_products.cpp):
//
//     PyObject* kron_body(const Call& call) {
//         return arrays_call<2>(call, [](Admitted<2> s) {
//             return linalg::kron(s[0].view<double, 2>(), s[1].view<double, 2>()); }, as_numpy);
//     }
//
// Admission runs phase by phase over all array arguments (type, borrow / contiguity / bridge), so
// the first failure in that order decides the exception. The Admission object releases the
// borrows when the body leaves, on every path, with the interpreter lock held.
#pragma once

#include "ruva_python/python.hpp"

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "ruva/core/array.hpp"
#include "ruva/core/transform.hpp"

namespace ruva_python {

// The module's internal-error exception (a BaseException subclass); set at module creation.
extern PyObject* InternalError;

// Per-thread count of interpreter-lock holds of the binding layer: raised by every call frame,
// zeroed while the lock is released. Python objects may only be touched while it is positive.
int gil_hold_count() noexcept;

// Runs `body` inside the call frame. Exceptions become Python errors: storage that could not be
// allocated (platform::AllocationFailure, std::bad_alloc, or a parallel loop stopped by one) is
// MemoryError with the allocation's text, any other std::exception (an internal-defect stop) is
// InternalError with the stop message. Not noexcept: a thread that the interpreter ends at exit
// unwinds through it (see without_gil).
template <class F>
PyObject* call_frame(F&& body);

// Every function of the module takes one or two arguments.
inline constexpr std::size_t MAX_PARAMETERS = 2;

// What bind_arguments needs of a function; derived from its declaration (declaration.hpp).
struct Signature {
    const char* name;      // function name for messages
    std::size_t count;     // number of parameters
    std::size_t required;  // the first `required` parameters have no default
    std::array<const char*, MAX_PARAMETERS> params;
};

// Binds the fast-call vector to `out[0..count)` (nullptr for an omitted optional); raises TypeError
// with CPython's wording for a missing, surplus, duplicated or unknown argument.
bool bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

// The intake class of an array argument: its dtype and number of axes.
enum class Intake { F32Matrix, F32Vector, F32Cube, F32Dyn, F64Matrix, F64Vector };

constexpr bool intake_is_f32(Intake intake) {
    return intake == Intake::F32Matrix || intake == Intake::F32Vector || intake == Intake::F32Cube ||
           intake == Intake::F32Dyn;
}

// Number of axes of the class; -1 for F32Dyn (any).
constexpr int intake_ndim(Intake intake) {
    switch (intake) {
        case Intake::F32Matrix:
        case Intake::F64Matrix: return 2;
        case Intake::F32Vector:
        case Intake::F64Vector: return 1;
        case Intake::F32Cube: return 3;
        case Intake::F32Dyn: return -1;
    }
    return -1;
}

// One array argument: filled by admission with the bridged buffer and layout.
struct ArraySlot {
    PyObject* object;
    const char* name;
    Intake intake;
    bool contiguity_gate = true;  // false only for the vector b of solve / cholesky_solve

    PyArrayObject* array = nullptr;
    // The elements the body reads: NumPy's buffer, or an aligned copy of it when NumPy's data
    // pointer is not a multiple of the element size (np.frombuffer at an odd offset, for example),
    // so that every kernel may read the elements as T.
    void* data = nullptr;
    std::size_t len = 0;
    int ndim = 0;
    std::array<std::size_t, 3> shape{};
    std::array<std::ptrdiff_t, 3> strides{};

    template <class T, std::size_t N>
    ruva::ArrayView<T, N> view() const {
        // The body reads the buffer as the class its declaration admitted, never as another.
        ruva::check(std::is_same_v<T, float> == intake_is_f32(intake) && intake_ndim(intake) == static_cast<int>(N),
                    "invariant: a body views an argument as its declared intake class");
        ruva::Layout<N> layout;
        for (std::size_t k = 0; k < N; ++k) {
            layout.shape[k] = shape[k];
            layout.strides[k] = strides[k];
        }
        return {static_cast<const T*>(data), len, layout};
    }
};

class Admission {
public:
    Admission() = default;
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;
    ~Admission();

    // Phases 1-2 (type, axes, dtype; shared borrow) for every slot in order.
    bool admit_types(std::span<ArraySlot> slots);
    // Phases 3-4 (contiguity gate for every slot, then the bridge to a view for every slot).
    bool admit_layouts(std::span<ArraySlot> slots);
    bool admit(std::span<ArraySlot> slots) { return admit_types(slots) && admit_layouts(slots); }

private:
    // Points slot.data at an aligned copy of its `bytes` bytes when it is misaligned.
    void align_elements(ArraySlot& slot, std::size_t bytes);

    std::array<const void*, 4> borrowed_{};
    std::size_t count_ = 0;
    std::array<ruva::Buffer<std::byte>, 4> aligned_copies_{};
    std::size_t copies_ = 0;
};

// TypeError "argument 'NAME': 'TYPE' object cannot be converted to 'TARGET'" (callers compare the
// text word for word).
PyObject* raise_conversion_error(const char* name, PyObject* object, const char* target);
PyObject* raise_array_error(const ruva::ArrayError& error);
PyObject* raise_value_error(const std::string& text);

// Runs `work` (which must not touch Python objects) without the interpreter lock and re-acquires
// the lock before returning its result or rethrowing its exception.
//
// The lock is re-acquired by a plain call, never from a destructor: while the interpreter
// finalises, re-acquiring ends a daemon thread by a forced unwind (pthread_exit), which must run
// through ordinary frames up to the interpreter's. Started inside a noexcept destructor, or during
// the unwinding of an exception, it would call std::terminate and abort the process instead.
template <class F>
auto without_gil(F&& work);

// Result hand-over: the buffer of a row-major array becomes the NumPy array's memory without a
// copy; any other layout is first copied in logical order. Always a new C-contiguous array; null
// with MemoryError set when that copy cannot be allocated.
template <class T, std::size_t N>
PyObject* to_numpy(ruva::Array<T, N>&& array);
PyObject* to_float(double value);

// Looks up the admitted dtypes' descriptors; called once at module creation.
bool init_numpy_types();

// ---- implementation details ----
namespace detail {
void enter_frame() noexcept;
void leave_frame() noexcept;
// Sets the Python error for a std::exception caught at the boundary (see call_frame).
void raise_caught(std::exception_ptr caught) noexcept;
// MemoryError with the text of an allocation failure.
PyObject* raise_memory_error(const std::bad_alloc& failure) noexcept;

// The interpreter lock around a computation (see without_gil).
struct ReleasedLock {
    PyThreadState* state;
    int hold_count;
};
ReleasedLock release_lock() noexcept;
// Not noexcept: ends the calling thread by a forced unwind when the interpreter is finalising.
void reacquire_lock(ReleasedLock released);
PyObject* hand_over(ruva::ReleasedBuffer buffer, int typenum, const npy_intp* dims, int ndim);

template <class>
inline constexpr bool no_numpy_type = false;

// The NumPy type of a result element. Any other element type is refused at compile time.
template <class T>
constexpr int numpy_type() {
    if constexpr (std::is_same_v<T, float>)
        return NPY_FLOAT32;
    else if constexpr (std::is_same_v<T, double>)
        return NPY_FLOAT64;
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return NPY_UINT64;  // permutation vectors
    else if constexpr (std::is_same_v<T, std::complex<double>>)
        return NPY_COMPLEX128;  // eigenvalues: the same two doubles per element, real part first
    else {
        static_assert(no_numpy_type<T>, "a result element type needs its NumPy type here");
        return -1;
    }
}
}  // namespace detail

template <class F>
PyObject* call_frame(F&& body) {
    detail::enter_frame();
    PyObject* result = nullptr;
    try {
        result = body();
    } catch (const std::exception&) {
        // Every exception of this library derives from std::exception. The only other one that
        // reaches here is the forced unwind by which the interpreter ends a thread at exit; it
        // must pass on to the interpreter's frames.
        detail::raise_caught(std::current_exception());
        result = nullptr;
    }
    detail::leave_frame();
    return result;
}

template <class F>
auto without_gil(F&& work) {
    using R = std::invoke_result_t<F>;
    const detail::ReleasedLock released = detail::release_lock();
    std::optional<R> result;
    std::exception_ptr failure;
    try {
        result.emplace(std::forward<F>(work)());
    } catch (const std::exception&) {
        failure = std::current_exception();  // (a forced unwind, never ours, passes without the lock)
    }
    detail::reacquire_lock(released);
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

template <class T, std::size_t N>
PyObject* to_numpy(ruva::Array<T, N>&& array) {
    auto count = ruva::shape_product(array.layout.shape);
    if (!count) ruva::stop("layout shape product must fit in usize");  // text fixed by the module's contract
    npy_intp dims[N];
    for (std::size_t k = 0; k < N; ++k) dims[k] = static_cast<npy_intp>(array.layout.shape[k]);
    // Row-major test ignoring axes of extent 1, and offset 0: the storage is used as it is.
    bool row_major = array.layout.offset == 0 && array.storage.size() == *count;
    std::ptrdiff_t expected = 1;
    for (std::size_t k = N; k-- > 0 && row_major;) {
        if (array.layout.shape[k] == 1) continue;
        if (array.layout.strides[k] != expected) row_major = false;
        expected *= static_cast<std::ptrdiff_t>(array.layout.shape[k]);
    }
    ruva::Buffer<T> buffer;
    try {
        buffer = row_major || *count == 0 ? std::move(array.storage) : ruva::to_dense(array.view());
    } catch (const std::bad_alloc& failure) {
        // Reported here, not thrown: a tuple of results releases the ones already converted.
        return detail::raise_memory_error(failure);
    }
    array.storage = ruva::Buffer<T>();
    return detail::hand_over(buffer.release(), detail::numpy_type<T>(), dims, static_cast<int>(N));
}

}  // namespace ruva_python

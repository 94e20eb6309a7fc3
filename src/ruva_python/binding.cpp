#include "ruva_python/binding.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/allocation_failure.hpp"
#include "platform/stop.hpp"

namespace ruva_python {

PyObject* InternalError = nullptr;

namespace {

thread_local int gil_count = 0;

// Descriptors of the admitted dtypes, looked up once at module creation (see init_numpy_types).
PyArray_Descr* descr_f32 = nullptr;
PyArray_Descr* descr_f64 = nullptr;

// The borrow tracker: the storage windows borrowed by calls in progress, one entry per admitted
// array, released when its call leaves. Only touched with the interpreter lock held. Every borrow
// is shared: nothing in the module borrows for writing, so borrows of the same array never
// conflict.
struct Borrow {
    const char* begin;
    const char* end;
};
std::vector<Borrow>& borrow_table() {
    static std::vector<Borrow> table;
    return table;
}

void borrow_window(const void* key_begin, const void* key_end) {
    borrow_table().push_back({static_cast<const char*>(key_begin), static_cast<const char*>(key_end)});
}

void release_window(const void* key_begin) {
    auto& table = borrow_table();
    for (std::size_t i = table.size(); i-- > 0;)
        if (table[i].begin == key_begin) {
            table.erase(table.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

// The conversion target named by the TypeError of every intake class; the text is fixed by the
// module's contract and callers compare it word for word.
const char* target_text(Intake) { return "PyArray<T, D>"; }

std::string quoted_list(const std::vector<const char*>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

// Memory window [begin, end) spanned by an array, used as the borrow-tracker key.
std::pair<const char*, const char*> window_of(PyArrayObject* arr) {
    const char* data = static_cast<const char*>(PyArray_DATA(arr));
    const npy_intp* dims = PyArray_DIMS(arr);
    const npy_intp* strides = PyArray_STRIDES(arr);
    const char* lo = data;
    const char* hi = data + PyArray_ITEMSIZE(arr);
    for (int k = 0; k < PyArray_NDIM(arr); ++k) {
        if (dims[k] == 0) return {data, data};
        const npy_intp reach = (dims[k] - 1) * strides[k];
        if (reach < 0)
            lo += reach;
        else
            hi += reach;
    }
    return {lo, hi};
}

}  // namespace

bool init_numpy_types() {
    descr_f32 = PyArray_DescrFromType(NPY_FLOAT32);
    descr_f64 = PyArray_DescrFromType(NPY_FLOAT64);
    return descr_f32 != nullptr && descr_f64 != nullptr;
}

int gil_hold_count() noexcept { return gil_count; }

namespace detail {

void enter_frame() noexcept {
    if (gil_count < 0) {
        std::fputs("ruva_python: negative interpreter-lock hold count\n", stderr);
        std::abort();
    }
    ++gil_count;
}

void leave_frame() noexcept { --gil_count; }

PyObject* raise_memory_error(const std::bad_alloc& failure) noexcept {
    // Our own failures name their size; the standard library's say only "std::bad_alloc".
    if (dynamic_cast<const platform::AllocationFailure*>(&failure) != nullptr)
        PyErr_SetString(PyExc_MemoryError, failure.what());
    else
        PyErr_NoMemory();
    return nullptr;
}

namespace {
// The allocation failure behind `caught`, following the causes of stops (a parallel loop whose
// body failed on a worker stops with that failure as its cause).
const std::bad_alloc* allocation_failure_in(const std::exception_ptr& caught) noexcept {
    try {
        std::rethrow_exception(caught);
    } catch (const std::bad_alloc& failure) {
        // The exception object lives as long as `caught` holds it.
        return &failure;
    } catch (const platform::DefectStop& stop) {
        return stop.cause() ? allocation_failure_in(stop.cause()) : nullptr;
    } catch (...) {
        return nullptr;
    }
}
}  // namespace

void raise_caught(std::exception_ptr caught) noexcept {
    if (const std::bad_alloc* failure = allocation_failure_in(caught)) {
        raise_memory_error(*failure);
        return;
    }
    try {
        std::rethrow_exception(caught);
    } catch (const std::exception& stop) {
        PyErr_SetString(InternalError, stop.what());
    }
}

namespace {
void free_capsule(PyObject* capsule) {
    void* data = PyCapsule_GetPointer(capsule, "ruva_python.buffer");
    auto free_fn = reinterpret_cast<ruva::FreeFn>(PyCapsule_GetContext(capsule));
    if (data != nullptr && free_fn != nullptr) free_fn(data);
}
}  // namespace

PyObject* hand_over(ruva::ReleasedBuffer buffer, int typenum, const npy_intp* dims, int ndim) {
    // The array is created with its final shape directly over the buffer (C order, writeable);
    // its base object is a capsule that frees the buffer exactly once when the array dies.
    PyObject* array;
    if (buffer.data == nullptr) {
        array = PyArray_SimpleNew(ndim, const_cast<npy_intp*>(dims), typenum);
    } else {
        array = PyArray_New(&PyArray_Type, ndim, const_cast<npy_intp*>(dims), typenum, nullptr, buffer.data, 0,
                            NPY_ARRAY_CARRAY, nullptr);
        if (array == nullptr) {
            buffer.free(buffer.data);
        } else {
            PyObject* owner = PyCapsule_New(buffer.data, "ruva_python.buffer", free_capsule);
            if (owner == nullptr || PyCapsule_SetContext(owner, reinterpret_cast<void*>(buffer.free)) != 0) {
                Py_XDECREF(owner);
                Py_DECREF(array);
                buffer.free(buffer.data);
                return nullptr;
            }
            // SetBaseObject steals the capsule reference, also on failure (the capsule then frees).
            if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), owner) != 0) {
                Py_DECREF(array);
                return nullptr;
            }
        }
    }
    if (array == nullptr && !PyErr_Occurred())  // text fixed by the module's contract
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    return array;
}

}  // namespace detail

// The messages follow CPython's wording for Python functions word for word; callers compare them.
bool bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    for (std::size_t k = 0; k < sig.count; ++k) out[k] = nullptr;
    if (static_cast<std::size_t>(nargs) > sig.count) {
        if (sig.required == sig.count)
            PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd %s given", sig.name, sig.count,
                         sig.count == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
        else
            PyErr_Format(PyExc_TypeError, "%s() takes from %zu to %zu positional arguments but %zd %s given", sig.name,
                         sig.required, sig.count, nargs, nargs == 1 ? "was" : "were");
        return false;
    }
    for (Py_ssize_t k = 0; k < nargs; ++k) out[k] = args[k];
    if (kwnames != nullptr) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t i = 0; i < nkw; ++i) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, i);
            std::size_t slot = sig.count;
            for (std::size_t k = 0; k < sig.count; ++k)
                if (PyUnicode_CompareWithASCIIString(key, sig.params[k]) == 0) {
                    slot = k;
                    break;
                }
            if (slot == sig.count) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.name, key);
                return false;
            }
            if (out[slot] != nullptr) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", sig.name, sig.params[slot]);
                return false;
            }
            out[slot] = args[nargs + i];
        }
    }
    std::vector<const char*> missing;
    for (std::size_t k = 0; k < sig.required; ++k)
        if (out[k] == nullptr) missing.push_back(sig.params[k]);
    if (!missing.empty()) {
        PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", sig.name, missing.size(),
                     missing.size() == 1 ? "" : "s", quoted_list(missing).c_str());
        return false;
    }
    return true;
}

PyObject* raise_conversion_error(const char* name, PyObject* object, const char* target) {
    // Text fixed by the module's contract.
    PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be converted to '%s'", name,
                 Py_TYPE(object)->tp_name, target);
    return nullptr;
}

PyObject* raise_value_error(const std::string& text) {
    PyObject* message = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (message == nullptr) return nullptr;
    PyErr_SetObject(PyExc_ValueError, message);
    Py_DECREF(message);
    return nullptr;
}

PyObject* raise_array_error(const ruva::ArrayError& error) { return raise_value_error(error.display()); }

PyObject* to_float(double value) { return PyFloat_FromDouble(value); }

Admission::~Admission() {
    // Without the lock only on a thread that the interpreter ends at exit (see without_gil): the
    // table is not ours to touch then, and the process is going away.
    if (gil_count == 0) return;
    for (std::size_t i = 0; i < count_; ++i) release_window(borrowed_[i]);
}

bool Admission::admit_types(std::span<ArraySlot> slots) {
    for (ArraySlot& slot : slots) {
        PyObject* obj = slot.object;
        const int ndim = intake_ndim(slot.intake);
        if (!PyArray_Check(obj)) return raise_conversion_error(slot.name, obj, target_text(slot.intake)), false;
        auto* arr = reinterpret_cast<PyArrayObject*>(obj);
        if ((ndim >= 0 && PyArray_NDIM(arr) != ndim) ||
            !PyArray_EquivTypes(PyArray_DESCR(arr), intake_is_f32(slot.intake) ? descr_f32 : descr_f64))
            return raise_conversion_error(slot.name, obj, target_text(slot.intake)), false;
        slot.array = arr;
        ruva::check(count_ < borrowed_.size(), "invariant: a call borrows at most four arrays");
        const auto window = window_of(arr);
        borrow_window(window.first, window.second);
        borrowed_[count_++] = window.first;
    }
    return true;
}

namespace {

// Whether the element strides are those of a C-contiguous layout of the shape (the caller has
// checked that the element count does not overflow, so neither does any partial product).
bool has_row_major_strides(const std::size_t* shape, const std::ptrdiff_t* strides, int ndim) noexcept {
    std::ptrdiff_t expected = 1;
    for (int k = ndim; k-- > 0;) {
        if (strides[k] != expected) return false;
        expected *= static_cast<std::ptrdiff_t>(shape[k]);
    }
    return true;
}

}  // namespace

bool Admission::admit_layouts(std::span<ArraySlot> slots) {
    for (ArraySlot& slot : slots)
        if (slot.contiguity_gate && !PyArray_CHKFLAGS(slot.array, NPY_ARRAY_C_CONTIGUOUS)) {
            // "NAME must be C-contiguous": text fixed by the module's contract.
            raise_value_error(std::string(slot.name) + " must be C-contiguous");
            return false;
        }
    for (ArraySlot& slot : slots) {
        if (slot.intake == Intake::F32Dyn) {
            // sum_dyn bridges from its dimensions alone; its (C-contiguous) elements are all it reads.
            slot.data = PyArray_DATA(slot.array);
            slot.len = static_cast<std::size_t>(PyArray_SIZE(slot.array));
            align_elements(slot, slot.len * sizeof(float));
            continue;
        }
        PyArrayObject* arr = slot.array;
        const int ndim = PyArray_NDIM(arr);
        const npy_intp itemsize = PyArray_ITEMSIZE(arr);
        slot.ndim = ndim;
        for (int k = 0; k < ndim; ++k) {
            const npy_intp stride = PyArray_STRIDES(arr)[k];
            if (stride % itemsize != 0) {
                // Text fixed by the module's contract.
                raise_value_error("Non-element-aligned NumPy stride");
                return false;
            }
            slot.shape[k] = static_cast<std::size_t>(PyArray_DIMS(arr)[k]);
            slot.strides[k] = stride / itemsize;
        }
        ruva::LayoutRef layout{std::span(slot.shape.data(), static_cast<std::size_t>(ndim)),
                               std::span(slot.strides.data(), static_cast<std::size_t>(ndim)), 0};
        auto product = ruva::shape_product(layout.shape);
        if (!product) return raise_array_error(product.error()), false;
        // Row-major strides over a non-empty shape whose element count is a valid offset: every
        // offset lies in [0, count), so the bounds and storage checks below cannot fail and are
        // skipped (they cost a fifth of a small call). Every other layout takes both.
        const bool checks_pass = *product != 0 && *product <= static_cast<std::size_t>(PTRDIFF_MAX) &&
                                 has_row_major_strides(slot.shape.data(), slot.strides.data(), ndim);
        if (!checks_pass)
            if (auto bounds = ruva::physical_bounds(layout); !bounds) return raise_array_error(bounds.error()), false;
        const bool dense = (PyArray_FLAGS(arr) & (NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_F_CONTIGUOUS)) != 0;
        if (!dense || PyArray_DATA(arr) == nullptr) {
            // Text fixed by the module's contract.
            raise_value_error("Failed to extract contiguous slice from NumPy array");
            return false;
        }
        slot.data = PyArray_DATA(arr);
        slot.len = *product;
        if (!checks_pass)
            if (auto ok = ruva::validate_against_storage(layout, slot.len); !ok)
                return raise_array_error(ok.error()), false;
        // A dense array spans exactly its elements from the data pointer on (the layout fits them).
        align_elements(slot, slot.len * static_cast<std::size_t>(itemsize));
    }
    return true;
}

void Admission::align_elements(ArraySlot& slot, std::size_t bytes) {
    const auto itemsize = static_cast<std::uintptr_t>(PyArray_ITEMSIZE(slot.array));
    if (bytes == 0 || reinterpret_cast<std::uintptr_t>(slot.data) % itemsize == 0) return;
    ruva::check(copies_ < aligned_copies_.size(), "invariant: a call copies at most four arrays");
    // Heap blocks are aligned for every element type. A failed allocation throws (MemoryError).
    ruva::Buffer<std::byte>& copy = aligned_copies_[copies_++];
    copy = ruva::Buffer<std::byte>::copy_of({static_cast<const std::byte*>(slot.data), bytes});
    slot.data = copy.data();
}

namespace detail {

ReleasedLock release_lock() noexcept {
    const ReleasedLock released{PyEval_SaveThread(), gil_count};
    gil_count = 0;
    return released;
}

void reacquire_lock(ReleasedLock released) {
    PyEval_RestoreThread(released.state);  // does not return to a daemon thread during finalisation
    gil_count = released.hold_count;
}

}  // namespace detail

}  // namespace ruva_python

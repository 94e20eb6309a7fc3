// ArrayError: the single error currency of the array core, the operations and linear algebra.
//
// Errors are plain values created with their full data where a condition is detected and returned
// unchanged through every layer (`Result<T>` is `std::expected<T, ArrayError>`). At the Python
// boundary each one becomes a ValueError whose argument is `display()`. The debug form appears only
// inside internal-defect stop messages.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/stop.hpp"

namespace ruva {

using ShapeList = std::vector<std::size_t>;

struct OutOfBounds {
    ShapeList index;
    ShapeList shape;
};
struct IncompatibleSlice {
    std::pair<std::size_t, std::size_t> range;
    ShapeList shape;
};
struct ShapeMismatch {
    ShapeList lhs;
    ShapeList rhs;
};
struct IncompatibleBroadcast {
    ShapeList from;
    ShapeList to;
};
struct Overflow {
    const char* reason;  // static text naming the computation
};
struct StorageError {
    std::string reason;
};
struct ConvergenceError {
    std::size_t max_iters;
    double residual;
    double tol;
};
struct CountRangeError {
    std::size_t count;
    const char* target;
};
struct CountRange {
    CountRangeError error;
};
struct InvalidInput {
    std::string text;
};
struct NumericalBreakdown {
    std::string text;
};
struct NotPositiveDefinite {
    std::string detail;
};

// The variant order is the order of the discriminants 0 to 10.
using ArrayErrorKind =
    std::variant<OutOfBounds, IncompatibleSlice, ShapeMismatch, IncompatibleBroadcast, Overflow, StorageError,
                 ConvergenceError, CountRange, InvalidInput, NumericalBreakdown, NotPositiveDefinite>;

class ArrayError {
public:
    template <class V>
    requires std::is_constructible_v<ArrayErrorKind, V&&> ArrayError(V&& v)
        : kind_(std::forward<V>(v)) {}  // NOLINT: implicit by design

    std::size_t discriminant() const noexcept { return kind_.index(); }
    const ArrayErrorKind& kind() const noexcept { return kind_; }
    template <class V>
    bool is() const noexcept {
        return std::holds_alternative<V>(kind_);
    }
    template <class V>
    const V& as() const {
        return std::get<V>(kind_);
    }

    std::string display() const;  // the text users see
    std::string debug() const;    // the variant name and its fields

    bool operator==(const ArrayError&) const = default;

private:
    ArrayErrorKind kind_;
};

// Equality of the payload records, so errors can be compared in tests.
bool operator==(const OutOfBounds&, const OutOfBounds&);
bool operator==(const IncompatibleSlice&, const IncompatibleSlice&);
bool operator==(const ShapeMismatch&, const ShapeMismatch&);
bool operator==(const IncompatibleBroadcast&, const IncompatibleBroadcast&);
bool operator==(const Overflow&, const Overflow&);
bool operator==(const StorageError&, const StorageError&);
bool operator==(const ConvergenceError&, const ConvergenceError&);
bool operator==(const CountRange&, const CountRange&);
bool operator==(const InvalidInput&, const InvalidInput&);
bool operator==(const NumericalBreakdown&, const NumericalBreakdown&);
bool operator==(const NotPositiveDefinite&, const NotPositiveDefinite&);

template <class T>
using Result = std::expected<T, ArrayError>;
using Status = std::expected<void, ArrayError>;

inline std::unexpected<ArrayError> fail(ArrayError e) { return std::unexpected<ArrayError>(std::move(e)); }
inline std::unexpected<ArrayError> overflow(const char* reason) { return fail(Overflow{reason}); }
inline std::unexpected<ArrayError> storage_error(std::string reason) { return fail(StorageError{std::move(reason)}); }

// Text helpers shared by every message of the system.
std::string format_shape(const ShapeList& shape);  // "[2, 3]"
std::string format_float(double value);            // shortest round-trip, plain decimal
using platform::quote_debug;                       // "\"...\"" with escapes

// Takes the value of a Result that cannot fail; a failure is a defect, reported with the error's
// debug form.
template <class T>
T expect(Result<T>&& r, const char* what);
void expect(Status&& r, const char* what);

}  // namespace ruva

// Propagation: RUVA_TRY(status_expr); RUVA_TRY_ASSIGN(auto x, result_expr); the expression may
// contain unparenthesised commas (template arguments); the declaration may not (use auto).
#define RUVA_CONCAT_INNER(a, b) a##b
#define RUVA_CONCAT(a, b) RUVA_CONCAT_INNER(a, b)
#define RUVA_TRY(...)                                                                        \
    do {                                                                                     \
        auto&& ruva_try_result_ = (__VA_ARGS__);                                             \
        if (!ruva_try_result_) [[unlikely]]                                                  \
            return std::unexpected<::ruva::ArrayError>(std::move(ruva_try_result_).error()); \
    } while (0)
#define RUVA_TRY_ASSIGN_IMPL(tmp, lhs, expr)                                \
    auto tmp = (expr);                                                      \
    if (!tmp) [[unlikely]]                                                  \
        return std::unexpected<::ruva::ArrayError>(std::move(tmp).error()); \
    lhs = std::move(*tmp)
#define RUVA_TRY_ASSIGN(lhs, ...) RUVA_TRY_ASSIGN_IMPL(RUVA_CONCAT(ruva_try_tmp_, __LINE__), lhs, (__VA_ARGS__))

#include "ruva/core/stop.hpp"

namespace ruva {
template <class T>
T expect(Result<T>&& r, const char* what) {
    if (!r) [[unlikely]]
        stop(std::string(what) + ": " + r.error().debug());
    return std::move(*r);
}
inline void expect(Status&& r, const char* what) {
    if (!r) [[unlikely]]
        stop(std::string(what) + ": " + r.error().debug());
}
}  // namespace ruva
